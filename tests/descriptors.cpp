// SPDX-License-Identifier: MIT
#include "descriptors.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <system_error>

namespace korvalt_test {

void fail_system(const char *what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

std::string file_content(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

void Fd::reset(int fd)
{
    if (fd_ >= 0)
        close(fd_);
    fd_ = fd;
}

Fd above_stdio(int fd)
{
    if (fd < 0)
        fail_system("open");
    Fd owned(fd);
    if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0)
        fail_system("fcntl");
    if (fd > 2)
        return owned;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (moved < 0)
        fail_system("fcntl");
    return Fd(moved);
}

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

// A terminal passes what it holds on to its reader's side in the
// background, which makes room again, so it is filled until three passes
// in a row, after pauses of 10, 20 and 40 ms, add nothing: on a loaded
// machine the kernel may pass the bytes on late, and a terminal with room
// when korvalt starts would not stall it.
std::size_t fill(const Fd &write_end)
{
    set_nonblocking(write_end.get(), true);
    const std::string filler(4096, '.');
    std::size_t filled = 0;
    int passes_adding_nothing = 0;
    for (;;) {
        const std::size_t before = filled;
        for (std::size_t chunk = filler.size(); chunk > 0; chunk /= 2) {
            ssize_t written = 0;
            while ((written = write(write_end.get(), filler.data(), chunk)) > 0)
                filled += static_cast<std::size_t>(written);
            if (errno != EAGAIN)
                fail_system("write");
        }
        passes_adding_nothing = filled == before ? passes_adding_nothing + 1 : 0;
        if (passes_adding_nothing == 3)
            return filled;
        std::this_thread::sleep_for(std::chrono::milliseconds(10 << passes_adding_nothing));
    }
}

// pipe and socketpair, then FD_CLOEXEC (in above_stdio), rather than pipe2
// and SOCK_CLOEXEC, which not every system has.  Only the main thread
// starts processes, so no child can inherit an end in between.
Pipe make_pipe()
{
    std::array<int, 2> ends{};
    if (pipe(ends.data()) != 0)
        fail_system("pipe");
    Fd read_end = above_stdio(ends[0]);
    return {std::move(read_end), above_stdio(ends[1])};
}

Pipe socket_pair(int type)
{
    std::array<int, 2> ends{};
    if (socketpair(AF_UNIX, type, 0, ends.data()) != 0)
        fail_system("socketpair");
    Fd read_end = above_stdio(ends[0]);
    return {std::move(read_end), above_stdio(ends[1])};
}

// Linux doubles the 4 KiB asked for: korvalt's end sends at most 8 KiB at
// a time, so a larger write is refused with EMSGSIZE.
Pipe make_datagram_socket()
{
    Pipe sockets = socket_pair(SOCK_DGRAM);
    const int send_buffer = 4096;
    if (setsockopt(sockets.write_end.get(), SOL_SOCKET, SO_SNDBUF, &send_buffer,
                   sizeof send_buffer) != 0)
        fail_system("setsockopt");
    return sockets;
}

Toggler::Toggler(const Fd &shared)
    : fd_(above_stdio(fcntl(shared.get(), F_DUPFD_CLOEXEC, 3))), thread_([this] {
          for (bool on = true; !stop_; on = !on) {
              set_nonblocking(fd_.get(), on);
              std::this_thread::yield();
          }
      })
{
}

void Toggler::stop()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    fd_.reset();
}

} // namespace korvalt_test
