// SPDX-License-Identifier: MIT
// What a test needs that a build root, or a system, may lack.  A test that
// needs it skips, naming what is missing, rather than failing:
//   if (const std::string why = missing({Need::Strace}); !why.empty())
//       GTEST_SKIP() << why;
#ifndef KORVALT_TESTS_NEEDS_H
#define KORVALT_TESTS_NEEDS_H

#include <initializer_list>
#include <string>

namespace korvalt_test {

enum class Need {
    Strace,            // strace, and ptrace, to count korvalt's calls and inject faults
    Terminal,          // a pseudo-terminal
    Seccomp,           // seccomp filters, to refuse writes
    Asleep,            // korvalt can be seen asleep (the proc file system)
    AsleepUnderStrace, // and under strace, as strace's child (its children file)
    DevFull,           // /dev/full, on which every write fails with ENOSPC
    DatagramWaits,     // a write to a full local datagram socket waits (or
                       // EAGAIN), as on Linux, rather than failing (ENOBUFS)
    EmptyArgv          // a program can be started with an empty argument vector
};

// What of `needs` is missing, for the skip message; empty where nothing is.
std::string missing(std::initializer_list<Need> needs);

} // namespace korvalt_test

#endif
