// SPDX-License-Identifier: MIT
// Process-level tests: each case starts the built korvalt with an exact
// argument vector and compares the bytes on each stream and how it ended.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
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

// Fills a pipe or a terminal to the last byte it takes; returns how many.
// A terminal passes what it holds on to its reader's side in the background,
// which makes room again, so it is filled until a pass after a pause adds
// nothing.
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

// A datagram socket pair: korvalt's end sends at most 8 KiB at a time (the
// kernel doubles the 4 KiB asked for), so a larger write is refused with
// EMSGSIZE.
Pipe make_datagram_socket()
{
    std::array<int, 2> ends{};
    if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, ends.data()) != 0)
        fail_system("socketpair");
    Pipe sockets{above_stdio(ends[0]), above_stdio(ends[1])};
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
// from the other.  Raw mode passes the bytes through unchanged.
Pipe make_terminal()
{
    Fd master = above_stdio(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (grantpt(master.get()) != 0 || unlockpt(master.get()) != 0)
        fail_system("unlockpt");
    const char *name = ptsname(master.get());
    if (name == nullptr)
        fail_system("ptsname");
    Fd terminal = above_stdio(open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    termios mode{};
    if (tcgetattr(terminal.get(), &mode) != 0)
        fail_system("tcgetattr");
    cfmakeraw(&mode);
    if (tcsetattr(terminal.get(), TCSANOW, &mode) != 0)
        fail_system("tcsetattr");
    return {std::move(master), std::move(terminal)};
}

// Where one of the child's output streams goes.
enum class Sink {
    Capture,    // a pipe that the test reads
    File,       // a regular file
    Full,       // /dev/full: every write fails with ENOSPC
    Closed,     // no descriptor at all: EBADF
    BrokenPipe, // a pipe whose reader has gone: SIGPIPE or EPIPE
    WithStdout, // standard error only: the same pipe as standard output
    Stalled,    // a pipe, full when korvalt starts, read only after a
                // pause: a reader that falls behind
    Abandoned,  // a pipe, full when korvalt starts, whose reader goes away
                // after a pause without reading
    Toggled,    // a pipe read slowly, while the test sets and clears
                // O_NONBLOCK on korvalt's end again and again
    Datagram,   // standard error only: a datagram socket that sends at
                // most 8 KiB at a time
};

// How long a stalled or abandoned pipe goes unread.  qemu spends 30 to
// 50 ms translating korvalt's code, so under the emulator the pipe stalls
// longer.
const std::chrono::milliseconds stall(emulator.empty() ? 300 : 600);

// Which calls strace sees: those on standard output's file, on either
// stream's file (so that a sanitizer runtime's own writes are left alone),
// or every call of the names traced.
enum class Traced { StdoutFile, BothFiles, AllCalls };

// korvalt runs under strace, which logs the calls named in `calls` and,
// where `fault` is set ("error=EAGAIN", "retval=0"), makes those that
// `when` picks return it: "3" is the third, "1+2" every other from the
// first, "1..8" the first eight, "" every one.
struct Trace {
    const char *calls = "write,writev";
    const char *fault = "";
    const char *when = "";
    Traced only = Traced::AllCalls;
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
    // Standard output's pipe is a pseudo-terminal instead.
    bool terminal = false;
    std::optional<Trace> trace{};
};

struct Outcome {
    std::string out; // what korvalt wrote, without a stalled pipe's filler
    std::string err;
    int status = 0; // as waitpid reports it
    // A stalled or abandoned pipe's O_NONBLOCK was as the test set it,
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

// Reads both streams, whichever fills first, until each reaches end of
// file.  A slow stream is read 4 KiB at a time with a pause in between.
// When standard output ends, korvalt has ended: `at_stdout_end` then runs,
// and a datagram socket, which never reaches end of file, is read empty.
struct Reading {
    Fd &fd;
    std::string &into;
    bool slow = false;
    bool datagram = false;
};

void drain(Reading out, Reading err, const std::function<void()> &at_stdout_end)
{
    std::array<Reading *, 2> streams{&out, &err};
    std::array<pollfd, 2> fds{{{out.fd.get(), POLLIN, 0}, {err.fd.get(), POLLIN, 0}}};
    std::array<char, 65536> buffer;
    const auto finish = [&](std::size_t k) {
        fds[k].fd = -1;
        if (k == 0) {
            at_stdout_end();
            if (err.datagram && fds[1].fd >= 0) {
                set_nonblocking(fds[1].fd, true);
                ssize_t n = 0;
                while ((n = read(fds[1].fd, buffer.data(), buffer.size())) > 0)
                    err.into.append(buffer.data(), static_cast<std::size_t>(n));
                fds[1].fd = -1;
            }
        }
    };
    if (fds[0].fd < 0)
        finish(0);
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            fail_system("poll");
        }
        for (std::size_t k = 0; k < fds.size(); ++k) {
            if (fds[k].fd < 0 || fds[k].revents == 0)
                continue;
            const std::size_t size = streams[k]->slow ? 4096 : buffer.size();
            const ssize_t n = read(fds[k].fd, buffer.data(), size);
            if (n > 0) {
                streams[k]->into.append(buffer.data(), static_cast<std::size_t>(n));
                if (streams[k]->slow)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            } else if (n == 0 || errno != EINTR) {
                finish(k);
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

// The strace command line that runs the rest of argv under `trace`,
// logging to `log`.
std::vector<std::string> strace_command(const Trace &trace, const std::string &log,
                                        const std::string &out_file, const std::string &err_file)
{
    std::vector<std::string> command = {"strace", "-o", log, "-e",
                                        std::string("trace=") + trace.calls};
    if (*trace.fault != '\0') {
        std::string inject = std::string("inject=") + trace.calls + ":" + trace.fault;
        if (*trace.when != '\0')
            inject += std::string(":when=") + trace.when;
        command.insert(command.end(), {"-e", inject});
    }
    // -P makes strace see only the calls on these files.  Under the
    // emulator they are the emulator's own calls, made for korvalt.
    if (trace.only != Traced::AllCalls)
        command.insert(command.end(), {"-P", out_file});
    if (trace.only == Traced::BothFiles)
        command.insert(command.end(), {"-P", err_file});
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
        argv_strings = strace_command(*child.trace, scratch.path("trace"), out_file, err_file);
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

    const Fd null_in = above_stdio(open("/dev/null", O_RDONLY | O_CLOEXEC));
    const Fd full = above_stdio(open("/dev/full", O_WRONLY | O_CLOEXEC));
    const auto create = [](Sink sink, const std::string &path) {
        return sink == Sink::File
                   ? above_stdio(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600))
                   : Fd();
    };
    const Fd out_file_fd = create(child.out, out_file);
    const Fd err_file_fd = create(child.err, err_file);
    Pipe out = child.terminal ? make_terminal() : make_pipe();
    Pipe err = child.err == Sink::Datagram ? make_datagram_socket() : make_pipe();
    Pipe broken = make_pipe();
    broken.read_end.reset();
    if (child.err == Sink::WithStdout)
        err.read_end.reset();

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
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    setpgid(pid, pid);
    Outcome result;
    {
        const Watchdog watchdog(pid);
        if (stalled) {
            // korvalt now waits on the full pipe.  Its file status flags
            // are shared with this end: a korvalt that changed them in
            // order to wait would show here.
            std::this_thread::sleep_for(stall);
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

        drain({out.read_end, result.out},
              {err.read_end, result.err, child.err == Sink::Toggled, child.err == Sink::Datagram},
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
            << "the pipe's filler came back changed";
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

// The calls in a strace log, in order, and whether each would block.
struct Call {
    std::string name;
    bool refused;
};

std::vector<Call> calls_in(const std::string &log)
{
    std::vector<Call> calls;
    std::istringstream lines(log);
    std::string line;
    const auto name_char = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    };
    while (std::getline(lines, line)) {
        const std::size_t paren = line.find('(');
        if (paren == 0 || paren == std::string::npos ||
            !std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(paren),
                         name_char))
            continue; // a signal, the exit, or a line of strace's own
        calls.push_back({line.substr(0, paren), line.find(" = -1 EAGAIN ") != std::string::npos});
    }
    return calls;
}

bool is_write(const Call &call)
{
    return call.name == "write" || call.name == "writev";
}

bool is_pause(const Call &call)
{
    return call.name == "nanosleep" || call.name == "clock_nanosleep";
}

// Each write refused after the first two in a row must be followed by a
// pause, and the run must make `expected` pauses in all.
::testing::AssertionResult pauses_after_refusals(const std::vector<Call> &calls,
                                                 std::size_t expected)
{
    std::size_t in_a_row = 0;
    std::size_t pauses = 0;
    for (std::size_t k = 0; k < calls.size(); ++k) {
        if (is_pause(calls[k]))
            ++pauses;
        if (!is_write(calls[k]))
            continue;
        in_a_row = calls[k].refused ? in_a_row + 1 : 0;
        if (in_a_row > 2 && (k + 1 == calls.size() || !is_pause(calls[k + 1])))
            return ::testing::AssertionFailure()
                   << "refused write " << in_a_row << " in a row is followed by no pause";
    }
    if (pauses != expected)
        return ::testing::AssertionFailure() << pauses << " pauses, not " << expected;
    return ::testing::AssertionSuccess();
}

struct InjectedFault {
    const char *name;
    Child child;
    std::string out;
    std::string err;
    std::string ended;
    std::size_t calls_at_most; // of those traced
};

// Faults that only strace can make: a write to standard output that fails
// after the greeting got through, or always; a write that takes nothing; a
// poll that fails while korvalt waits.  Each is reported once, with no
// loop.
TEST(Korvalt, ReportsInjectedFaults)
{
    if (std::string(STRACE_PATH).empty())
        GTEST_SKIP() << "strace is not installed";
    const std::vector<std::string> ab = {"a", "b"};
    const auto on_stdout = [&ab](const char *fault, const char *when) {
        Child child{ab, Sink::File, Sink::Capture};
        child.trace = Trace{"write,writev", fault, when, Traced::StdoutFile};
        return child;
    };
    Child poll_fails{ab, Sink::Stalled, Sink::Capture};
    poll_fails.nonblocking = true;
    poll_fails.trace = Trace{"poll,ppoll", "error=ENOMEM"};
    const std::string listing = "1: a2: b\nkorvalt: write error: ";
    const std::vector<InjectedFault> cases = {
        {"the empty line fails", on_stdout("error=ENOSPC", "2"), greeting,
         listing + "No space left on device\n", exited(1), 2},
        {"the heading fails", on_stdout("error=ENOSPC", "3"), greeting + "\n",
         listing + "No space left on device\n", exited(1), 3},
        // A blocking file that refuses means it, as a FUSE file system
        // that answers every write so.
        {"every write would block, on a blocking file", on_stdout("error=EAGAIN", ""), "",
         listing + "Resource temporarily unavailable\n", exited(1), 2},
        {"a write takes nothing", on_stdout("retval=0", ""), "",
         listing + "No space left on device\n", exited(1), 1},
        {"poll fails while korvalt waits", poll_fails, "", listing + "Cannot allocate memory\n",
         exited(1), 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome r = run_korvalt(c.child);
        EXPECT_EQ(visible(r.out), visible(c.out));
        EXPECT_EQ(visible(r.err), visible(c.err));
        EXPECT_EQ(how_it_ended(r.status), c.ended);
        EXPECT_LE(calls_in(r.trace).size(), c.calls_at_most) << r.trace.substr(0, 2000);
    }
}

// Writes to regular files that fail at first: as if the descriptor were
// full for a moment (EAGAIN) or a signal came (EINTR).  Each is tried
// again, and the output is whole.  A non-blocking file that keeps refusing
// is tried again after a pause, so that korvalt does not spin.
TEST(Korvalt, RetriesWritesThatWouldBlockOrWereInterrupted)
{
    if (std::string(STRACE_PATH).empty())
        GTEST_SKIP() << "strace is not installed";
    struct {
        const char *fault;
        const char *when;
        bool nonblocking;
        std::size_t pauses;
    } const cases[] = {
        {"error=EAGAIN", "1+2", false, 0},
        {"error=EINTR", "1+2", false, 0},
        // The first eight writes, all of the greeting's: the third and
        // each later one is followed by a pause.
        {"error=EAGAIN", "1..8", true, 6},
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
            child.trace = Trace{"write,writev,nanosleep,clock_nanosleep", c.fault, c.when,
                                KORVALT_SANITIZED ? Traced::BothFiles : Traced::AllCalls};
            const Outcome r = run_korvalt(child);
            EXPECT_TRUE(same_bytes(r.out, greeting_and_heading));
            EXPECT_TRUE(same_bytes(r.err, listing_of(args)));
            EXPECT_EQ(how_it_ended(r.status), exited(0));
            if (!KORVALT_SANITIZED) {
                EXPECT_TRUE(pauses_after_refusals(calls_in(r.trace), c.pauses));
            }
        }
    }
}

// Readers that take the output slowly or in pieces: one that falls behind
// on a non-blocking pipe or terminal, one whose pipe's O_NONBLOCK another
// process sets and clears all the while, and a datagram socket that takes
// 8 KiB at a time.  korvalt delivers every byte, leaves the mode alone, and
// waits in poll rather than spinning, which strace counts.
TEST(Korvalt, DeliversEverythingToASlowOrSmallReader)
{
    if (std::string(STRACE_PATH).empty())
        GTEST_SKIP() << "strace is not installed";
    const std::vector<std::string> many(20000, "argument");
    const std::vector<std::string> two_thousand(2000, "argument");
    const std::vector<std::string> ab = {"a", "b"};
    struct {
        const char *name;
        Sink out;
        Sink err;
        bool terminal;
        bool nonblocking;
        std::vector<std::string> args;
    } const cases[] = {
        {"standard output stalls", Sink::Stalled, Sink::Capture, false, true, ab},
        {"standard output stalls", Sink::Stalled, Sink::Capture, false, true, long_listing_args},
        {"standard error stalls", Sink::Capture, Sink::Stalled, false, true, ab},
        {"standard error stalls", Sink::Capture, Sink::Stalled, false, true, long_listing_args},
        {"both streams on one stalled pipe", Sink::Stalled, Sink::WithStdout, false, true, ab},
        {"both streams on one stalled pipe", Sink::Stalled, Sink::WithStdout, false, true,
         long_listing_args},
        {"both streams on one stalled terminal", Sink::Stalled, Sink::WithStdout, true, true, ab},
        {"both streams on one stalled terminal", Sink::Stalled, Sink::WithStdout, true, true,
         long_listing_args},
        {"standard error's O_NONBLOCK toggled", Sink::Capture, Sink::Toggled, false, false, many},
        {"standard error on a datagram socket", Sink::Capture, Sink::Datagram, false, false,
         two_thousand},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(c.args.size()) + " arguments");
        Child child{c.args, c.out, c.err};
        child.terminal = c.terminal;
        child.nonblocking = c.nonblocking;
        child.trace = Trace{"write,writev,poll,ppoll,select,pselect6,nanosleep,clock_nanosleep"};
        const Outcome r = run_korvalt(child);
        if (c.err == Sink::WithStdout) {
            EXPECT_TRUE(same_bytes(r.out, greeting_and_heading + listing_of(c.args)));
        } else {
            EXPECT_TRUE(same_bytes(r.out, greeting_and_heading));
            EXPECT_TRUE(same_bytes(r.err, listing_of(c.args)));
        }
        EXPECT_EQ(how_it_ended(r.status), exited(0));
        EXPECT_TRUE(r.kept_mode) << "no longer non-blocking";
        // Waiting, korvalt makes a write and a poll for each piece that the
        // reader takes, 4 KiB at the least: at most some 150 calls for
        // 20,000 arguments.  Retrying without waiting, it would make
        // thousands while the pipe stalls, even under strace.
        EXPECT_LE(calls_in(r.trace).size(), 300U) << r.trace.substr(0, 2000);
    }
}

struct FaultCase {
    const char *name;
    Child child;
    std::optional<std::string> out; // checked where standard output is captured
    std::optional<std::string> err; // likewise for standard error
    std::string ended;
};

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
            const Outcome r = run_korvalt(child);
            if (c.out) {
                EXPECT_TRUE(same_bytes(r.out, *c.out));
            }
            if (c.err) {
                EXPECT_TRUE(same_bytes(r.err, *c.err));
            }
            EXPECT_EQ(how_it_ended(r.status), c.ended);
        }
    }
}

} // namespace
