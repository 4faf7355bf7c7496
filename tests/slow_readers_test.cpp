// SPDX-License-Identifier: MIT
// Readers that fall behind, stall, refuse or go away: korvalt waits for
// them without spinning (in poll where the descriptor can wait, after short
// pauses where it cannot), loses no byte, and leaves the descriptor's mode
// alone; arguments larger than its buffer arrive whole.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "child.h"
#include "expect.h"
#include "needs.h"
#include "strace_log.h"

namespace korvalt_test {
namespace {

// Writes to regular files that fail at first: as if the descriptor were
// full for a moment (EAGAIN) or a signal came (EINTR).  Each is tried
// again, and the output is whole.  A non-blocking file that keeps refusing
// is tried again after pauses that grow to 64 ms, so that korvalt does not
// spin: twelve refusals in a row, where pauses that kept doubling from the
// third on would reach 512 ms; and forty, where a pause that kept doubling
// would no longer fit in an int, and could come out negative.
TEST(SlowReaders, RetriesWritesThatWouldBlockOrWereInterrupted)
{
    if (const std::string why = missing({Need::Strace}); !why.empty())
        GTEST_SKIP() << why;
    struct {
        const char *fault;
        const char *when;
        bool nonblocking;
        std::size_t refusals_in_a_row;
    } const cases[] = {
        {"error=EAGAIN", "1+2", false, 1},
        {"error=EINTR", "1+2", false, 0},
        {"error=EAGAIN", "1..12", true, 12},
        {"error=EAGAIN", "1..40", true, 40},
    };
    for (const auto &c : cases) {
        for (const auto &args : {std::vector<std::string>{"a", "b"}, long_listing_args}) {
            SCOPED_TRACE(std::string(c.fault) + " when " + c.when +
                         (c.nonblocking ? ", non-blocking, " : ", ") + std::to_string(args.size()) +
                         " arguments");
            Child child{args, Sink::File, Sink::File};
            child.nonblocking = c.nonblocking;
            // The pauses show only where strace sees every call.  The
            // sanitizer runtimes write to pipes of their own, which must
            // not fail: there only the two files' writes are seen.
            child.trace = Trace{
                "write,writev,nanosleep,clock_nanosleep,?clock_nanosleep_time64", c.fault, c.when,
                KORVALT_SANITIZED ? Traced::BothFiles : Traced::AllCalls, "write,writev"};
            const Outcome r = run_korvalt(child);
            EXPECT_TRUE(same_bytes(r.out, greeting_and_heading));
            EXPECT_TRUE(same_bytes(r.err, listing_of(args)));
            EXPECT_EQ(how_it_ended(r.status), exited(0));
            const std::vector<Call> calls = calls_in(r.trace);
            EXPECT_EQ(longest_refusal(calls), c.refusals_in_a_row) << r.trace.substr(0, 2000);
            if (!KORVALT_SANITIZED) {
                EXPECT_TRUE(waits_between_refusals(calls)) << r.trace.substr(0, 2000);
                EXPECT_LE(longest_pause_ns(calls), 64000000) << r.trace.substr(0, 4000);
                EXPECT_TRUE(pauses_valid_up_to(calls, 64000000)) << r.trace.substr(0, 4000);
            }
        }
    }
}

struct DeliveryCase {
    const char *name;
    Sink out;
    Sink err;
    Channel channel;
    bool slow_reader;
    std::vector<std::string> args;
    // Typed on the stalled terminal while korvalt waits.
    std::string typed{};
    // The most writes that may be refused in all, where bounded.
    std::optional<std::size_t> refused_at_most{};
};

// Readers that take the output late or in pieces.  Where a non-blocking
// pipe, socket or terminal was full when korvalt started, korvalt had to
// wait (a reader that kept up proves nothing): it waits in poll, for room
// alone, makes no pause, and delivers every byte.  On a pipe whose
// O_NONBLOCK another process sets and clears all the while, too.  It leaves
// the mode alone.
void check_delivery(const std::vector<DeliveryCase> &cases)
{
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(c.args.size()) + " arguments");
        Child child{c.args, c.out, c.err};
        child.channel = c.channel;
        child.slow_reader = c.slow_reader;
        child.nonblocking = c.err != Sink::Toggled;
        child.trace = Trace{all_waits};
        child.typed = c.typed;
        const Outcome r = run_korvalt(child);
        if (c.err == Sink::WithStdout) {
            EXPECT_TRUE(same_bytes(r.out, greeting_and_heading + listing_of(c.args)));
        } else {
            EXPECT_TRUE(same_bytes(r.out, greeting_and_heading));
            EXPECT_TRUE(same_bytes(r.err, listing_of(c.args)));
        }
        EXPECT_EQ(how_it_ended(r.status), exited(0));
        EXPECT_TRUE(r.kept_mode) << "no longer non-blocking";
        if (!c.typed.empty()) {
            EXPECT_TRUE(r.waited_after_typing)
                << "korvalt was not seen waiting again once the input had reached its terminal";
        }
        const std::vector<Call> calls = calls_in(r.trace);
        if (c.out == Sink::Stalled || c.err == Sink::Stalled) {
            EXPECT_GE(count(calls, is_refused_write), 1U)
                << "no write was refused: the stream never stalled\n"
                << r.trace.substr(0, 3000);
            EXPECT_GE(count(calls, is_poll), 1U) << "korvalt never waited in poll\n"
                                                 << r.trace.substr(0, 3000);
        }
        EXPECT_EQ(count(calls, is_pause), 0U) << r.trace.substr(0, 2000);
        EXPECT_TRUE(waits_between_refusals(calls)) << r.trace.substr(0, 2000);
        EXPECT_EQ(count(calls, is_poll_woken_for_nothing), 0U)
            << "a poll returned with no room, error or hang-up\n"
            << r.trace.substr(0, 3000);
        if (c.refused_at_most) {
            EXPECT_LE(count(calls, is_refused_write), *c.refused_at_most)
                << r.trace.substr(0, 3000);
        }
    }
}

