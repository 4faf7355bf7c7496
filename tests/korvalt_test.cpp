// SPDX-License-Identifier: MIT
// Process-level tests: each case starts the built korvalt with an exact
// argument vector and compares the bytes on each stream and how it ended.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <pty.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

// In a cross build, the emulator that runs korvalt, with its own
// arguments: each run starts it, rather than korvalt itself, so that the
// tests need no binfmt_misc handler.  Empty in a native build.
const std::vector<std::string> emulator = {KORVALT_EMULATOR};

const std::string greeting = "Korvalt ...\n";
const std::string greeting_and_heading = "Korvalt ...\n\nArguments:";

[[noreturn]] void fail_system(const char *what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

// The bytes of a file, or none where it cannot be read.
std::string file_content(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

// Owns one file descriptor.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    Fd(Fd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd &operator=(Fd &&other) noexcept
    {
        reset(std::exchange(other.fd_, -1));
        return *this;
    }
    ~Fd() { reset(); }

    int get() const { return fd_; }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

// Every descriptor made here is close-on-exec and above 2, so that it can
// never be mistaken for one of the child's standard streams.
Fd above_stdio(int fd)
{
    if (fd < 0)
        fail_system("open");
    Fd owned(fd);
    if (fd > 2)
        return owned;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (moved < 0)
        fail_system("fcntl");
    return Fd(moved);
}

struct Pipe {
    Fd read_end;
    Fd write_end;
};

void set_nonblocking(int fd, bool nonblocking)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 ||
        fcntl(fd, F_SETFL, nonblocking ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) != 0)
        fail_system("fcntl");
}

bool is_nonblocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0)
        fail_system("fcntl");
    return (flags & O_NONBLOCK) != 0;
}

