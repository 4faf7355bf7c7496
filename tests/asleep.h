// SPDX-License-Identifier: MIT
// Seeing korvalt asleep, so that a stalled stream is read only once
// korvalt has had to wait for it, however loaded the machine is.  Linux-only
// (asleep_linux.cpp): it reads the proc file system.
#ifndef KORVALT_TESTS_ASLEEP_H
#define KORVALT_TESTS_ASLEEP_H

#include <sys/types.h>

#include <optional>
#include <string>

namespace korvalt_test {

// Returns once korvalt, started as process `pid` or, under strace, as one
// of its children, is seen waiting (true), or has ended or been killed
// (false).  A korvalt that never waits keeps it waiting until the watchdog
// kills the run.
bool wait_until_waiting(pid_t pid, bool traced);

// Why korvalt cannot be seen asleep here, or nothing.
std::optional<std::string> asleep_missing();

// Why korvalt cannot be seen asleep under strace here, as strace's child,
// or nothing.
std::optional<std::string> asleep_under_strace_missing();

} // namespace korvalt_test

#endif
