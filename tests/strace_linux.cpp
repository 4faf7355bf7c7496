// SPDX-License-Identifier: MIT
// strace, which runs only on Linux, as the tests' probe of korvalt's calls.
#include "child.h"
#include "expect.h"
#include "strace_log.h"

namespace korvalt_test {

// Tried once, on korvalt itself, since ptrace may be refused (by a
// container's policy, say).
std::optional<std::string> strace_missing()
{
    static const std::optional<std::string> why = []() -> std::optional<std::string> {
        if (std::string(STRACE_PATH).empty())
            return "strace is not installed (Debian package strace)";
        Child child;
        child.trace = Trace{};
        const Outcome r = run_korvalt(child);
        if (r.status == 0 && r.out == greeting)
            return std::nullopt;
        return "ptrace refused: strace cannot run korvalt (" + how_it_ended(r.status) + ": " +
               r.err.substr(0, r.err.find('\n')) + ")";
    }();
    return why;
}

} // namespace korvalt_test
