// SPDX-License-Identifier: MIT
// Pseudo-terminals by openpty, which not every system has where POSIX's
// posix_openpt is.
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "descriptors.h"

namespace korvalt_test {

// openpty opens the terminal's end through the other one, not by its name,
// so that no permission on /dev/pts is needed.
Pipe make_terminal()
{
    int master = -1;
    int terminal = -1;
    if (openpty(&master, &terminal, nullptr, nullptr, nullptr) != 0)
        fail_system("openpty");
    Fd master_end = above_stdio(master);
    Pipe ends{std::move(master_end), above_stdio(terminal)};
    termios mode{};
    if (tcgetattr(ends.write_end.get(), &mode) != 0)
        fail_system("tcgetattr");
    cfmakeraw(&mode);
    if (tcsetattr(ends.write_end.get(), TCSANOW, &mode) != 0)
        fail_system("tcsetattr");
    return ends;
}

std::optional<std::string> terminal_missing()
{
    static const std::optional<std::string> why = []() -> std::optional<std::string> {
        int master = -1;
        int terminal = -1;
        if (openpty(&master, &terminal, nullptr, nullptr, nullptr) != 0)
            return std::string("no pseudo-terminal can be opened (openpty: ") +
                   std::strerror(errno) + ")";
        close(master);
        close(terminal);
        return std::nullopt;
    }();
    return why;
}

} // namespace korvalt_test
