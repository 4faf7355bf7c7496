// SPDX-License-Identifier: MIT
#include "strace_log.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace korvalt_test {

const char *const all_waits = "write,writev,?poll,ppoll,?select,pselect6,nanosleep,clock_nanosleep";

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

} // namespace

std::vector<Call> calls_in(const std::string &log)
{
    std::vector<Call> calls;
    std::istringstream lines(log);
    std::string line;
    const auto name_char = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    };
    const auto number_after = [](const std::string &text, const std::string &key) {
        const std::size_t at = text.find(key);
        return at == std::string::npos ? 0
                                       : std::strtoll(text.c_str() + at + key.size(), nullptr, 10);
    };
    while (std::getline(lines, line)) {
        const std::size_t paren = line.find('(');
        const std::size_t result = line.rfind(" = ");
        if (paren == 0 || paren == std::string::npos || result == std::string::npos ||
            !std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(paren),
                         name_char))
            continue; // a signal, the exit, or a line of strace's own
        Call call;
        call.name = line.substr(0, paren);
        const std::string returned = line.substr(result + 3);
        if (returned.rfind("-1 ", 0) == 0)
            call.error = returned.substr(3, returned.find(' ', 3) - 3);
        call.took_nothing = returned == "0" || returned.rfind("0 ", 0) == 0;
        call.pause_ns =
            number_after(line, "tv_sec=") * 1000000000LL + number_after(line, "tv_nsec=");
        call.revents = revents_in(returned);
        calls.push_back(call);
    }
    return calls;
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
    return call.name == "nanosleep" || call.name == "clock_nanosleep";
}

bool is_poll(const Call &call)
{
    return call.name == "poll" || call.name == "ppoll";
}

bool is_wait(const Call &call)
{
    return is_pause(call) || is_poll(call) || call.name == "select" || call.name == "pselect6";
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
