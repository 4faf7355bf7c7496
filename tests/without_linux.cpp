// SPDX-License-Identifier: MIT
// Compiled instead of the *_linux.cpp files where the build leaves out the
// Linux-only tests: each Linux-only need gives the same reason, once in a
// skip message, so that the tests that need it skip; the harness's
// Linux-only parts, which those tests alone reach, fail if called.
#include <stdexcept>

#include "asleep.h"
#include "descriptors.h"
#include "seccomp.h"
#include "strace_log.h"

namespace korvalt_test {

namespace {

const std::string without = "built without the Linux-only tests (KORVALT_LINUX_TESTS=OFF)";

[[noreturn]] void unavailable(const char *what)
{
    throw std::logic_error(std::string(what) + ": " + without);
}

} // namespace

std::optional<std::string> strace_missing()
{
    return without;
}

std::optional<std::string> terminal_missing()
{
    return without;
}

std::optional<std::string> seccomp_missing()
{
    return without;
}

std::optional<std::string> asleep_missing()
{
    return without;
}

std::optional<std::string> asleep_under_strace_missing()
{
    return without;
}

Pipe make_terminal()
{
    unavailable("make_terminal");
}

bool wait_until_waiting(pid_t, bool)
{
    unavailable("wait_until_waiting");
}

struct RefusalFilter::Program {};

RefusalFilter::RefusalFilter(const Refusal &)
{
    unavailable("RefusalFilter");
}

RefusalFilter::~RefusalFilter() = default;

int RefusalFilter::install() const
{
    unavailable("RefusalFilter::install");
}

} // namespace korvalt_test
