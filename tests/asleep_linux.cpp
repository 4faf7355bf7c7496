// SPDX-License-Identifier: MIT
// The only file of the tests that reads /proc.
#include "asleep.h"

#include <unistd.h>

#include <array>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <vector>

#include "child.h"
#include "descriptors.h"

namespace korvalt_test {

namespace {

// The state letter and the kernel's wait channel of a process's main
// thread; none where the process is gone.
struct Activity {
    char state;
    std::string wchan;
};

std::optional<Activity> activity(pid_t pid)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    const std::string stat = file_content(proc + "/stat");
    const std::size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos || name_end + 2 >= stat.size())
        return std::nullopt;
    return Activity{stat[name_end + 2], file_content(proc + "/wchan")};
}

std::string resolved_path(const char *path)
{
    std::array<char, PATH_MAX> resolved{};
    return realpath(path, resolved.data()) != nullptr ? resolved.data() : path;
}

// Which of the processes is korvalt: the one that runs its program or,
// in a cross build, the emulator with korvalt among its arguments; or 0
// while none has started it.
pid_t running_korvalt(const std::vector<pid_t> &processes)
{
    static const std::string program =
        resolved_path(emulator().empty() ? KORVALT_PATH : emulator().front().c_str());
    for (const pid_t pid : processes) {
        const std::string proc = "/proc/" + std::to_string(pid);
        std::array<char, PATH_MAX> exe{};
        const ssize_t length = readlink((proc + "/exe").c_str(), exe.data(), exe.size());
        if (length <= 0 || std::string(exe.data(), static_cast<std::size_t>(length)) != program)
            continue;
        const std::string command = file_content(proc + "/cmdline");
        if (emulator().empty() ||
            command.find(std::string(KORVALT_PATH) + '\0') != std::string::npos)
            return pid;
    }
    return 0;
}

std::string children_file(pid_t parent)
{
    return "/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children";
}

std::vector<pid_t> children_of(pid_t parent)
{
    std::istringstream listed(file_content(children_file(parent)));
    std::vector<pid_t> children;
    pid_t child = 0;
    while (listed >> child)
        children.push_back(child);
    return children;
}

// Asleep in the kernel for a reason of korvalt's: a wait in poll, a pause,
// a write that blocks.  A lock (futex) is the emulator's own, while it
// starts.  Where the kernel names no wait channel, every sleep counts.
bool waits(const Activity &seen)
{
    return seen.state == 'S' && seen.wchan.find("futex") == std::string::npos;
}

} // namespace

bool wait_until_waiting(pid_t pid, bool traced)
{
    for (;;) {
        const pid_t korvalt = running_korvalt(traced ? children_of(pid) : std::vector{pid});
        const std::optional<Activity> seen = activity(korvalt != 0 ? korvalt : pid);
        if (!seen || seen->state == 'Z')
            return false;
        if (korvalt != 0 && waits(*seen))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Without /proc, wait_until_waiting would return at once, and a stalled
// stream would be read before korvalt had to wait for it.
std::optional<std::string> asleep_missing()
{
    static const std::optional<std::string> why = []() -> std::optional<std::string> {
        const pid_t self = getpid();
        if (!activity(self))
            return "korvalt cannot be seen asleep: /proc/" + std::to_string(self) +
                   "/stat cannot be read (no /proc mounted?)";
        return std::nullopt;
    }();
    return why;
}

// Under strace korvalt is strace's child, found by the children file,
// which a kernel built without CONFIG_PROC_CHILDREN lacks.
std::optional<std::string> asleep_under_strace_missing()
{
    static const std::optional<std::string> why = []() -> std::optional<std::string> {
        if (std::optional<std::string> no_proc = asleep_missing())
            return no_proc;
        const pid_t self = getpid();
        if (access(children_file(self).c_str(), R_OK) != 0)
            return "korvalt cannot be seen asleep under strace: " + children_file(self) +
                   " cannot be read";
        return std::nullopt;
    }();
    return why;
}

} // namespace korvalt_test