TEST(SlowReaders, WaitsInPollForAStalledPipeOrSocket)
{
    if (const std::string why = missing({Need::Strace, Need::AsleepUnderStrace}); !why.empty())
        GTEST_SKIP() << why;
    const std::vector<std::string> ab = {"a", "b"};
    const std::vector<std::string> largest = {largest_argument()};
    const std::vector<std::string> between = {"a", largest_argument(), "b"};
    const std::vector<std::string> many(20000, "argument");
    const Channel pipe = Channel::Pipe;
    const Channel socket = Channel::StreamSocket;
    check_delivery({
        {"standard output stalls", Sink::Stalled, Sink::Capture, pipe, false, ab},
        {"standard output stalls", Sink::Stalled, Sink::Capture, pipe, false, long_listing_args},
        {"standard error stalls", Sink::Capture, Sink::Stalled, pipe, false, ab},
        {"standard error stalls", Sink::Capture, Sink::Stalled, pipe, false, long_listing_args},
        {"both streams on one stalled pipe", Sink::Stalled, Sink::WithStdout, pipe, false, ab},
        {"both streams on one stalled pipe", Sink::Stalled, Sink::WithStdout, pipe, false,
         long_listing_args},
        {"both streams on one stalled stream socket", Sink::Stalled, Sink::WithStdout, socket,
         false, ab},
        {"both streams on one stalled stream socket", Sink::Stalled, Sink::WithStdout, socket,
         false, long_listing_args},
        {"the largest argument, to a stalled pipe read slowly", Sink::Capture, Sink::Stalled, pipe,
         true, largest},
        {"the largest argument between two, to a stalled pipe read slowly", Sink::Capture,
         Sink::Stalled, pipe, true, between},
        {"standard error's O_NONBLOCK toggled", Sink::Capture, Sink::Toggled, pipe, false, many},
    });
}

TEST(SlowReaders, WaitsInPollForAStalledTerminal)
{
    if (const std::string why = missing({Need::Terminal, Need::Strace, Need::AsleepUnderStrace});
        !why.empty())
        GTEST_SKIP() << why;
    const Channel terminal = Channel::Terminal;
    check_delivery({
        {"both streams on one stalled terminal",
         Sink::Stalled,
         Sink::WithStdout,
         terminal,
         false,
         {"a", "b"}},
        {"both streams on one stalled terminal", Sink::Stalled, Sink::WithStdout, terminal, false,
         long_listing_args},
    });
}

