// SPDX-License-Identifier: MIT
#include "strace_log.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <map>
#include <sstream>
#include <utility>

namespace korvalt_test {

// The time64 names are those of 32-bit systems, where a 64-bit time_t
// makes the C library call them instead.
const char *const all_waits =
    "write,writev,?poll,ppoll,?ppoll_time64,?select,pselect6,?pselect6_time64,nanosleep,"
    "clock_nanosleep,?clock_nanosleep_time64";

std::vector<std::string> strace_command(const Trace &trace, const std::string &log,
                                        const std::string &out_path, const std::string &err_path)
{
    std::vector<std::string> command = {"strace", "-o", log, "-e",
                                        std::string("trace=") + trace.calls};
    if (*trace.fault != '\0') {
        std::string inject = std::string("inject=") +
                             (trace.injected != nullptr ? trace.injected : trace.calls) + ":" +
                             trace.fault;
        if (*trace.when != '\0')
            inject += std::string(":when=") + trace.when;
        command.insert(command.end(), {"-e", inject});
    }
    // -P makes strace see only the calls on these files.  Under the
    // emulator they are the emulator's own calls, made for korvalt.
    if (trace.only == Traced::StdoutFile || trace.only == Traced::BothFiles)
        command.insert(command.end(), {"-P", out_path});
    if (trace.only == Traced::StderrFile || trace.only == Traced::BothFiles)
        command.insert(command.end(), {"-P", err_path});
    command.emplace_back("--");
    return command;
}

namespace {

// Every "revents=..." of a poll's result, joined by ",":
// "poll([{fd=1, events=POLLOUT}], 1, -1) = 1 ([{fd=1, revents=POLLOUT}])".
std::string revents_in(const std::string &returned)
{
    const std::string key = "revents=";
    std::string all;
    for (std::size_t at = returned.find(key); at != std::string::npos;
         at = returned.find(key, at)) {
        at += key.size();
        const std::size_t end = returned.find_first_of("}]) ,", at);
        all += (all.empty() ? "" : ",") + returned.substr(at, end - at);
    }
    return all;
}

bool is_name_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// The number after `key` in `text`, or 0; strtoll saturates one too large.
long long number_after(const std::string &text, const std::string &key)
{
    const std::size_t at = text.find(key);
    return at == std::string::npos ? 0 : std::strtoll(text.c_str() + at + key.size(), nullptr, 10);
}

// tv_sec seconds and tv_nsec nanoseconds in nanoseconds, saturated: a
// garbage time must not overflow into a valid one.
long long nanoseconds(long long sec, long long nsec)
{
    const long long per_second = 1000000000LL;
    const long long most = std::numeric_limits<long long>::max();
    const long long least = std::numeric_limits<long long>::min();
    if (sec > most / per_second)
        return most;
    if (sec < least / per_second)
        return least;
    const long long whole = sec * per_second;
    if (nsec > 0 && whole > most - nsec)
        return most;
    if (nsec < 0 && whole < least - nsec)
        return least;
    return whole + nsec;
}

// Takes off the process ID that strace puts before a line of a process
// of several ("[pid 123] " or "123  "), and returns it; "" where none.
std::string take_pid(std::string &line)
{
    if (line.rfind("[pid ", 0) == 0) {
        const std::size_t end = line.find("] ");
        if (end != std::string::npos) {
            std::string pid = line.substr(5, end - 5);
            pid.erase(0, pid.find_first_not_of(' '));
            line.erase(0, end + 2);
            return pid;
        }
    }
    std::size_t digits = 0;
    while (digits < line.size() && is_digit(line[digits]))
        ++digits;
    if (digits > 0 && digits < line.size() && line[digits] == ' ') {
        std::string pid = line.substr(0, digits);
        line.erase(0, line.find_first_not_of(' ', digits));
        return pid;
    }
    return "";
}

// One whole call's line, "write(1, \"a\", 1) = 1", as a Call; none where it
// cannot be read.
std::optional<Call> call_of(const std::string &line)
{
    const std::size_t paren = line.find('(');
    const std::size_t result = line.rfind(" = ");
    if (paren == 0 || paren == std::string::npos || result == std::string::npos || result < paren ||
        !std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(paren), is_name_char))
        return std::nullopt;
    Call call;
    call.name = line.substr(0, paren);
    const std::string returned = line.substr(result + 3);
    // "5", "0 (Timeout)", "1 ([{fd=1, revents=POLLOUT}])", "0x7f..", "-1
    // EAGAIN (...)", "? ERESTARTNOHAND (...)", or "?" alone.
    const std::string first = returned.substr(0, returned.find(' '));
    if (first == "-1" || first == "?") {
        const std::size_t at = first.size() + 1;
        if (returned.size() > at && returned[at] == 'E') {
            call.error = returned.substr(at, returned.find(' ', at) - at);
        } else if (first == "?") {
            call.error = "?";
        }
    } else if (first.empty() ||
               !std::all_of(first.begin() + (first[0] == '-' ? 1 : 0), first.end(), [](char c) {
                   return is_digit(c) || c == 'x' || (c >= 'a' && c <= 'f');
               })) {
        return std::nullopt;
    }
    call.took_nothing = first == "0";
    call.pause_ns = nanoseconds(number_after(line, "tv_sec="), number_after(line, "tv_nsec="));
    call.revents = revents_in(returned);
    return call;
}

} // namespace

