// SPDX-License-Identifier: MIT
// Starting korvalt with an exact argument vector and streams, and
// collecting what it wrote and how it ended.
#ifndef KORVALT_TESTS_CHILD_H
#define KORVALT_TESTS_CHILD_H

#include <sys/resource.h>

#include <optional>
#include <string>
#include <vector>

#include "seccomp.h"
#include "strace_log.h"

namespace korvalt_test {

// In a cross build, the emulator that runs korvalt, with its own
// arguments: each run starts it, rather than korvalt itself, so that the
// tests need no binfmt_misc handler.  Empty in a native build.
const std::vector<std::string> &emulator();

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
    // Typed on a stalled terminal once korvalt is seen waiting: the run
    // goes on, and the stream is read, once the input has reached korvalt's
    // terminal and korvalt is seen waiting again.
    std::string typed{};
};

struct Outcome {
    std::string out; // what korvalt wrote, without a stalled stream's filler
    std::string err;
    int status = 0; // as waitpid reports it
    // A stalled or abandoned stream's O_NONBLOCK was as the test set it,
    // while korvalt waited.
    bool kept_mode = true;
    // Where the reader typed: korvalt was seen waiting again once the
    // input had reached its terminal, rather than ending or being killed.
    bool waited_after_typing = false;
    std::string trace; // strace's log of the traced calls
};

// Starts korvalt as described, collects what it writes and how it ended.
// A watchdog kills a run that goes on for 30 s, so that a korvalt that
// loops for ever fails rather than hangs.
Outcome run_korvalt(const Child &child);

std::string exited(int code);
std::string killed_by(int signal);
// How a wait status ended: "exit status 1", "killed by signal 13 (...)".
std::string how_it_ended(int status);

} // namespace korvalt_test

#endif