// Fills a pipe, socket or terminal to the last byte it takes; returns how
// many.  A terminal passes what it holds on to its reader's side in the
// background, which makes room again, so it is filled until a pass after a
// pause adds nothing.
std::size_t fill(const Fd &write_end)
{
    set_nonblocking(write_end.get(), true);
    const std::string filler(4096, '.');
    std::size_t filled = 0;
    std::size_t before = 0;
    do {
        before = filled;
        for (std::size_t chunk = filler.size(); chunk > 0; chunk /= 2) {
            ssize_t written = 0;
            while ((written = write(write_end.get(), filler.data(), chunk)) > 0)
                filled += static_cast<std::size_t>(written);
            if (errno != EAGAIN)
                fail_system("write");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (filled != before);
    return filled;
}

Pipe socket_pair(int type)
{
    std::array<int, 2> ends{};
    if (socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, ends.data()) != 0)
        fail_system("socketpair");
    return {above_stdio(ends[0]), above_stdio(ends[1])};
}

// A datagram socket pair: korvalt's end sends at most 8 KiB at a time (the
// kernel doubles the 4 KiB asked for), so a larger write is refused with
// EMSGSIZE.
Pipe make_datagram_socket()
{
    Pipe sockets = socket_pair(SOCK_DGRAM);
    const int send_buffer = 4096;
    if (setsockopt(sockets.write_end.get(), SOL_SOCKET, SO_SNDBUF, &send_buffer,
                   sizeof send_buffer) != 0)
        fail_system("setsockopt");
    return sockets;
}

Pipe make_pipe()
{
    std::array<int, 2> ends{};
    if (pipe2(ends.data(), O_CLOEXEC) != 0)
        fail_system("pipe2");
    return {above_stdio(ends[0]), above_stdio(ends[1])};
}

// A pseudo-terminal as a pipe: what is written to the terminal end is read
// from the other.  openpty opens the terminal's end through the other one,
// not by its name, so that no permission on /dev/pts is needed.  Raw mode
// passes the bytes through unchanged.
Pipe make_terminal()
{
    int master = -1;
    int terminal = -1;
    if (openpty(&master, &terminal, nullptr, nullptr, nullptr) != 0)
        fail_system("openpty");
    Pipe ends{above_stdio(master), above_stdio(terminal)};
    for (const Fd *end : {&ends.read_end, &ends.write_end})
        if (fcntl(end->get(), F_SETFD, FD_CLOEXEC) != 0)
            fail_system("fcntl");
    termios mode{};
    if (tcgetattr(ends.write_end.get(), &mode) != 0)
        fail_system("tcgetattr");
    cfmakeraw(&mode);
    if (tcsetattr(ends.write_end.get(), TCSANOW, &mode) != 0)
        fail_system("tcsetattr");
    return ends;
}

// Where one of the child's output streams goes.
enum class Sink {
    Capture,    // a pipe, socket or terminal that the test reads
    File,       // a regular file
    Full,       // /dev/full: every write fails with ENOSPC
    Null,       // /dev/null: a blocking character device, not a terminal
    Closed,     // no descriptor at all: EBADF
    BrokenPipe, // a pipe whose reader has gone: SIGPIPE or EPIPE
    WithStdout, // standard error only: the same stream as standard output
    Stalled,    // captured, but full when korvalt starts, and read only once
                // korvalt is seen waiting: a reader that falls behind
    Abandoned,  // a pipe, full when korvalt starts, whose reader goes away
                // once korvalt is seen waiting
    Toggled,    // a pipe read slowly, while the test sets and clears
                // O_NONBLOCK on korvalt's end again and again
    Datagram,   // standard error only: a datagram socket that sends at
                // most 8 KiB at a time
};

// What standard output's captured stream is.
enum class Channel { Pipe, Terminal, StreamSocket };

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

// Calls that the kernel refuses, by a seccomp filter that the child sets
// before it starts korvalt: system call `call` on descriptor `fd` fails
// with `error`, where its third argument, a size, is larger than
// `larger_than`, or always where that is not given.
struct Refusal {
    long call;
    int fd;
    int error;
    std::optional<std::uint32_t> larger_than;
};

struct Child {
    std::vector<std::string> args; // argv[1] onwards
    Sink out = Sink::Capture;
    Sink err = Sink::Capture;
    bool ignore_sigpipe = false;
    bool empty_argv = false;
    std::string argv0 = "korvalt";
    // Its output descriptors are in non-blocking mode, as when a process
    // that shares them has set it.
    bool nonblocking = false;
    Channel channel = Channel::Pipe;
    // A stalled stream, once read, is read 4 KiB at a time with a pause
    // in between.
    bool slow_reader = false;
    // Standard output's file may grow to this many bytes: a write past it
    // takes what fits, and the next fails with EFBIG.
    std::optional<rlim_t> stdout_limit{};
    std::optional<Refusal> refusal{};
    std::optional<Trace> trace{};
};

struct Outcome {
    std::string out; // what korvalt wrote, without a stalled stream's filler
    std::string err;
    int status = 0; // as waitpid reports it
    // A stalled or abandoned stream's O_NONBLOCK was as the test set it,
    // while korvalt waited.
    bool kept_mode = true;
    std::string trace; // strace's log of the traced calls
};

// A folder of one run's own: its files, and the sanitizers' logs, which a
// correct run never writes.
class Scratch {
  public:
    Scratch()
    {
        std::string templ = ::testing::TempDir() + "korvalt-test-XXXXXX";
        if (mkdtemp(templ.data()) == nullptr)
            fail_system("mkdtemp");
        dir_ = templ;
    }
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    ~Scratch()
    {
        for (const auto &name : names())
            unlink(path(name).c_str());
        rmdir(dir_.c_str());
    }

    std::string path(const std::string &name) const { return dir_ + "/" + name; }

    // A distinct exit code, so that a sanitizer's report never passes for
    // korvalt's own write-error status.  LeakSanitizer cannot run under
    // ptrace, so it is off when strace runs korvalt.
    std::vector<std::string> environment(bool traced) const
    {
        return {"ASAN_OPTIONS=exitcode=86:log_path=" + path("asan") +
                    (traced ? ":detect_leaks=0" : ""),
                "UBSAN_OPTIONS=exitcode=86:halt_on_error=1:print_stacktrace=1:log_path=" +
                    path("ubsan")};
    }

    std::string sanitizer_reports() const
    {
        std::string all;
        for (const auto &name : names()) {
            if (name.rfind("asan", 0) != 0 && name.rfind("ubsan", 0) != 0)
                continue;
            all += name + ":\n" + file_content(path(name));
        }
        return all;
    }

  private:
    std::vector<std::string> names() const
    {
        std::vector<std::string> found;
        if (DIR *dir = opendir(dir_.c_str())) {
            while (const dirent *entry = readdir(dir)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..")
                    found.push_back(name);
            }
            closedir(dir);
        }
        return found;
    }

    std::string dir_;
};

std::vector<char *> c_strings(std::vector<std::string> &strings)
{
    std::vector<char *> pointers;
    pointers.reserve(strings.size() + 1);
    for (auto &s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// The audit architecture of the system calls that this program, and so
// korvalt, makes; 0 where the tests know none.
#if defined(__x86_64__)
constexpr std::uint32_t audit_arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t audit_arch = AUDIT_ARCH_AARCH64;
#elif defined(__s390x__)
constexpr std::uint32_t audit_arch = AUDIT_ARCH_S390X;
#elif defined(__arm__)
constexpr std::uint32_t audit_arch = AUDIT_ARCH_ARM;
#elif defined(__i386__)
constexpr std::uint32_t audit_arch = AUDIT_ARCH_I386;
#else
constexpr std::uint32_t audit_arch = 0;
#endif

sock_filter statement(std::uint16_t code, std::uint32_t k)
{
    return {code, 0, 0, k};
}

sock_filter jump(std::uint16_t code, std::uint32_t k, std::uint8_t if_true, std::uint8_t if_false)
{
    return {code, if_true, if_false, k};
}

// The offset in seccomp_data of the low or high 32 bits of an argument.
// In 32-bit unsigned arithmetic throughout, which is size_t's width on
// 32-bit systems and narrower than it on 64-bit ones.
std::uint32_t argument_word(std::uint32_t argument, bool high)
{
    constexpr std::uint32_t arguments = offsetof(seccomp_data, args);
    constexpr std::uint32_t argument_size = sizeof(std::uint64_t);
    const bool little_endian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
    return arguments + argument * argument_size + (high == little_endian ? 4U : 0U);
}

// A classic BPF program that makes the kernel refuse the calls that
// `refusal` names, and lets every other call through.
std::vector<sock_filter> refusal_filter(const Refusal &refusal)
{
    constexpr std::uint16_t load = BPF_LD | BPF_W | BPF_ABS;
    constexpr std::uint16_t equal = BPF_JMP | BPF_JEQ | BPF_K;
    const sock_filter allow = statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    const sock_filter refuse =
        statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(refusal.error) &
                                                        SECCOMP_RET_DATA));
    std::vector<sock_filter> program = {
        statement(load, offsetof(seccomp_data, arch)),
        jump(equal, audit_arch, 1, 0),
        allow,
        statement(load, offsetof(seccomp_data, nr)),
        jump(equal, static_cast<std::uint32_t>(refusal.call), 1, 0),
        allow,
        statement(load, argument_word(0, false)),
        jump(equal, static_cast<std::uint32_t>(refusal.fd), 1, 0),
        allow,
    };
    if (refusal.larger_than) {
        program.insert(program.end(),
                       {
                           statement(load, argument_word(2, true)),
                           jump(equal, 0, 1, 0),
                           refuse,
                           statement(load, argument_word(2, false)),
                           jump(BPF_JMP | BPF_JGT | BPF_K, *refusal.larger_than, 0, 1),
                           refuse,
                           allow,
                       });
    } else {
        program.push_back(refuse);
    }
    return program;
}

// Sets the filter on this process and all it starts; only async-signal-safe
// calls, so that a child may call it between fork and execve.  Returns 0,
// or the error that refused it.
int install_filter(std::vector<sock_filter> &program)
{
    const sock_fprog whole = {static_cast<unsigned short>(program.size()), program.data()};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &whole) != 0)
        return errno;
    return 0;
}

// Reads both streams, whichever fills first, until each reaches end of
// file and korvalt has ended, which closes the last writer of `alive`.  A
// slow stream is read 4 KiB at a time with a pause in between.  When
// korvalt has ended, `at_end` runs, and a datagram socket, which never
// reaches end of file, is read empty.
struct Reading {
    Fd &fd;
    std::string &into;
    bool slow = false;
    bool datagram = false;
};