StraceLog read_log(const std::string &log)
{
    StraceLog read;
    // Per process: the start of a call that strace logged as unfinished,
    // while another process's line came between.
    std::map<std::string, std::string> unfinished;
    std::istringstream lines(log);
    std::string line;
    const std::string unfinished_mark = " <unfinished ...>";
    while (std::getline(lines, line)) {
        const std::string whole_line = line;
        const std::string pid = take_pid(line);
        if (line.empty() || line.rfind("--- ", 0) == 0 || line.rfind("+++ ", 0) == 0 ||
            line.rfind("strace: ", 0) == 0)
            continue; // a signal, the exit, or a line of strace's own
        if (line.size() >= unfinished_mark.size() &&
            line.compare(line.size() - unfinished_mark.size(), unfinished_mark.size(),
                         unfinished_mark) == 0) {
            unfinished[pid] = line.substr(0, line.size() - unfinished_mark.size());
            continue;
        }
        if (line.rfind("<... ", 0) == 0) {
            const std::size_t resumed = line.find(" resumed>");
            const auto started = unfinished.find(pid);
            if (resumed == std::string::npos || started == unfinished.end()) {
                read.unreadable.push_back(whole_line);
                continue;
            }
            line = started->second + line.substr(resumed + 9);
            unfinished.erase(started);
        }
        if (const std::optional<Call> call = call_of(line))
            read.calls.push_back(*call);
        else
            read.unreadable.push_back(whole_line);
    }
    // A call that never resumed: the process ended in it.
    for (const auto &started : unfinished)
        read.unreadable.push_back(started.second + unfinished_mark);
    return read;
}

std::vector<Call> calls_in(const std::string &log)
{
    StraceLog read = read_log(log);
    for (const std::string &line : read.unreadable)
        ADD_FAILURE() << "a line of strace's log that names a call could not be read: " << line;
    return std::move(read.calls);
}

bool is_write(const Call &call)
{
    return call.name == "write" || call.name == "writev";
}

bool is_refused_write(const Call &call)
{
    return is_write(call) && (call.error == "EAGAIN" || call.error == "EWOULDBLOCK" ||
                              (call.error.empty() && call.took_nothing));
}

bool is_pause(const Call &call)
{
    return call.name == "nanosleep" || call.name == "clock_nanosleep" ||
           call.name == "clock_nanosleep_time64";
}

bool is_poll(const Call &call)
{
    return call.name == "poll" || call.name == "ppoll" || call.name == "ppoll_time64";
}

bool is_wait(const Call &call)
{
    return is_pause(call) || is_poll(call) || call.name == "select" || call.name == "pselect6" ||
           call.name == "pselect6_time64";
}

bool is_poll_woken_for_nothing(const Call &call)
{
    if (!is_poll(call) || !call.error.empty())
        return false;
    for (const char *const reason : {"POLLOUT", "POLLERR", "POLLHUP", "POLLNVAL"})
        if (call.revents.find(reason) != std::string::npos)
            return false;
    return true;
}

std::size_t count(const std::vector<Call> &calls, bool (*which)(const Call &))
{
    return static_cast<std::size_t>(std::count_if(calls.begin(), calls.end(), which));
}

::testing::AssertionResult waits_between_refusals(const std::vector<Call> &calls)
{
    std::size_t since_wait = 0;
    for (const Call &call : calls) {
        if (is_wait(call) || (is_write(call) && !is_refused_write(call)))
            since_wait = 0;
        else if (is_refused_write(call) && ++since_wait > 3)
            return ::testing::AssertionFailure()
                   << since_wait << " writes refused in a row without a wait";
    }
    return ::testing::AssertionSuccess();
}

std::size_t longest_refusal(const std::vector<Call> &calls)
{
    std::size_t longest = 0;
    std::size_t in_a_row = 0;
    for (const Call &call : calls) {
        if (is_refused_write(call))
            longest = std::max(longest, ++in_a_row);
        else if (is_write(call))
            in_a_row = 0;
    }
    return longest;
}

long long longest_pause_ns(const std::vector<Call> &calls)
{
    long long longest = 0;
    for (const Call &call : calls)
        if (is_pause(call))
            longest = std::max(longest, call.pause_ns);
    return longest;
}

// A pause that asks for less than nothing fails with EINVAL.  Its time
// may be logged as a negative number, which strtoll reads as it is, or as
// a huge unsigned one: neither passes.
::testing::AssertionResult pauses_valid_up_to(const std::vector<Call> &calls, long long longest_ns)
{
    std::size_t pause = 0;
    for (const Call &call : calls) {
        if (!is_pause(call))
            continue;
        ++pause;
        if (!call.error.empty() && call.error != "EINTR")
            return ::testing::AssertionFailure()
                   << "pause " << pause << " failed with " << call.error << " (asked for "
                   << call.pause_ns << " ns)";
        if (call.pause_ns < 0 || call.pause_ns > longest_ns)
            return ::testing::AssertionFailure()
                   << "pause " << pause << " asked for " << call.pause_ns << " ns";
    }
    return ::testing::AssertionSuccess();
}

} // namespace korvalt_test
