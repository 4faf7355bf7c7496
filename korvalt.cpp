// SPDX-License-Identifier: MIT
// korvalt: print a greeting and list the arguments.
//
// Standard output gets "Korvalt ..." and, when there are arguments, an empty
// line and the heading "Arguments:" with no line end.  Standard error gets
// one entry per argument, "N: ARG", run together with no separator.  Exit
// status is 0, or 1 when a write to either stream failed.

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <streambuf>

// An output buffer over a file descriptor that loses nothing to a slow
// reader and never spins on a descriptor that refuses.  The descriptor's
// flags are left alone, since other processes share them.  The first error
// that ends writing is kept for the diagnostic.  While it exists, it is the
// given stream's buffer.
class FdOutput : public std::streambuf {
  public:
    FdOutput(std::ostream &stream, int fd, char *space, std::size_t size)
        : stream_(stream), standard_buffer_(stream.rdbuf(this)), fd_(fd)
    {
        setp(space, space + size);
    }

    // The library flushes std::cout once more at exit, after this buffer is
    // gone: the stream gets its own buffer back first.
    ~FdOutput() override { stream_.rdbuf(standard_buffer_); }

    FdOutput(const FdOutput &) = delete;
    FdOutput &operator=(const FdOutput &) = delete;

    int error() const { return error_; }

  protected:
    int_type overflow(int_type c) override
    {
        if (!write_pending())
            return traits_type::eof();
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        return sputc(traits_type::to_char_type(c));
    }

    int sync() override { return write_pending() ? 0 : -1; }

  private:
    // Writes the buffer out; after an error, drops it and fails from then on.
    bool write_pending()
    {
        if (pptr() == pbase())
            return error_ == 0;
        const char *data = pbase();
        auto size = static_cast<std::size_t>(pptr() - pbase());
        setp(pbase(), epptr());
        while (error_ == 0 && size > 0) {
            const std::size_t piece = std::min(size, largest_write_);
            const ssize_t written = write(fd_, data, piece);
            if (written > 0) {
                data += written;
                size -= static_cast<std::size_t>(written);
                refusals_ = 0;
            } else if (written == 0) {
                error_ = ENOSPC; // a write that takes nothing will never take more
            } else if (errno == EMSGSIZE && piece > 1) {
                // A datagram socket takes a message of a limited size: send
                // smaller ones from now on.
                largest_write_ = piece / 2;
            } else if (would_block(errno)) {
                wait_after_refusal(errno);
            } else if (errno != EINTR) {
                error_ = errno;
            }
        }
        return error_ == 0;
    }

    static bool would_block(int error)
    {
#if EWOULDBLOCK != EAGAIN
        if (error == EWOULDBLOCK)
            return true;
#endif
        return error == EAGAIN;
    }

    // What to do when a write would block depends on what the descriptor
    // is, which no other process can change, not on its O_NONBLOCK flag,
    // which another process may set or clear at any moment.
    //
    // A pipe, FIFO, socket or terminal refuses only while it is full and
    // non-blocking, or at a socket's send timeout.  poll sleeps until it
    // takes more, so nothing is lost whoever toggles the flag meanwhile.
    //
    // On anything else (a file, a device) poll says "ready" at once and
    // cannot wait out a refusal.  A blocking one refuses only when its
    // driver means it: after one more try that is a write error, as the
    // blocking write returned it.  A non-blocking one is tried again.
    //
    // After the first few refusals in a row every retry is preceded by a
    // pause that grows to a cap, also where poll said "ready", so no
    // answer of a descriptor makes korvalt spin.
    void wait_after_refusal(int error)
    {
        // Counted up to a limit, past which the pause stays at its cap.
        refusals_ = std::min(refusals_ + 1, retries_without_pause + 100);
        if (waits_in_poll()) {
            wait_until_writable();
        } else if (!nonblocking()) {
            if (refusals_ > 1)
                error_ = error;
            return;
        }
        if (error_ == 0 && refusals_ > retries_without_pause)
            pause_before_retry();
    }

    bool waits_in_poll()
    {
        if (descriptor_kind_ == Kind::Unknown) {
            struct stat status {};
            const bool pollable =
                fstat(fd_, &status) == 0 && (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode) ||
                                             (S_ISCHR(status.st_mode) && isatty(fd_) == 1));
            descriptor_kind_ = pollable ? Kind::Pollable : Kind::Other;
        }
        return descriptor_kind_ == Kind::Pollable;
    }

    bool nonblocking() const
    {
        const int flags = fcntl(fd_, F_GETFL);
        return flags >= 0 && (flags & O_NONBLOCK) != 0;
    }

    // No timeout: the reader decides when.  POLLERR, POLLHUP and POLLNVAL
    // also end the wait, and the write that follows decides.
    void wait_until_writable()
    {
        pollfd writable = {fd_, POLLOUT, 0};
        int ready = 0;
        while ((ready = poll(&writable, 1, -1)) < 0 && errno == EINTR) {
        }
        if (ready < 0)
            error_ = errno;
    }

    // 1 ms after the first retries, doubling up to 64 ms.
    void pause_before_retry() const
    {
        const int doublings = std::min(refusals_ - retries_without_pause - 1, 6);
        timespec left = {0, (1L << doublings) * 1000000L};
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }

    static constexpr int retries_without_pause = 2;
    enum class Kind { Unknown, Pollable, Other };

    std::ostream &stream_;
    std::streambuf *const standard_buffer_;
    int fd_;
    int error_ = 0;
    int refusals_ = 0; // writes refused in a row
    std::size_t largest_write_ = std::numeric_limits<std::size_t>::max();
    Kind descriptor_kind_ = Kind::Unknown;
};

int main(int argc, char *argv[])
{
    // Standard output is flushed at every line end, so a small buffer will
    // do.  Past 16 KiB, the pages a larger buffer for the listing touches
    // cost more than the writes it saves.
    static char stdout_space[512];
    static char stderr_space[16384];
    FdOutput stdout_buffer(std::cout, STDOUT_FILENO, stdout_space, sizeof stdout_space);
    FdOutput stderr_buffer(std::cerr, STDERR_FILENO, stderr_space, sizeof stderr_space);
    // The listing is written when its buffer fills, not after each insertion
    // (unitbuf), nor after flushing std::cout (tie): standard output is
    // flushed at each line end and after the heading, before any listing.
    std::cerr << std::nounitbuf;
    std::cerr.tie(nullptr);

    std::cout << "Korvalt ..." << std::endl;

    if (argc > 1) {
        std::cout << std::endl << "Arguments:" << std::flush;
        for (int i = 1; i < argc; ++i)
            std::cerr << i << ": " << argv[i];
    }

    // Whatever standard output still holds is written before the status
    // is decided, so nothing can be left behind in its buffer.
    std::cout.flush();
    if (!std::cout) {
        if (argc > 1)
            std::cerr << '\n';
        std::cerr << "korvalt: write error: " << std::strerror(stdout_buffer.error()) << '\n';
    }
    std::cerr.flush();
    return std::cout && std::cerr ? EXIT_SUCCESS : EXIT_FAILURE;
}