void drain(Reading out, Reading err, const Fd &alive, const std::function<void()> &at_end)
{
    std::array<Reading *, 2> streams{&out, &err};
    std::array<pollfd, 3> fds{
        {{out.fd.get(), POLLIN, 0}, {err.fd.get(), POLLIN, 0}, {alive.get(), POLLIN, 0}}};
    std::array<char, 65536> buffer;
    while (fds[0].fd >= 0 || fds[1].fd >= 0 || fds[2].fd >= 0) {
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            fail_system("poll");
        }
        for (std::size_t k = 0; k < streams.size(); ++k) {
            if (fds[k].fd < 0 || fds[k].revents == 0)
                continue;
            const std::size_t size = streams[k]->slow ? 4096 : buffer.size();
            const ssize_t n = read(fds[k].fd, buffer.data(), size);
            if (n > 0) {
                streams[k]->into.append(buffer.data(), static_cast<std::size_t>(n));
                if (streams[k]->slow)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            } else if (n == 0 || errno != EINTR) {
                fds[k].fd = -1;
            }
        }
        if (fds[2].fd >= 0 && fds[2].revents != 0) {
            fds[2].fd = -1;
            at_end();
            if (err.datagram && fds[1].fd >= 0) {
                set_nonblocking(fds[1].fd, true);
                ssize_t n = 0;
                while ((n = read(fds[1].fd, buffer.data(), buffer.size())) > 0)
                    err.into.append(buffer.data(), static_cast<std::size_t>(n));
                fds[1].fd = -1;
            }
        }
    }
}

// Sets and clears O_NONBLOCK on a descriptor's open file, shared with
// korvalt, again and again until stopped.
class Toggler {
  public:
    explicit Toggler(const Fd &shared)
        : fd_(above_stdio(fcntl(shared.get(), F_DUPFD_CLOEXEC, 3))), thread_([this] {
              for (bool on = true; !stop_; on = !on) {
                  set_nonblocking(fd_.get(), on);
                  std::this_thread::yield();
              }
          })
    {
    }
    Toggler(const Toggler &) = delete;
    Toggler &operator=(const Toggler &) = delete;
    ~Toggler() { stop(); }

    // Stops toggling and lets go of the descriptor, so the pipe can end.
    void stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        fd_.reset();
    }

  private:
    Fd fd_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Kills a process group that has not ended within a limit, so that a
// korvalt that loops for ever fails its test instead of hanging it.
class Watchdog {
  public:
    explicit Watchdog(pid_t group)
        : thread_([this, group] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!ended_.wait_for(lock, std::chrono::seconds(30), [this] { return done_; }))
                  kill(-group, SIGKILL);
          })
    {
    }
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;
    ~Watchdog()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        ended_.notify_one();
        thread_.join();
    }

  private:
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    std::thread thread_;
};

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
        resolved_path(emulator.empty() ? KORVALT_PATH : emulator.front().c_str());
    for (const pid_t pid : processes) {
        const std::string proc = "/proc/" + std::to_string(pid);
        std::array<char, PATH_MAX> exe{};
        const ssize_t length = readlink((proc + "/exe").c_str(), exe.data(), exe.size());
        if (length <= 0 || std::string(exe.data(), static_cast<std::size_t>(length)) != program)
            continue;
        const std::string command = file_content(proc + "/cmdline");
        if (emulator.empty() || command.find(std::string(KORVALT_PATH) + '\0') != std::string::npos)
            return pid;
    }
    return 0;
}

