// SPDX-License-Identifier: MIT
#include "needs.h"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "asleep.h"
#include "descriptors.h"
#include "seccomp.h"
#include "strace_log.h"

namespace korvalt_test {

namespace {

std::optional<std::string> dev_full_missing()
{
    static const std::optional<std::string> why = []() -> std::optional<std::string> {
        const int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return std::string("/dev/full cannot be opened (") + std::strerror(errno) + ")";
        close(fd);
        return std::nullopt;
    }();
    return why;
}

// POSIX lets execve refuse an empty argument vector, and the BSDs do;
// Linux starts the program with argc 0.
std::optional<std::string> empty_argv_missing()
{
    utsname system{};
    if (uname(&system) != 0)
        fail_system("uname");
    if (std::string(system.sysname) == "Linux")
        return std::nullopt;
    return std::string("only Linux is known to start a program with an empty argument "
                       "vector, and this is ") +
           system.sysname;
}

// Linux makes a write to a local datagram socket whose reader is full
// block, or fail with EAGAIN; macOS and the BSDs answer ENOBUFS, which
// korvalt reports as a write error, so the rows that fill one hold only on
// Linux.
std::optional<std::string> datagram_waits_missing()
{
#ifdef __linux__
    return std::nullopt;
#else
    return std::string("only Linux is known to make a write to a full local datagram socket "
                       "wait rather than fail with ENOBUFS");
#endif
}

} // namespace

std::string missing(std::initializer_list<Need> needs)
{
    std::string all;
    for (const Need need : needs) {
        std::optional<std::string> why;
        switch (need) {
        case Need::Strace:
            why = strace_missing();
            break;
        case Need::Terminal:
            why = terminal_missing();
            break;
        case Need::Seccomp:
            why = seccomp_missing();
            break;
        case Need::Asleep:
            why = asleep_missing();
            break;
        case Need::AsleepUnderStrace:
            why = asleep_under_strace_missing();
            break;
        case Need::DevFull:
            why = dev_full_missing();
            break;
        case Need::EmptyArgv:
            why = empty_argv_missing();
            break;
        case Need::DatagramWaits:
            why = datagram_waits_missing();
            break;
        }
        // Needs that are missing for one reason name it once.
        if (why && all.find(*why) == std::string::npos)
            all += (all.empty() ? "" : "; ") + *why;
    }
    return all;
}

} // namespace korvalt_test
