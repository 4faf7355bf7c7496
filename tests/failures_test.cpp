// SPDX-License-Identifier: MIT
// Write errors: each is reported, after what came before it, with its
// message on a line of its own and status 1; a failure at any byte of
// standard output; faults injected by strace; writes too long for a
// datagram socket, refused until they come down to one byte.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "child.h"
#include "expect.h"
#include "needs.h"
#include "strace_log.h"

namespace korvalt_test {
namespace {

TEST(Failures, ReportsWriteErrorsOnAFullDevice)
{
    if (const std::string why = missing({Need::DevFull}); !why.empty())
        GTEST_SKIP() << why;
    const std::string enospc = "korvalt: write error: " + described(ENOSPC);
    const std::vector<std::string> ab = {"a", "b"};
    expect_outcomes_blocking_or_not({
        {"stdout full, no arguments", {{}, Sink::Full}, {}, enospc, exited(1)},
        {"stdout full, arguments", {ab, Sink::Full}, {}, "1: a2: b\n" + enospc, exited(1)},
        {"stdout full, last argument ends in a line feed",
         {{"a\n"}, Sink::Full},
         {},
         "1: a\n\n" + enospc,
         exited(1)},
        {"stdout full, listing over 64 KiB",
         {long_listing_args, Sink::Full},
         {},
         listing_of(long_listing_args) + "\n" + enospc,
         exited(1)},
        {"stderr full, no arguments", {{}, Sink::Capture, Sink::Full}, greeting, {}, exited(0)},
        {"stderr full, listing over 64 KiB",
         {long_listing_args, Sink::Capture, Sink::Full},
         greeting_and_heading,
         {},
         exited(1)},
        {"stderr full, arguments",
         {ab, Sink::Capture, Sink::Full},
         greeting_and_heading,
         {},
         exited(1)},
        {"both full, arguments", {ab, Sink::Full, Sink::Full}, {}, {}, exited(1)},
    });
}

TEST(Failures, ReportsWriteErrorsOnClosedStreamsAndBrokenPipes)
{
    const std::string ebadf = "korvalt: write error: " + described(EBADF);
    const std::string epipe = "korvalt: write error: " + described(EPIPE);
    const std::vector<std::string> ab = {"a", "b"};
    expect_outcomes_blocking_or_not({
        {"stdout closed, no arguments", {{}, Sink::Closed}, {}, ebadf, exited(1)},
        {"stdout closed, arguments", {ab, Sink::Closed}, {}, "1: a2: b\n" + ebadf, exited(1)},
        {"stderr closed, no arguments", {{}, Sink::Capture, Sink::Closed}, greeting, {}, exited(0)},
        {"stderr closed, arguments",
         {ab, Sink::Capture, Sink::Closed},
         greeting_and_heading,
         {},
         exited(1)},
        {"both closed, no arguments", {{}, Sink::Closed, Sink::Closed}, {}, {}, exited(1)},
        {"both closed, arguments", {ab, Sink::Closed, Sink::Closed}, {}, {}, exited(1)},
        {"stdout broken pipe, SIGPIPE ignored, no arguments",
         {{}, Sink::BrokenPipe, Sink::Capture, true},
         {},
         epipe,
         exited(1)},
        {"stdout broken pipe, SIGPIPE ignored, arguments",
         {ab, Sink::BrokenPipe, Sink::Capture, true},
         {},
         "1: a2: b\n" + epipe,
         exited(1)},
        {"stdout broken pipe, SIGPIPE default",
         {ab, Sink::BrokenPipe, Sink::Capture, false},
         {},
         "",
         killed_by(SIGPIPE)},
        {"stderr broken pipe, SIGPIPE ignored",
         {ab, Sink::Capture, Sink::BrokenPipe, true},
         greeting_and_heading,
         {},
         exited(1)},
        {"stderr broken pipe, SIGPIPE default",
         {ab, Sink::Capture, Sink::BrokenPipe, false},
         greeting_and_heading,
         {},
         killed_by(SIGPIPE)},
        {"stderr broken pipe, SIGPIPE default, no arguments",
         {{}, Sink::Capture, Sink::BrokenPipe, false},
         greeting,
         {},
         exited(0)},
    });
}

// Standard output's file may grow by so many bytes, and then no more: the
// write that reaches the limit takes what fits and the next fails with
// EFBIG.  At every byte of what korvalt writes there, what came before the
// limit arrives, the listing is whole, and the failure is reported after
// it, on a line of its own.
TEST(Failures, ReportsAFailureAtAnyByteOfStandardOutput)
{
    const std::string efbig = "korvalt: write error: " + described(EFBIG);
    for (const auto &args :
         {std::vector<std::string>{}, std::vector<std::string>{"a", "b\n"}, long_listing_args}) {
        const std::string out = args.empty() ? greeting : greeting_and_heading;
        for (std::size_t limit = 0; limit <= out.size(); ++limit) {
            SCOPED_TRACE(std::to_string(args.size()) + " arguments, " + std::to_string(limit) +
                         " bytes");
            Child child{args, Sink::File, Sink::Capture};
            child.stdout_limit = limit;
            const Outcome r = run_korvalt(child);
            EXPECT_TRUE(same_bytes(r.out, out.substr(0, limit)));
            if (limit < out.size()) {
                EXPECT_TRUE(
                    same_bytes(r.err, listing_of(args) + (args.empty() ? "" : "\n") + efbig));
                EXPECT_EQ(how_it_ended(r.status), exited(1));
            } else {
                EXPECT_TRUE(same_bytes(r.err, listing_of(args)));
                EXPECT_EQ(how_it_ended(r.status), exited(0));
            }
        }
    }
}

struct InjectedFault {
    const char *name;
    Child child;
    std::string out;
    std::string err;
    std::string ended;
    std::size_t failed_at_most; // traced calls that failed or took nothing
};

// Faults that only strace can make, each reported with no loop: writes to
// a blocking file or to a blocking device that is not a terminal, which
// would block: poll cannot wait for them, so after one more try korvalt
// gives up; a write that takes nothing, which will never take more; a poll
// that fails while korvalt waits.
TEST(Failures, ReportsInjectedFaults)
{
    if (const std::string why = missing({Need::Strace, Need::AsleepUnderStrace}); !why.empty())
        GTEST_SKIP() << why;
    const std::vector<std::string> ab = {"a", "b"};
    const auto on_stdout = [&ab](Sink sink, const char *fault) {
        Child child{ab, sink, Sink::Capture};
        child.trace = Trace{"write,writev", fault, "", Traced::StdoutFile};
        return child;
    };
    Child poll_fails{ab, Sink::Stalled, Sink::Capture};
    poll_fails.nonblocking = true;
    poll_fails.trace = Trace{"?poll,ppoll,?ppoll_time64", "error=ENOMEM"};
    const std::string listing = "1: a2: b\nkorvalt: write error: ";
    const std::vector<InjectedFault> cases = {
        // As a FUSE file system that answers every write so.
        {"every write would block, on a blocking file", on_stdout(Sink::File, "error=EAGAIN"), "",
         listing + described(EAGAIN), exited(1), 2},
        {"every write would block, on a blocking device", on_stdout(Sink::Null, "error=EAGAIN"), "",
         listing + described(EAGAIN), exited(1), 2},
        {"a write takes nothing", on_stdout(Sink::File, "retval=0"), "",
         listing + described(ENOSPC), exited(1), 1},
        {"poll fails while korvalt waits", poll_fails, "", listing + described(ENOMEM), exited(1),
         1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome r = run_korvalt(c.child);
        if (c.child.out != Sink::Null) {
            EXPECT_EQ(visible(r.out), visible(c.out));
        }
        EXPECT_EQ(visible(r.err), visible(c.err));
        EXPECT_EQ(how_it_ended(r.status), c.ended);
        const std::vector<Call> calls = calls_in(r.trace);
        const auto failed = std::count_if(calls.begin(), calls.end(), [](const Call &call) {
            return !call.error.empty() || is_refused_write(call);
        });
        EXPECT_LE(static_cast<std::size_t>(failed), c.failed_at_most) << r.trace.substr(0, 2000);
    }
}

// A datagram socket refuses a write larger than it takes with EMSGSIZE.
// No socket takes as little as one byte, so a seccomp filter refuses the
// writes instead: korvalt writes smaller pieces, down to one byte, and
// gives up only when even that is refused.
TEST(Failures, WritesPiecesDownToOneByteWhereLargerOnesAreTooLong)
{
    if (const std::string why = missing({Need::Seccomp}); !why.empty())
        GTEST_SKIP() << why;
    const std::vector<std::string> ab = {"a", "b"};
    const std::vector<std::string> between = {"a", largest_argument(), "b"};
    const auto refusing = [](std::vector<std::string> args, int fd,
                             std::optional<std::uint32_t> larger_than) {
        Child child{std::move(args)};
        child.refusal = Refusal{fd, EMSGSIZE, larger_than};
        return child;
    };
    const std::vector<FaultCase> cases = {
        {"standard output takes one byte at a time", refusing(ab, STDOUT_FILENO, 1),
         greeting_and_heading, "1: a2: b", exited(0)},
        {"standard error takes one byte at a time", refusing(between, STDERR_FILENO, 1),
         greeting_and_heading, listing_of(between), exited(0)},
        {"standard output takes nothing", refusing(ab, STDOUT_FILENO, {}), "",
         "1: a2: b\nkorvalt: write error: " + described(EMSGSIZE), exited(1)},
        {"standard error takes nothing", refusing(ab, STDERR_FILENO, {}), greeting_and_heading, "",
         exited(1)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        expect_outcome(c, c.child);
    }
}

} // namespace
} // namespace korvalt_test
