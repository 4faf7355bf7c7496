// SPDX-License-Identifier: MIT
// korvalt: print a greeting and list the arguments.
//
// Standard output gets "Korvalt ..." and, when there are arguments, an empty
// line and the heading "Arguments:" with no line end.  Standard error gets
// one entry per argument, "N: ARG", run together with no separator.  Exit
// status is 0, or 1 when a write to either stream, or its close, failed.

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

// The write policy tests EAGAIN alone, so a system that gives a refused
// write two numbers stops the build here.
static_assert(EWOULDBLOCK == EAGAIN, "a refused write has one error number");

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
    // gone: the stream gets its own buffer back first, which holds nothing,
    // so that flush writes and reports nothing on the closed descriptor.
    ~FdOutput() override { stream_.rdbuf(standard_buffer_); }

    FdOutput(const FdOutput &) = delete;
    FdOutput &operator=(const FdOutput &) = delete;

    int error() const { return error_; }

    // Writes out what is left and closes the descriptor; whether every byte
    // arrived.  Some file systems (NFS, some FUSE ones, some under quotas)
    // report a lost write only here.  EBADF is no error on a stream that
    // never took a byte: it was closed before korvalt started.  On a stream
    // that took bytes it is an error, since where they went is unknown.  A
    // stream that has failed already keeps its first error.  Any other
    // error counts, EINTR too: Linux has released the descriptor by then,
    // and whether the data arrived is unknown.
    bool close()
    {
        write_out();
        if (::close(fd_) != 0 && error_ == 0 && (wrote_ || errno != EBADF))
            error_ = errno;
        return error_ == 0;
    }

  protected:
    int_type overflow(int_type c) override
    {
        if (!write_out())
            return traits_type::eof();
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        return sputc(traits_type::to_char_type(c));
    }

    int sync() override { return write_out() ? 0 : -1; }

  private:
    // Empties the buffer into the descriptor.
    bool write_out()
    {
        const char *data = pbase();
        const auto size = static_cast<std::size_t>(pptr() - pbase());
        setp(pbase(), epptr());
        return write_all(data, size);
    }

    // The write policy.  Writes SIZE bytes from DATA, whatever the
    // descriptor answers, or keeps the first error that ends writing; then
    // the rest, and all that follows, is dropped.
    bool write_all(const char *data, std::size_t size)
    {
        while (error_ == 0 && size > 0) {
            const std::size_t piece = std::min(size, largest_write_);
            const ssize_t written = write(fd_, data, piece);
            const int error = written < 0 ? errno : 0;
            if (written > 0) {
                // All or part of the piece: the rest follows.
                data += written;
                size -= static_cast<std::size_t>(written);
                wrote_ = true;
                refusals_ = 0;
            } else if (written == 0) {
                // A write that takes nothing will never take more.
                error_ = ENOSPC;
            } else if (error == EINTR) {
                // A signal came before anything was written: write again.
            } else if (error == EAGAIN) {
                // Refused.  Whether korvalt waits in poll depends on what
                // the descriptor is, which no other process can change, not
                // on its O_NONBLOCK flag, which another process may set or
                // clear at any time.  Only where poll cannot wait (a file,
                // a device) does the flag decide: an error, or pauses.
                // Counted up to a limit beyond the pause's cap, so that the
                // count, and the shift that doubles the pause, cannot
                // overflow.
                refusals_ = std::min(refusals_ + 1, unpaused_refusals + 16);
                if (waits_in_poll()) {
                    // A pipe, FIFO, socket or terminal refuses only while it
                    // is full and non-blocking, or at a socket's send
                    // timeout: poll sleeps until it takes more, so nothing
                    // is lost whoever toggles the flag meanwhile.
                    error_ = wait_until_writable();
                } else if (!nonblocking() && refusals_ > 1) {
                    // On anything else (a file, a device) poll says "ready"
                    // at once and cannot wait out a refusal.  A blocking one
                    // refuses only when its driver means it: after one more
                    // try, that is a write error, as the write returned it.
                    error_ = error;
                }
                // A non-blocking one is tried again.  The first 2 refusals
                // in a row are retried at once; from the third on, every
                // retry waits for a pause, 1 ms doubling to 64 ms, also
                // where poll said "ready", so that no answer of a
                // descriptor makes korvalt spin.
                if (error_ == 0 && refusals_ > unpaused_refusals)
                    pause_ms(std::min(1 << (refusals_ - unpaused_refusals - 1), longest_pause_ms));
            } else if (error == EMSGSIZE && piece > 1) {
                // A datagram socket refuses a message larger than it takes:
                // the pieces are halved from now on, down to 1 byte.
                largest_write_ = piece / 2;
            } else {
                // Any other error ends writing, EMSGSIZE at 1 byte too.
                error_ = error;
            }
        }
        return error_ == 0;
    }

    // Whether a refused write waits in poll; fstat and isatty are asked
    // once, at the first refusal.
    bool waits_in_poll()
    {
        if (kind_ == Kind::Unknown) {
            struct stat status {};
            const bool pollable =
                fstat(fd_, &status) == 0 && (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode) ||
                                             (S_ISCHR(status.st_mode) && isatty(fd_) == 1));
            kind_ = pollable ? Kind::Pollable : Kind::Other;
        }
        return kind_ == Kind::Pollable;
    }

    bool nonblocking() const
    {
        const int flags = fcntl(fd_, F_GETFL);
        return flags >= 0 && (flags & O_NONBLOCK) != 0;
    }

    // Sleeps until the descriptor takes more, with no timeout: the reader
    // decides when.  POLLERR, POLLHUP and POLLNVAL also end the wait, and
    // the next write decides.  Returns poll's own error, or 0.
    int wait_until_writable() const
    {
        pollfd writable = {fd_, POLLOUT, 0};
        while (poll(&writable, 1, -1) < 0) {
            if (errno != EINTR)
                return errno;
        }
        return 0;
    }

    static void pause_ms(int milliseconds)
    {
        timespec left = {0, milliseconds * 1000000L};
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }

    static constexpr int unpaused_refusals = 2;
    static constexpr int longest_pause_ms = 64;
    enum class Kind { Unknown, Pollable, Other };

    std::ostream &stream_;
    std::streambuf *const standard_buffer_;
    int fd_;
    int error_ = 0;
    bool wrote_ = false; // a write took at least one byte
    int refusals_ = 0;   // writes refused in a row
    std::size_t largest_write_ = std::numeric_limits<std::size_t>::max();
    Kind kind_ = Kind::Unknown;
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

    // Standard output holds nothing here: it was flushed after the greeting
    // or the heading.  The listing is written out before standard output is
    // closed, so that a reader who takes standard output's end of file for
    // korvalt's end finds it whole.  Both streams are closed before the
    // status is decided: standard output first, so that its failure still
    // reaches standard error.
    std::cerr.flush();
    const bool stdout_ok = stdout_buffer.close();
    if (!stdout_ok) {
        if (argc > 1)
            std::cerr << '\n';
        std::cerr << "korvalt: write error: " << std::strerror(stdout_buffer.error()) << '\n';
    }
    const bool stderr_ok = stderr_buffer.close();
    return stdout_ok && stderr_ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