std::vector<pid_t> children_of(pid_t parent)
{
    const std::string task = "/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent);
    std::istringstream listed(file_content(task + "/children"));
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

// Returns once korvalt, started as process `pid` or, under strace, as one
// of its children, is seen waiting, or has ended.  So a stalled stream is
// read only once korvalt has had to wait for it, however loaded the
// machine is.
void wait_until_waiting(pid_t pid, bool traced)
{
    for (;;) {
        const pid_t korvalt = running_korvalt(traced ? children_of(pid) : std::vector{pid});
        const std::optional<Activity> seen = activity(korvalt != 0 ? korvalt : pid);
        if (!seen || seen->state == 'Z' || (korvalt != 0 && waits(*seen)))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The path of the file that a stream goes to, for strace's -P.
std::string sink_path(Sink sink, const std::string &file)
{
    switch (sink) {
    case Sink::File:
        return file;
    case Sink::Full:
        return "/dev/full";
    case Sink::Null:
        return "/dev/null";
    default:
        return "";
    }
}

// The strace command line that runs the rest of argv under `trace`,
// logging to `log`.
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

// Starts korvalt as described, collects what it writes and how it ended.
Outcome run_korvalt(const Child &child)
{
    const Scratch scratch;
    const std::string out_file = scratch.path("stdout");
    const std::string err_file = scratch.path("stderr");
    std::string program = KORVALT_PATH;
    std::vector<std::string> argv_strings;
    if (child.trace) {
        program = STRACE_PATH;
        argv_strings =
            strace_command(*child.trace, scratch.path("trace"), sink_path(child.out, out_file),
                           sink_path(child.err, err_file));
        argv_strings.insert(argv_strings.end(), emulator.begin(), emulator.end());
        argv_strings.emplace_back(KORVALT_PATH);
    } else if (!emulator.empty()) {
        // qemu's -0 sets korvalt's argv[0].  It cannot start korvalt with
        // no argv[0] at all; an empty one is what Linux passes for an empty
        // argument vector, so that start is the same.
        program = emulator.front();
        argv_strings = emulator;
        argv_strings.insert(argv_strings.end(),
                            {"-0", child.empty_argv ? "" : child.argv0, KORVALT_PATH});
    } else if (!child.empty_argv) {
        argv_strings.push_back(child.argv0);
    }
    argv_strings.insert(argv_strings.end(), child.args.begin(), child.args.end());
    std::vector<std::string> env_strings = scratch.environment(child.trace.has_value());
    const std::vector<char *> argv = c_strings(argv_strings);
    const std::vector<char *> envp = c_strings(env_strings);
    std::vector<sock_filter> filter;
    if (child.refusal)
        filter = refusal_filter(*child.refusal);

    const Fd null_in = above_stdio(open("/dev/null", O_RDONLY | O_CLOEXEC));
    const Fd null_out = above_stdio(open("/dev/null", O_WRONLY | O_CLOEXEC));
    const Fd full = above_stdio(open("/dev/full", O_WRONLY | O_CLOEXEC));
    const auto create = [](Sink sink, const std::string &path) {
        return sink == Sink::File
                   ? above_stdio(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600))
                   : Fd();
    };
    const Fd out_file_fd = create(child.out, out_file);
    const Fd err_file_fd = create(child.err, err_file);
    Pipe out = child.channel == Channel::Terminal       ? make_terminal()
               : child.channel == Channel::StreamSocket ? socket_pair(SOCK_STREAM)
                                                        : make_pipe();
    Pipe err = child.err == Sink::Datagram ? make_datagram_socket() : make_pipe();
    Pipe broken = make_pipe();
    broken.read_end.reset();
    if (child.err == Sink::WithStdout)
        err.read_end.reset();
    // Its write end goes to korvalt alone (and strace), so that its end of
    // file shows that korvalt has ended.
    Pipe alive = make_pipe();

    // Only async-signal-safe calls between fork and execve.
    const auto child_fd = [&](Sink sink, const Fd &own_pipe, const Fd &own_file) {
        switch (sink) {
        case Sink::Capture:
        case Sink::Stalled:
        case Sink::Abandoned:
        case Sink::Toggled:
        case Sink::Datagram:
            return own_pipe.get();
        case Sink::File:
            return own_file.get();
        case Sink::Full:
            return full.get();
        case Sink::Null:
            return null_out.get();
        case Sink::BrokenPipe:
            return broken.write_end.get();
        case Sink::WithStdout:
            return out.write_end.get();
        case Sink::Closed:
            break;
        }
        return -1;
    };
    const int out_fd = child_fd(child.out, out.write_end, out_file_fd);
    const int err_fd = child_fd(child.err, err.write_end, err_file_fd);
    for (const int fd : {out_fd, err_fd})
        if (child.nonblocking && fd >= 0)
            set_nonblocking(fd, true);

    const auto unread = [](Sink sink) { return sink == Sink::Stalled || sink == Sink::Abandoned; };
    Pipe *const stalled = unread(child.out) ? &out : unread(child.err) ? &err : nullptr;
    std::size_t filler = 0;
    if (stalled) {
        filler = fill(stalled->write_end);
        set_nonblocking(stalled->write_end.get(), child.nonblocking);
    }
    std::optional<Toggler> toggler;
    if (child.err == Sink::Toggled)
        toggler.emplace(err.write_end);

    const pid_t pid = fork();
    if (pid < 0)
        fail_system("fork");
    if (pid == 0) {
        // A group of its own, so that the watchdog stops strace with it.
        setpgid(0, 0);
        struct sigaction action {};
        action.sa_handler = child.ignore_sigpipe ? SIG_IGN : SIG_DFL;
        sigemptyset(&action.sa_mask);
        sigaction(SIGPIPE, &action, nullptr);
        dup2(null_in.get(), STDIN_FILENO);
        if (out_fd >= 0)
            dup2(out_fd, STDOUT_FILENO);
        else
            close(STDOUT_FILENO);
        if (err_fd >= 0)
            dup2(err_fd, STDERR_FILENO);
        else
            close(STDERR_FILENO);
        fcntl(alive.write_end.get(), F_SETFD, 0);
        if (child.stdout_limit) {
            // A write past the limit fails with EFBIG instead of killing.
            action.sa_handler = SIG_IGN;
            sigaction(SIGXFSZ, &action, nullptr);
            const rlimit limit = {*child.stdout_limit, *child.stdout_limit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(125);
        }
        if (child.refusal && install_filter(filter) != 0)
            _exit(125);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    setpgid(pid, pid);
    alive.write_end.reset();
    Outcome result;
    {
        const Watchdog watchdog(pid);
        if (stalled) {
            // Its file status flags are shared with this end: a korvalt that
            // changed them in order to wait would show here.
            wait_until_waiting(pid, child.trace.has_value());
            result.kept_mode = is_nonblocking(stalled->write_end.get()) == child.nonblocking;
        }
        out.write_end.reset();
        err.write_end.reset();
        broken.write_end.reset();
        const auto captured = [](Sink sink) {
            return sink == Sink::Capture || sink == Sink::Stalled || sink == Sink::Toggled ||
                   sink == Sink::Datagram;
        };
        if (!captured(child.out))
            out.read_end.reset();
        if (!captured(child.err))
            err.read_end.reset();

        const bool slow_err = child.err == Sink::Toggled || (child.slow_reader && stalled == &err);
        drain({out.read_end, result.out, child.slow_reader && stalled == &out},
              {err.read_end, result.err, slow_err, child.err == Sink::Datagram}, alive.read_end,
              [&toggler] {
                  if (toggler)
                      toggler->stop();
              });
        while (waitpid(pid, &result.status, 0) < 0) {
            if (errno != EINTR)
                fail_system("waitpid");
        }
    }
    if (child.trace)
        result.trace = file_content(scratch.path("trace"));
    if (child.out == Sink::File)
        result.out = file_content(out_file);
    if (child.err == Sink::File)
        result.err = file_content(err_file);
    if (stalled && stalled->read_end.get() >= 0) {
        std::string &stream = stalled == &out ? result.out : result.err;
        EXPECT_EQ(stream.compare(0, filler, std::string(filler, '.')), 0)
            << "the stream's filler came back changed";
        stream.erase(0, filler);
    }
    EXPECT_EQ(scratch.sanitizer_reports(), "") << "sanitizer report";
    return result;
}

std::string exited(int code)
{
    return "exit status " + std::to_string(code);
}

std::string killed_by(int signal)
{
    return "killed by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
}

std::string how_it_ended(int status)
{
    if (WIFEXITED(status))
        return exited(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return killed_by(WTERMSIG(status));
    return "wait status " + std::to_string(status);
}

// Shows control and non-ASCII bytes in failure messages.
std::string visible(const std::string &bytes)
{
    std::ostringstream shown;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\n')
            shown << "\\n";
        else if (byte < 0x20 || byte >= 0x7f)
            shown << "\\x" << std::hex << static_cast<int>(byte) << std::dec;
        else
            shown << c;
    }
    return shown.str();
}

// Compares bytes, and on a difference shows where they part rather than
// all of a long listing.
::testing::AssertionResult same_bytes(const std::string &actual, const std::string &expected)
{
    if (actual == expected)
        return ::testing::AssertionSuccess();
    const std::size_t shared = std::min(actual.size(), expected.size());
    std::size_t at = 0;
    while (at < shared && actual[at] == expected[at])
        ++at;
    const std::size_t from = at < 20 ? 0 : at - 20;
    return ::testing::AssertionFailure()
           << actual.size() << " bytes where " << expected.size()
           << " were expected, parting at byte " << at << ":\n  got      \""
           << visible(actual.substr(from, 60)) << "\"\n  expected \""
           << visible(expected.substr(from, 60)) << "\"";
}

// Far more than a pipe or a stream buffer holds, so standard error is
// written out many times before the end.
const std::vector<std::string> long_listing_args(10000, "argument");

std::string listing_of(const std::vector<std::string> &args)
{
    std::string listing;
    for (std::size_t i = 0; i < args.size(); ++i)
        listing += std::to_string(i + 1) + ": " + args[i];
    return listing;
}

struct ListingCase {
    const char *name;
    std::vector<std::string> args;
    std::string err;
};

TEST(Korvalt, ListsArgumentsOnStandardError)
{
    const std::vector<ListingCase> cases = {
        {"no arguments", {}, ""},
        {"one", {"alpha"}, "1: alpha"},
        {"several", {"alpha", "beta"}, "1: alpha2: beta"},
        {"empty arguments", {"", "x", ""}, "1: 2: x3: "},
        {"blanks, line feeds, colons",
         {" lead", "two words", "line\nfeed\n", "key: value", ":"},
         "1:  lead2: two words3: line\nfeed\n4: key: value5: :"},
        {"non-ASCII and invalid UTF-8",
         {"gr\303\274\303\237e", "\377\376", "\303", "\t\r\001"},
         "1: gr\303\274\303\237e2: \377\3763: \3034: \t\r\001"},
        {"option-like",
         {"--help", "-v", "--", "-", "--version"},
         "1: --help2: -v3: --4: -5: --version"},
        {"two-digit indices",
         {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"},
         "1: a2: b3: c4: d5: e6: f7: g8: h9: i10: j11: k12: l"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Child child;
        child.args = c.args;
        child.argv0 = "/path/to/program-name-zero";
        const Outcome r = run_korvalt(child);
        EXPECT_EQ(visible(r.out), visible(c.args.empty() ? greeting : greeting_and_heading));
        EXPECT_EQ(visible(r.err), visible(c.err));
        EXPECT_EQ(how_it_ended(r.status), exited(0));
    }
}

TEST(Korvalt, ThreeDigitIndicesHaveNoPaddingOrGrouping)
{
    Child child;
    child.args.assign(1000, "x");
    const Outcome r = run_korvalt(child);
    EXPECT_EQ(r.err.substr(0, 6), "1: x2:");
    EXPECT_NE(r.err.find("x9: x10: x"), std::string::npos);
    EXPECT_NE(r.err.find("x99: x100: x101: x"), std::string::npos);
    const std::string tail = "x999: x1000: x";
    ASSERT_GE(r.err.size(), tail.size());
    EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
    EXPECT_EQ(how_it_ended(r.status), exited(0));
}

// Linux passes an empty program name for an empty argument vector, so this
// shows that such a start behaves like a run without arguments.
TEST(Korvalt, EmptyArgumentVectorPrintsOnlyTheGreeting)
{
    Child child;
    child.empty_argv = true;
    const Outcome r = run_korvalt(child);
    EXPECT_EQ(r.out, greeting);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(how_it_ended(r.status), exited(0));
}

TEST(Korvalt, HeadingPrecedesEntriesInASharedPipe)
{
    struct {
        std::vector<std::string> args;
        std::string out;
    } const cases[] = {
        {{"alpha", "beta"}, "Korvalt ...\n\nArguments:1: alpha2: beta"},
        // Fills standard error's buffer several times before the end.
        {long_listing_args, greeting_and_heading + listing_of(long_listing_args)},
    };
    for (const bool nonblocking : {false, true}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::to_string(c.args.size()) + " arguments" +
                         (nonblocking ? ", non-blocking" : ""));
            Child child;
            child.args = c.args;
            child.err = Sink::WithStdout;
            child.nonblocking = nonblocking;
            const Outcome r = run_korvalt(child);
            EXPECT_TRUE(same_bytes(r.out, c.out));
            EXPECT_EQ(how_it_ended(r.status), exited(0));
        }
    }
}

struct FaultCase {
    const char *name;
    Child child;
    std::optional<std::string> out; // checked where standard output is captured
    std::optional<std::string> err; // likewise for standard error
    std::string ended;
};

// Runs a fault case's korvalt and checks the streams it names and how the
// run ended.
void expect_outcome(const FaultCase &c, const Child &child)
{
    const Outcome r = run_korvalt(child);
    if (c.out) {
        EXPECT_TRUE(same_bytes(r.out, *c.out));
    }
    if (c.err) {
        EXPECT_TRUE(same_bytes(r.err, *c.err));
    }
    EXPECT_EQ(how_it_ended(r.status), c.ended);
}

// What a run needs that a build root may lack: strace and ptrace, a
// pseudo-terminal, seccomp filters.
enum class Need { Strace, Terminal, Seccomp };

// Why strace cannot run korvalt here, or nothing.  Tried once, on korvalt
// itself, since ptrace may be refused (by a container's policy, say).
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

// Why a child cannot refuse calls by a seccomp filter here, or nothing.
// qemu-user, for one, refuses its guest's filters.  Tried once, in a child
// that refuses writes to a descriptor that is not open.
std::optional<std::string> seccomp_missing()
{
    static const std::optional<std::string> why = []() -> std::optional<std::string> {
        if (audit_arch == 0)
            return "seccomp filters: the tests know no audit architecture for this machine";
        const int unused = 1000;
        std::vector<sock_filter> filter = refusal_filter({SYS_write, unused, EMSGSIZE, {}});
        const pid_t pid = fork();
        if (pid < 0)
            fail_system("fork");
        if (pid == 0) {
            const int error = install_filter(filter);
            if (error != 0)
                _exit(error & 0x7f);
            _exit(write(unused, "x", 1) < 0 && errno == EMSGSIZE ? 0 : 0xff);
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR)
                fail_system("waitpid");
        }
        if (status == 0)
            return std::nullopt;
        if (WIFEXITED(status) && WEXITSTATUS(status) != 0xff)
            return std::string("seccomp filters cannot be set here (") +
                   std::strerror(WEXITSTATUS(status)) + ")";
        return "seccomp filters are set here but do not refuse calls";
    }();
    return why;
}

// What of `needs` is missing, for the skip message; empty where nothing is.
std::string missing(std::initializer_list<Need> needs)
{
    std::string all;
    for (const Need need : needs) {
        const std::optional<std::string> why = need == Need::Strace     ? strace_missing()
                                               : need == Need::Terminal ? terminal_missing()
                                                                        : seccomp_missing();
        if (why)
            all += (all.empty() ? "" : "; ") + *why;
    }
    return all;
}

// The calls in a strace log, in order.
struct Call {
    std::string name;
    std::string error;         // "EAGAIN", say; empty where it succeeded
    bool took_nothing = false; // it returned 0
    long long pause_ns = 0;    // how long a pause asked to sleep
};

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
        calls.push_back(call);
    }
    return calls;
}

bool is_write(const Call &call)
{
    return call.name == "write" || call.name == "writev";
}

// A write that would block, or that took nothing.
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

std::size_t count(const std::vector<Call> &calls, bool (*which)(const Call &))
{
    return static_cast<std::size_t>(std::count_if(calls.begin(), calls.end(), which));
}

// korvalt does not spin: no more than three writes are refused in a row
// without a wait (in poll, or a pause) between them.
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

// The most writes refused one after the other, waits or not between them.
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

const char *const all_waits = "write,writev,?poll,ppoll,?select,pselect6,nanosleep,clock_nanosleep";

struct InjectedFault {
    const char *name;
    Child child;
    std::string out;
    std::string err;
    std::string ended;
    std::size_t failed_at_most; // traced calls that failed or took nothing
};

// Faults that only strace can make, each reported with no loop: writes to
// a blocking file or to a blocking device that is not a terminal, which
// would block: poll cannot wait for them, so after one more try korvalt
// gives up; a write that takes nothing, which will never take more; a poll
// that fails while korvalt waits.
TEST(Korvalt, ReportsInjectedFaults)
{
    if (const std::string why = missing({Need::Strace}); !why.empty())
        GTEST_SKIP() << why;
    const std::vector<std::string> ab = {"a", "b"};
    const auto on_stdout = [&ab](Sink sink, const char *fault) {
        Child child{ab, sink, Sink::Capture};
        child.trace = Trace{"write,writev", fault, "", Traced::StdoutFile};
        return child;
    };
    Child poll_fails{ab, Sink::Stalled, Sink::Capture};
    poll_fails.nonblocking = true;
    poll_fails.trace = Trace{"?poll,ppoll", "error=ENOMEM"};
    const std::string listing = "1: a2: b\nkorvalt: write error: ";
    const std::vector<InjectedFault> cases = {
        // As a FUSE file system that answers every write so.
        {"every write would block, on a blocking file", on_stdout(Sink::File, "error=EAGAIN"), "",
         listing + "Resource temporarily unavailable\n", exited(1), 2},
        {"every write would block, on a blocking device", on_stdout(Sink::Null, "error=EAGAIN"), "",
         listing + "Resource temporarily unavailable\n", exited(1), 2},
        {"a write takes nothing", on_stdout(Sink::File, "retval=0"), "",
         listing + "No space left on device\n", exited(1), 1},
        {"poll fails while korvalt waits", poll_fails, "", listing + "Cannot allocate memory\n",
         exited(1), 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome r = run_korvalt(c.child);
        if (c.child.out != Sink::Null) {
            EXPECT_EQ(visible(r.out), visible(c.out));
        }
        EXPECT_EQ(visible(r.err), visible(c.err));
        EXPECT_EQ(how_it_ended(r.status), c.ended);
        const std::vector<Call> calls = calls_in(r.trace);
        const auto failed = std::count_if(calls.begin(), calls.end(), [](const Call &call) {
            return !call.error.empty() || is_refused_write(call);
        });
        EXPECT_LE(static_cast<std::size_t>(failed), c.failed_at_most) << r.trace.substr(0, 2000);
    }
}

// Writes to regular files that fail at first: as if the descriptor were
// full for a moment (EAGAIN) or a signal came (EINTR).  Each is tried
// again, and the output is whole.  A non-blocking file that keeps refusing
// is tried again after pauses that grow to 64 ms, so that korvalt does not
// spin: twelve refusals in a row, where pauses that kept doubling from the
// third on would reach 512 ms.
TEST(Korvalt, RetriesWritesThatWouldBlockOrWereInterrupted)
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
            child.trace =
                Trace{"write,writev,nanosleep,clock_nanosleep", c.fault, c.when,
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
};

// Readers that take the output late or in pieces.  Where a non-blocking
// pipe, socket or terminal was full when korvalt started, korvalt had to
// wait (a reader that kept up proves nothing): it waits in poll, makes no
// pause, and delivers every byte.  On a pipe whose O_NONBLOCK another
// process sets and clears all the while, too.  It leaves the mode alone.
void check_delivery(const std::vector<DeliveryCase> &cases)
{
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(c.args.size()) + " arguments");
        Child child{c.args, c.out, c.err};
        child.channel = c.channel;
        child.slow_reader = c.slow_reader;
        child.nonblocking = c.err != Sink::Toggled;
        child.trace = Trace{all_waits};
        const Outcome r = run_korvalt(child);
        if (c.err == Sink::WithStdout) {
            EXPECT_TRUE(same_bytes(r.out, greeting_and_heading + listing_of(c.args)));
        } else {
            EXPECT_TRUE(same_bytes(r.out, greeting_and_heading));
            EXPECT_TRUE(same_bytes(r.err, listing_of(c.args)));
        }
        EXPECT_EQ(how_it_ended(r.status), exited(0));
        EXPECT_TRUE(r.kept_mode) << "no longer non-blocking";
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
    }
}

