// SPDX-License-Identifier: MIT
// strace's command line, and its log read back into the calls that korvalt
// made, so that the tests count calls rather than time them.
#ifndef KORVALT_TESTS_STRACE_LOG_H
#define KORVALT_TESTS_STRACE_LOG_H

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace korvalt_test {

// Which calls strace sees: those on standard output's file, on standard
// error's, on either (so that a sanitizer runtime's own writes are left
// alone), or every call of the names traced.
enum class Traced { StdoutFile, StderrFile, BothFiles, AllCalls };

// korvalt runs under strace, which logs the calls named in `calls` and,
// where `fault` is set ("error=EAGAIN", "retval=0"), makes those of them
// (or of `injected`, where given) that `when` picks return it: "3" is the
// third, "1+2" every other from the first, "1..8" the first eight, ""
// every one.  A name that starts with "?" may be missing on the machine's
// architecture.
struct Trace {
    const char *calls = "write,writev";
    const char *fault = "";
    const char *when = "";
    Traced only = Traced::AllCalls;
    const char *injected = nullptr;
};

// Every call with which korvalt writes, waits or pauses.
extern const char *const all_waits;

// The strace command line that runs the rest of argv under `trace`,
// logging to `log`.  `out_path` and `err_path` are the files of the
// streams, for the calls on them alone; empty where a stream has none.
std::vector<std::string> strace_command(const Trace &trace, const std::string &log,
                                        const std::string &out_path, const std::string &err_path);

// Why strace cannot run korvalt here, or nothing.  Linux-only
// (strace_linux.cpp).
std::optional<std::string> strace_missing();

// A call in a strace log.
struct Call {
    std::string name;
    std::string error;         // "EAGAIN", say; empty where it succeeded;
                               // "?" where strace saw no result
    bool took_nothing = false; // it returned 0
    long long pause_ns = 0;    // how long a pause asked to sleep, saturated
    std::string revents;       // what a poll returned for its descriptors
};

// A strace log read back: its calls in order (a call that strace logged
// as unfinished and then resumed, once), and the lines that name a call
// but could not be read, which a test must not pass over.
struct StraceLog {
    std::vector<Call> calls;
    std::vector<std::string> unreadable;
};

StraceLog read_log(const std::string &log);

// The calls in a strace log, in order; each line that cannot be read
// fails the test.
std::vector<Call> calls_in(const std::string &log);

bool is_write(const Call &call);
// A write that would block, or that took nothing.
bool is_refused_write(const Call &call);
bool is_pause(const Call &call);
bool is_poll(const Call &call);
bool is_wait(const Call &call);
// A poll that returned, without error, though its descriptor had no room,
// no error and no hang-up: it ended for something korvalt does not wait
// for (input, or a timeout).
bool is_poll_woken_for_nothing(const Call &call);

std::size_t count(const std::vector<Call> &calls, bool (*which)(const Call &));

// korvalt does not spin: no more than three writes are refused in a row
// without a wait (in poll, or a pause) between them.
::testing::AssertionResult waits_between_refusals(const std::vector<Call> &calls);

// The most writes refused one after the other, waits or not between them.
std::size_t longest_refusal(const std::vector<Call> &calls);

long long longest_pause_ns(const std::vector<Call> &calls);

// Every pause succeeded and asked for a time from 0 to `longest_ns`.
::testing::AssertionResult pauses_valid_up_to(const std::vector<Call> &calls, long long longest_ns);

} // namespace korvalt_test

#endif
