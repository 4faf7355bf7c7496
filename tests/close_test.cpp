// SPDX-License-Identifier: MIT
// A failed close: errors that only close reports, after every write
// succeeded.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "child.h"
#include "expect.h"
#include "needs.h"
#include "strace_log.h"

namespace korvalt_test {
namespace {

// Errors that only close reports, as NFS does for a write it took into its
// cache: on standard output it is reported like a failed write, on standard
// error it gives status 1 alone.  One on a stream whose failure was already
// reported adds nothing.
TEST(Close, ReportsAFailedClose)
{
    if (const std::string why = missing({Need::Strace, Need::DevFull}); !why.empty())
        GTEST_SKIP() << why;
    const std::vector<std::string> ab = {"a", "b"};
    const auto closing = [](std::vector<std::string> args, Sink out, Sink err, const char *fault,
                            Traced only) {
        Child child{std::move(args), out, err};
        child.trace = Trace{"close", fault, "", only};
        return child;
    };
    const char *const eio = "error=EIO";
    const char *const eintr = "error=EINTR";
    const Traced stdout_file = Traced::StdoutFile;
    const Traced stderr_file = Traced::StderrFile;
    const std::string report = "korvalt: write error: ";
    const std::vector<FaultCase> cases = {
        {"standard output's close fails after every write succeeded",
         closing(ab, Sink::File, Sink::Capture, eio, stdout_file), greeting_and_heading,
         "1: a2: b\n" + report + described(EIO), exited(1)},
        {"standard output's close fails, no arguments",
         closing({}, Sink::File, Sink::Capture, eio, stdout_file), greeting,
         report + described(EIO), exited(1)},
        {"standard output's close is interrupted",
         closing(ab, Sink::File, Sink::Capture, eintr, stdout_file), greeting_and_heading,
         "1: a2: b\n" + report + described(EINTR), exited(1)},
        // EBADF is a failure on a stream that took bytes, and none on one
        // that took nothing, as when it was closed before korvalt started.
        {"standard output's close says its descriptor is bad, after its writes",
         closing(ab, Sink::File, Sink::Capture, "error=EBADF", stdout_file), greeting_and_heading,
         "1: a2: b\n" + report + described(EBADF), exited(1)},
        {"standard error's close says its descriptor is bad, no arguments",
         closing({}, Sink::Capture, Sink::File, "error=EBADF", stderr_file), greeting, "",
         exited(0)},
        {"standard output's close fails after a failed write",
         closing(ab, Sink::Full, Sink::Capture, eio, stdout_file),
         {},
         "1: a2: b\n" + report + described(ENOSPC),
         exited(1)},
        {"standard error's close fails after every write succeeded",
         closing(ab, Sink::Capture, Sink::File, eio, stderr_file), greeting_and_heading, "1: a2: b",
         exited(1)},
        {"standard error's close fails, no arguments",
         closing({}, Sink::Capture, Sink::File, eio, stderr_file), greeting, "", exited(1)},
        {"standard error's close is interrupted",
         closing(ab, Sink::Capture, Sink::File, eintr, stderr_file), greeting_and_heading,
         "1: a2: b", exited(1)},
        {"no close fails", closing(ab, Sink::File, Sink::File, "", Traced::BothFiles),
         greeting_and_heading, "1: a2: b", exited(0)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        expect_outcome(c, c.child);
    }
}

} // namespace
} // namespace korvalt_test
