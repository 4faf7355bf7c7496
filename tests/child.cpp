// SPDX-License-Identifier: MIT
#include "child.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "asleep.h"
#include "descriptors.h"

namespace korvalt_test {

const std::vector<std::string> &emulator()
{
    static const std::vector<std::string> command = {KORVALT_EMULATOR};
    return command;
}

namespace {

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

// Types `typed` on a terminal, from its other end, and returns once the
// terminal has it as input.
void type_on(const Pipe &terminal, const std::string &typed)
{
    std::size_t done = 0;
    while (done < typed.size()) {
        const ssize_t n = write(terminal.read_end.get(), typed.data() + done, typed.size() - done);
        if (n < 0 && errno != EINTR && errno != EAGAIN)
            fail_system("write");
        done += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    // A limit only so that a lost input fails the run instead of hanging it.
    pollfd input = {terminal.write_end.get(), POLLIN, 0};
    const int ready = poll(&input, 1, 30000);
    if (ready < 0)
        fail_system("poll");
    if (ready == 0)
        throw std::runtime_error("what was typed never reached the terminal");
}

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

} // namespace

Outcome run_korvalt(const Child &child)
{
    // Typing needs a terminal, and one that korvalt waits for.
    if (!child.typed.empty() && (child.channel != Channel::Terminal || child.out != Sink::Stalled))
        throw std::logic_error("typing needs standard output on a stalled terminal");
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
        argv_strings.insert(argv_strings.end(), emulator().begin(), emulator().end());
        argv_strings.emplace_back(KORVALT_PATH);
    } else if (!emulator().empty()) {
        // qemu's -0 sets korvalt's argv[0].  It cannot start korvalt with
        // no argv[0] at all; an empty one is what Linux passes for an empty
        // argument vector, so that start is the same.
        program = emulator().front();
        argv_strings = emulator();
        argv_strings.insert(argv_strings.end(),
                            {"-0", child.empty_argv ? "" : child.argv0, KORVALT_PATH});
    } else if (!child.empty_argv) {
        argv_strings.push_back(child.argv0);
    }
    argv_strings.insert(argv_strings.end(), child.args.begin(), child.args.end());
    std::vector<std::string> env_strings = scratch.environment(child.trace.has_value());
    const std::vector<char *> argv = c_strings(argv_strings);
    const std::vector<char *> envp = c_strings(env_strings);
    std::optional<RefusalFilter> filter;
    if (child.refusal)
        filter.emplace(*child.refusal);

    const Fd null_in = above_stdio(open("/dev/null", O_RDONLY | O_CLOEXEC));
    const Fd null_out = above_stdio(open("/dev/null", O_WRONLY | O_CLOEXEC));
    // Opened only where a stream goes there, so that a system without it
    // fails only those tests (which say why they need it).
    const Fd full = child.out == Sink::Full || child.err == Sink::Full
                        ? above_stdio(open("/dev/full", O_WRONLY | O_CLOEXEC))
                        : Fd();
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
        if (filter && filter->install() != 0)
            _exit(125);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    setpgid(pid, pid);
    alive.write_end.reset();
    Outcome result;
    // A failure of the harness's own (a call that fails, input that never
    // arrives) kills korvalt, and strace with it, and reaps them before it
    // fails the test, rather than leaving them running.
    try {
        const Watchdog watchdog(pid);
        if (stalled) {
            // Its file status flags are shared with this end: a korvalt that
            // changed them in order to wait would show here.
            wait_until_waiting(pid, child.trace.has_value());
            result.kept_mode = is_nonblocking(stalled->write_end.get()) == child.nonblocking;
            if (!child.typed.empty()) {
                type_on(*stalled, child.typed);
                result.waited_after_typing = wait_until_waiting(pid, child.trace.has_value());
            }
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
    } catch (...) {
        kill(-pid, SIGKILL);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        throw;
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

} // namespace korvalt_test