// Input that becomes readable on korvalt's terminal while it waits for
// room (the reader types; the terminal is raw, so nothing is echoed) does
// not end the wait: korvalt is seen waiting again once the input has
// reached its terminal (a korvalt that spun instead would be killed by the
// watchdog, and fail), no poll returns for the input alone, no pause
// follows, and no more than three writes are refused without a wait
// between them.  With two arguments, three writes at most are refused in
// all; with the long listing, how many are refused depends on how the
// reader's reads fall, and is not bounded.
TEST(SlowReaders, WaitsOnlyForRoomWhileTheReaderTypes)
{
    if (const std::string why = missing({Need::Terminal, Need::Strace, Need::AsleepUnderStrace});
        !why.empty())
        GTEST_SKIP() << why;
    const Channel terminal = Channel::Terminal;
    const std::string typed = "typed while korvalt waits\r";
    check_delivery({
        {"the reader types on the stalled terminal",
         Sink::Stalled,
         Sink::WithStdout,
         terminal,
         false,
         {"a", "b"},
         typed,
         3},
        {"the reader types on the stalled terminal", Sink::Stalled, Sink::WithStdout, terminal,
         false, long_listing_args, typed},
    });
}

// Arguments longer than korvalt's 16 KiB buffer, the largest that Linux
// passes among them, and listings that fill it many times, arrive byte for
// byte on a pipe and on a datagram socket that takes 8 KiB at a time.
void check_large_arguments(Sink err)
{
    const std::vector<std::vector<std::string>> argument_lists = {
        {largest_argument()},
        {"a", largest_argument(), "b"},
        std::vector<std::string>(2000, "argument"),
    };
    for (const auto &args : argument_lists) {
        SCOPED_TRACE(std::to_string(args.size()) + " arguments");
        const Outcome r = run_korvalt({args, Sink::Capture, err});
        EXPECT_TRUE(same_bytes(r.out, greeting_and_heading));
        EXPECT_TRUE(same_bytes(r.err, listing_of(args)));
        EXPECT_EQ(how_it_ended(r.status), exited(0));
    }
}

TEST(SlowReaders, DeliversArgumentsLargerThanItsBuffer)
{
    check_large_arguments(Sink::Capture);
}

TEST(SlowReaders, DeliversArgumentsLargerThanItsBufferToADatagramSocket)
{
    if (const std::string why = missing({Need::DatagramWaits}); !why.empty())
        GTEST_SKIP() << why;
    check_large_arguments(Sink::Datagram);
}

// A write error that comes while korvalt waits for a reader: the reader
// goes away (EPIPE or SIGPIPE), or the other stream fails meanwhile.
TEST(SlowReaders, ReportsWriteErrorsWhileItWaitsForAReader)
{
    if (const std::string why = missing({Need::Asleep, Need::DevFull}); !why.empty())
        GTEST_SKIP() << why;
    const std::string enospc = "korvalt: write error: " + described(ENOSPC);
    const std::string epipe = "korvalt: write error: " + described(EPIPE);
    const std::vector<std::string> ab = {"a", "b"};
    expect_outcomes_blocking_or_not({
        // Waiting for standard error leaves its own error number behind:
        // the message still names standard output's failure.
        {"stdout full, stderr stalls, listing over 64 KiB",
         {long_listing_args, Sink::Full, Sink::Stalled},
         {},
         listing_of(long_listing_args) + "\n" + enospc,
         exited(1)},
        // The reader goes while korvalt waits for it to make room.
        {"stdout reader leaves, SIGPIPE ignored",
         {ab, Sink::Abandoned, Sink::Capture, true},
         {},
         "1: a2: b\n" + epipe,
         exited(1)},
        {"stdout reader leaves, SIGPIPE default",
         {ab, Sink::Abandoned, Sink::Capture, false},
         {},
         "",
         killed_by(SIGPIPE)},
        {"stderr reader leaves, SIGPIPE ignored",
         {ab, Sink::Capture, Sink::Abandoned, true},
         greeting_and_heading,
         {},
         exited(1)},
        {"stderr reader leaves, SIGPIPE default",
         {ab, Sink::Capture, Sink::Abandoned, false},
         greeting_and_heading,
         {},
         killed_by(SIGPIPE)},
    });
}

} // namespace
} // namespace korvalt_test