// The largest argument Linux passes: 32 pages with its final NUL.  Every
// byte but NUL, over and over, so that a piece out of place shows.
std::string largest_argument()
{
    std::string argument(131071, '\0');
    for (std::size_t k = 0; k < argument.size(); ++k)
        argument[k] = static_cast<char>(1 + k % 255);
    return argument;
}

TEST(Korvalt, WaitsInPollForAStalledPipeOrSocket)
{
    if (const std::string why = missing({Need::Strace}); !why.empty())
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

TEST(Korvalt, WaitsInPollForAStalledTerminal)
{
    if (const std::string why = missing({Need::Terminal, Need::Strace}); !why.empty())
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

// Arguments longer than korvalt's 16 KiB buffer, the largest that Linux
// passes among them, and listings that fill it many times, arrive byte for
// byte on a pipe and on a datagram socket that takes 8 KiB at a time.
TEST(Korvalt, DeliversArgumentsLargerThanItsBuffer)
{
    const std::vector<std::vector<std::string>> argument_lists = {
        {largest_argument()},
        {"a", largest_argument(), "b"},
        std::vector<std::string>(2000, "argument"),
    };
    for (const Sink err : {Sink::Capture, Sink::Datagram}) {
        for (const auto &args : argument_lists) {
            SCOPED_TRACE(std::string(err == Sink::Datagram ? "datagram socket, " : "pipe, ") +
                         std::to_string(args.size()) + " arguments");
            const Outcome r = run_korvalt({args, Sink::Capture, err});
            EXPECT_TRUE(same_bytes(r.out, greeting_and_heading));
            EXPECT_TRUE(same_bytes(r.err, listing_of(args)));
            EXPECT_EQ(how_it_ended(r.status), exited(0));
        }
    }
}

// Standard output's file may grow by so many bytes, and then no more: the
// write that reaches the limit takes what fits and the next fails with
// EFBIG.  At every byte of what korvalt writes there, what came before the
// limit arrives, the listing is whole, and the failure is reported after
// it, on a line of its own.
TEST(Korvalt, ReportsAFailureAtAnyByteOfStandardOutput)
{
    const std::string efbig = "korvalt: write error: File too large\n";
    for (const auto &args :
         {std::vector<std::string>{}, std::vector<std::string>{"a", "b\n"}, long_listing_args}) {
        const std::string out = args.empty() ? greeting : greeting_and_heading;
        for (std::size_t limit = 0; limit <= out.size(); ++limit) {
            SCOPED_TRACE(std::to_string(args.size()) + " arguments, " + std::to_string(limit) +
                         " bytes");
            Child child{args, Sink::File, Sink::Capture};
            child.stdout_limit = limit;
            const Outcome r = run_korvalt(child);
            EXPECT_TRUE(same_bytes(r.out, out.substr(0, limit)));
            if (limit < out.size()) {
                EXPECT_TRUE(
                    same_bytes(r.err, listing_of(args) + (args.empty() ? "" : "\n") + efbig));
                EXPECT_EQ(how_it_ended(r.status), exited(1));
            } else {
                EXPECT_TRUE(same_bytes(r.err, listing_of(args)));
                EXPECT_EQ(how_it_ended(r.status), exited(0));
            }
        }
    }
}

// Errors that only close reports, as NFS does for a write it took into its
// cache: on standard output it is reported like a failed write, on standard
// error it gives status 1 alone.  One on a stream whose failure was already
// reported adds nothing.
TEST(Korvalt, ReportsAFailedClose)
{
    if (const std::string why = missing({Need::Strace}); !why.empty())
        GTEST_SKIP() << why;
    const std::vector<std::string> ab = {"a", "b"};
    const auto closing = [](std::vector<std::string> args, Sink out, Sink err, const char *fault,
                            Traced only) {
        Child child{std::move(args), out, err};
        child.trace = Trace{"close", fault, "", only};
        return child;
    };
    const char *const eio = "error=EIO";
    const char *const eintr = "error=EINTR";
    const Traced stdout_file = Traced::StdoutFile;
    const Traced stderr_file = Traced::StderrFile;
    const std::string report = "korvalt: write error: ";
    const std::vector<FaultCase> cases = {
        {"standard output's close fails after every write succeeded",
         closing(ab, Sink::File, Sink::Capture, eio, stdout_file), greeting_and_heading,
         "1: a2: b\n" + report + "Input/output error\n", exited(1)},
        {"standard output's close fails, no arguments",
         closing({}, Sink::File, Sink::Capture, eio, stdout_file), greeting,
         report + "Input/output error\n", exited(1)},
        {"standard output's close is interrupted",
         closing(ab, Sink::File, Sink::Capture, eintr, stdout_file), greeting_and_heading,
         "1: a2: b\n" + report + "Interrupted system call\n", exited(1)},
        // EBADF is a failure on a stream that took bytes, and none on one
        // that took nothing, as when it was closed before korvalt started.
        {"standard output's close says its descriptor is bad, after its writes",
         closing(ab, Sink::File, Sink::Capture, "error=EBADF", stdout_file), greeting_and_heading,
         "1: a2: b\n" + report + "Bad file descriptor\n", exited(1)},
        {"standard error's close says its descriptor is bad, no arguments",
         closing({}, Sink::Capture, Sink::File, "error=EBADF", stderr_file), greeting, "",
         exited(0)},
        {"standard output's close fails after a failed write",
         closing(ab, Sink::Full, Sink::Capture, eio, stdout_file),
         {},
         "1: a2: b\n" + report + "No space left on device\n",
         exited(1)},
        {"standard error's close fails after every write succeeded",
         closing(ab, Sink::Capture, Sink::File, eio, stderr_file), greeting_and_heading, "1: a2: b",
         exited(1)},
        {"standard error's close fails, no arguments",
         closing({}, Sink::Capture, Sink::File, eio, stderr_file), greeting, "", exited(1)},
        {"standard error's close is interrupted",
         closing(ab, Sink::Capture, Sink::File, eintr, stderr_file), greeting_and_heading,
         "1: a2: b", exited(1)},
        {"no close fails", closing(ab, Sink::File, Sink::File, "", Traced::BothFiles),
         greeting_and_heading, "1: a2: b", exited(0)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        expect_outcome(c, c.child);
    }
}

// A datagram socket refuses a write larger than it takes with EMSGSIZE.
// No socket takes as little as one byte, so a seccomp filter refuses the
// writes instead: korvalt writes smaller pieces, down to one byte, and
// gives up only when even that is refused.
TEST(Korvalt, WritesPiecesDownToOneByteWhereLargerOnesAreTooLong)
{
    if (const std::string why = missing({Need::Seccomp}); !why.empty())
        GTEST_SKIP() << why;
    const std::vector<std::string> ab = {"a", "b"};
    const std::vector<std::string> between = {"a", largest_argument(), "b"};
    const auto refusing = [](std::vector<std::string> args, int fd,
                             std::optional<std::uint32_t> larger_than) {
        Child child{std::move(args)};
        child.refusal = Refusal{SYS_write, fd, EMSGSIZE, larger_than};
        return child;
    };
    const std::vector<FaultCase> cases = {
        {"standard output takes one byte at a time", refusing(ab, STDOUT_FILENO, 1),
         greeting_and_heading, "1: a2: b", exited(0)},
        {"standard error takes one byte at a time", refusing(between, STDERR_FILENO, 1),
         greeting_and_heading, listing_of(between), exited(0)},
        {"standard output takes nothing", refusing(ab, STDOUT_FILENO, {}), "",
         "1: a2: b\nkorvalt: write error: Message too long\n", exited(1)},
        {"standard error takes nothing", refusing(ab, STDERR_FILENO, {}), greeting_and_heading, "",
         exited(1)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        expect_outcome(c, c.child);
    }
}

TEST(Korvalt, ReportsWriteErrors)
{
    const std::string enospc = "korvalt: write error: No space left on device\n";
    const std::string ebadf = "korvalt: write error: Bad file descriptor\n";
    const std::string epipe = "korvalt: write error: Broken pipe\n";
    const std::vector<std::string> ab = {"a", "b"};
    const std::vector<FaultCase> cases = {
        {"stdout full, no arguments", {{}, Sink::Full}, {}, enospc, exited(1)},
        {"stdout full, arguments", {ab, Sink::Full}, {}, "1: a2: b\n" + enospc, exited(1)},
        {"stdout full, last argument ends in a line feed",
         {{"a\n"}, Sink::Full},
         {},
         "1: a\n\n" + enospc,
         exited(1)},
        {"stdout full, listing over 64 KiB",
         {long_listing_args, Sink::Full},
         {},
         listing_of(long_listing_args) + "\n" + enospc,
         exited(1)},
        // Waiting for standard error leaves its own error number behind:
        // the message still names standard output's failure.
        {"stdout full, stderr stalls, listing over 64 KiB",
         {long_listing_args, Sink::Full, Sink::Stalled},
         {},
         listing_of(long_listing_args) + "\n" + enospc,
         exited(1)},
        {"stderr full, no arguments", {{}, Sink::Capture, Sink::Full}, greeting, {}, exited(0)},
        {"stderr full, listing over 64 KiB",
         {long_listing_args, Sink::Capture, Sink::Full},
         greeting_and_heading,
         {},
         exited(1)},
        {"stderr full, arguments",
         {ab, Sink::Capture, Sink::Full},
         greeting_and_heading,
         {},
         exited(1)},
        {"stdout closed, no arguments", {{}, Sink::Closed}, {}, ebadf, exited(1)},
        {"stdout closed, arguments", {ab, Sink::Closed}, {}, "1: a2: b\n" + ebadf, exited(1)},
        {"stderr closed, no arguments", {{}, Sink::Capture, Sink::Closed}, greeting, {}, exited(0)},
        {"stderr closed, arguments",
         {ab, Sink::Capture, Sink::Closed},
         greeting_and_heading,
         {},
         exited(1)},
        {"both closed, no arguments", {{}, Sink::Closed, Sink::Closed}, {}, {}, exited(1)},
        {"both closed, arguments", {ab, Sink::Closed, Sink::Closed}, {}, {}, exited(1)},
        {"both full, arguments", {ab, Sink::Full, Sink::Full}, {}, {}, exited(1)},
        {"stdout broken pipe, SIGPIPE ignored, no arguments",
         {{}, Sink::BrokenPipe, Sink::Capture, true},
         {},
         epipe,
         exited(1)},
        {"stdout broken pipe, SIGPIPE ignored, arguments",
         {ab, Sink::BrokenPipe, Sink::Capture, true},
         {},
         "1: a2: b\n" + epipe,
         exited(1)},
        {"stdout broken pipe, SIGPIPE default",
         {ab, Sink::BrokenPipe, Sink::Capture, false},
         {},
         "",
         killed_by(SIGPIPE)},
        {"stderr broken pipe, SIGPIPE ignored",
         {ab, Sink::Capture, Sink::BrokenPipe, true},
         greeting_and_heading,
         {},
         exited(1)},
        {"stderr broken pipe, SIGPIPE default",
         {ab, Sink::Capture, Sink::BrokenPipe, false},
         greeting_and_heading,
         {},
         killed_by(SIGPIPE)},
        {"stderr broken pipe, SIGPIPE default, no arguments",
         {{}, Sink::Capture, Sink::BrokenPipe, false},
         greeting,
         {},
         exited(0)},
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
    };
    // A fault on a non-blocking descriptor ends the run as on a blocking one.
    for (const bool nonblocking : {false, true}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (nonblocking ? ", non-blocking" : ""));
            Child child = c.child;
            child.nonblocking = nonblocking;
            expect_outcome(c, child);
        }
    }
}

} // namespace
