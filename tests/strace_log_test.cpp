// SPDX-License-Identifier: MIT
// strace's log, read back from fixed lines: what each kind of line gives,
// so that the tests that count korvalt's calls count what strace saw.
// Needs no strace, so it runs wherever the tests build.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "strace_log.h"

namespace korvalt_test {
namespace {

// One case for ReadsEachKindOfLine: a log, the calls read_log must give for it in order, and how
// many of its lines it must leave unreadable; `what` labels the case when it fails.
struct LineCase {
    const char *what;
    std::string log;
    std::vector<Call> calls;
    std::size_t unreadable;
};

// Renders every field of a Call as one string, so that two call lists compare as vectors of
// strings and a mismatch prints each field side by side.
std::string shown(const Call &call)
{
    return call.name + " error=" + call.error +
           " took_nothing=" + (call.took_nothing ? "yes" : "no") +
           " pause_ns=" + std::to_string(call.pause_ns) + " revents=" + call.revents;
}

TEST(StraceLog, ReadsEachKindOfLine)
{
    // The saturated pause_ns: tv_sec=9223372036854775807 times 10^9 nanoseconds overflows long
    // long, so the reader gives this maximum, and the negative case likewise gives the minimum.
    const long long most = std::numeric_limits<long long>::max();
    // The clock_nanosleep case expects took_nothing because it returned 0, like any call. In the
    // unfinished-write case, process 13's write comes first and the EAGAIN write second: a call
    // takes its place where it resumes, not where it started. A call left unfinished, or resumed
    // without a start, counts as unreadable.
    const LineCase cases[] = {
        {"a write", "write(1, \"a\", 1) = 1\n", {{"write", "", false, 0, ""}}, 0},
        {"a write whose bytes hold \" = \"",
         "write(1, \"x = y\", 5) = 5\n",
         {{"write", "", false, 0, ""}},
         0},
        {"a refused write, injected",
         "write(1, \"a\", 1) = -1 EAGAIN (Resource temporarily unavailable) (INJECTED)\n",
         {{"write", "EAGAIN", false, 0, ""}},
         0},
        {"a write that took nothing",
         "write(1, \"a\", 1) = 0 (INJECTED)\n",
         {{"write", "", true, 0, ""}},
         0},
        {"a poll with room",
         "poll([{fd=1, events=POLLOUT}], 1, -1) = 1 ([{fd=1, revents=POLLOUT}])\n",
         {{"poll", "", false, 0, "POLLOUT"}},
         0},
        {"a poll that a signal ended",
         "poll([{fd=1, events=POLLOUT}], 1, -1) = ? ERESTART_RESTARTBLOCK (Interrupted by "
         "signal)\n",
         {{"poll", "ERESTART_RESTARTBLOCK", false, 0, ""}},
         0},
        {"a ppoll that a signal ended",
         "ppoll([{fd=1, events=POLLOUT}], 1, NULL, NULL, 8) = ? ERESTARTNOHAND (To be "
         "restarted if no handler)\n",
         {{"ppoll", "ERESTARTNOHAND", false, 0, ""}},
         0},
        {"a pause",
         "clock_nanosleep(CLOCK_MONOTONIC, 0, {tv_sec=0, tv_nsec=64000000}, NULL) = 0\n",
         {{"clock_nanosleep", "", true, 64000000, ""}},
         0},
        {"a pause of a time too long to count in nanoseconds",
         "nanosleep({tv_sec=9223372036854775807, tv_nsec=999999999}, NULL) = -1 EINVAL "
         "(Invalid argument)\n",
         {{"nanosleep", "EINVAL", false, most, ""}},
         0},
        {"a pause of a negative time",
         "nanosleep({tv_sec=-9223372036854775807, tv_nsec=0}, NULL) = -1 EINVAL (Invalid "
         "argument)\n",
         {{"nanosleep", "EINVAL", false, std::numeric_limits<long long>::min(), ""}},
         0},
        {"a time64 wait, as on 32-bit systems",
         "ppoll_time64([{fd=1, events=POLLOUT}], 1, NULL, NULL, 8) = 1 ([{fd=1, "
         "revents=POLLOUT}])\n",
         {{"ppoll_time64", "", false, 0, "POLLOUT"}},
         0},
        {"a signal, and the exit",
         "--- SIGPIPE {si_signo=SIGPIPE, si_code=SI_USER} ---\n+++ exited with 1 +++\n",
         {},
         0},
        {"process IDs before the calls",
         "[pid 12] write(1, \"a\", 1) = 1\n12    poll([{fd=1, events=POLLOUT}], 1, -1) = 1 "
         "([{fd=1, revents=POLLOUT}])\n",
         {{"write", "", false, 0, ""}, {"poll", "", false, 0, "POLLOUT"}},
         0},
        {"an unfinished write, resumed after another process's call",
         "12 write(1, \"x = y\", 5 <unfinished ...>\n13 write(2, \"b\", 1) = 1\n12 <... write "
         "resumed>) = -1 EAGAIN (Resource temporarily unavailable)\n",
         {{"write", "", false, 0, ""}, {"write", "EAGAIN", false, 0, ""}},
         0},
        {"a poll that never resumed",
         "poll([{fd=1, events=POLLOUT}], 1, -1 <unfinished ...>\n+++ killed by SIGKILL +++\n",
         {},
         1},
        {"a resumed call that never started", "<... poll resumed>) = 1\n", {}, 1},
        {"a call cut short", "write(1, \"a\", 1\n", {}, 1},
        {"a call with no number for its result", "write(1, \"a\", 1) = what\n", {}, 1},
    };
    for (const LineCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case reads its log afresh, so nothing read in one case carries into the next.
        const StraceLog read = read_log(c.log);
        std::vector<std::string> got;
        for (const Call &call : read.calls)
            got.push_back(shown(call));
        std::vector<std::string> expected;
        for (const Call &call : c.calls)
            expected.push_back(shown(call));
        // Comparing whole lists also checks the count: a signal or exit line that yielded a call
        // would add an entry and fail here.
        EXPECT_EQ(got, expected);
        // Only the count of unreadable lines is checked, not their text.
        EXPECT_EQ(read.unreadable.size(), c.unreadable);
    }
}

// A signal during a wait is no wake for nothing, and an unfinished write
// is no refused one.
TEST(StraceLog, CountsNoInterruptedWaitAsWokenForNothing)
{
    // Four lines give three calls, because the SIGWINCH line is no call.
    const std::vector<Call> calls =
        read_log("poll([{fd=1, events=POLLOUT}], 1, -1) = ? ERESTART_RESTARTBLOCK (Interrupted "
                 "by signal)\n"
                 "--- SIGWINCH {si_signo=SIGWINCH, si_code=SI_KERNEL} ---\n"
                 "poll([{fd=1, events=POLLOUT}], 1, -1) = 1 ([{fd=1, revents=POLLOUT}])\n"
                 "poll([{fd=1, events=POLLOUT}], 1, 0) = 0 (Timeout)\n")
            .calls;
    // ASSERT stops the test before the indexing below if the count is wrong.
    ASSERT_EQ(calls.size(), 3U);
    // The interrupted poll carries an error, so it is not a wake for nothing.
    EXPECT_FALSE(is_poll_woken_for_nothing(calls[0]));
    // This poll returned POLLOUT, so its descriptor had room.
    EXPECT_FALSE(is_poll_woken_for_nothing(calls[1]));
    // The timed-out poll returned 0 with no revents, so it ended for something korvalt does not
    // wait for.
    EXPECT_TRUE(is_poll_woken_for_nothing(calls[2]));
    // The interrupted poll still counts as a wait, so it separates refused writes in
    // waits_between_refusals.
    EXPECT_TRUE(is_wait(calls[0]));
}

} // namespace
} // namespace korvalt_test
