// SPDX-License-Identifier: MIT
// The descriptors that korvalt writes to, as the tests make them: pipes,
// sockets and (terminal_linux.cpp) terminals, full or toggled.
#ifndef KORVALT_TESTS_DESCRIPTORS_H
#define KORVALT_TESTS_DESCRIPTORS_H

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace korvalt_test {

// Throws the error of the system call `what`, as errno holds it.
[[noreturn]] void fail_system(const char *what);

// The bytes of a file, or none where it cannot be read.
std::string file_content(const std::string &path);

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
    void reset(int fd = -1);

  private:
    int fd_ = -1;
};

// Every descriptor made here is close-on-exec and above 2, so that it can
// never be mistaken for one of the child's standard streams.  Takes `fd`,
// which the caller has just opened, and fails the test where it is -1.
Fd above_stdio(int fd);

// Two connected ends: what is written to one is read from the other.
struct Pipe {
    Fd read_end;
    Fd write_end;
};

void set_nonblocking(int fd, bool nonblocking);
bool is_nonblocking(int fd);

// Fills a pipe, socket or terminal to the last byte it takes; returns how
// many.
std::size_t fill(const Fd &write_end);

Pipe make_pipe();
// A connected pair of local sockets of `type` (SOCK_STREAM, SOCK_DGRAM).
Pipe socket_pair(int type);
// A datagram socket pair whose write end sends a few KiB at a time at most.
Pipe make_datagram_socket();

// A pseudo-terminal as a pipe: what is written to the terminal's end
// (write_end) is read from the other (read_end), and what is written to the
// other is input on the terminal.  Raw mode, so bytes pass unchanged and
// input is not echoed.  Linux-only (terminal_linux.cpp).
Pipe make_terminal();

// Why no pseudo-terminal can be opened here, or nothing.
std::optional<std::string> terminal_missing();

// Sets and clears O_NONBLOCK on a descriptor's open file, shared with
// korvalt, again and again until stopped.
class Toggler {
  public:
    explicit Toggler(const Fd &shared);
    Toggler(const Toggler &) = delete;
    Toggler &operator=(const Toggler &) = delete;
    ~Toggler() { stop(); }

    // Stops toggling and lets go of the descriptor, so the pipe can end.
    void stop();

  private:
    Fd fd_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace korvalt_test

#endif
