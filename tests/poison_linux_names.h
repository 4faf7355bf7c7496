// SPDX-License-Identifier: MIT
// Included before anything else in every source of the portable tests when
// they are built on Linux (KORVALT_LINUX_TESTS=OFF).  g++ defines
// _GNU_SOURCE, which libstdc++ needs, so glibc declares its Linux and GNU
// names beside the POSIX ones.  Here the headers that the tests use come
// first, and then those names are made unusable: a portable file that uses
// one fails to build on Linux, rather than later on another system.  The
// Linux-only headers themselves are refused when CMake configures the
// tests: it reads every portable file's #include lines (CMakeLists.txt).
#ifndef KORVALT_TESTS_POISON_LINUX_NAMES_H
#define KORVALT_TESTS_POISON_LINUX_NAMES_H

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

// The C++ library and GoogleTest, whose own names (std::list::splice)
// must stay usable.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <forward_list>
#include <fstream>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

// From C++20 on, libstdc++'s waits (<atomic>'s wait and notify, and what
// is built on them) call syscall(SYS_futex) in its headers: they are
// included before that name is poisoned.
#if __cplusplus > 201703L
#include <barrier>
#include <latch>
#include <semaphore>
#include <stop_token>
#endif

// Macros are undefined first: poisoning one that is defined would warn.
#undef SOCK_CLOEXEC
#undef SOCK_NONBLOCK
#undef F_SETPIPE_SZ
#undef F_GETPIPE_SZ
#undef O_PATH
#undef O_TMPFILE
#undef O_DIRECT
#undef O_NOATIME
#undef TEMP_FAILURE_RETRY

#pragma GCC poison SOCK_CLOEXEC SOCK_NONBLOCK F_SETPIPE_SZ F_GETPIPE_SZ
#pragma GCC poison O_PATH O_TMPFILE O_DIRECT O_NOATIME TEMP_FAILURE_RETRY
#pragma GCC poison pipe2 dup3 accept4 ppoll syscall prctl
#pragma GCC poison openpty forkpty login_tty cfmakeraw cfsetspeed
#pragma GCC poison memfd_create splice tee vmsplice sendfile copy_file_range
#pragma GCC poison clone unshare setns sched_getcpu gettid tgkill
#pragma GCC poison get_current_dir_name canonicalize_file_name execvpe euidaccess eaccess
#pragma GCC poison program_invocation_name program_invocation_short_name
#pragma GCC poison strchrnul mempcpy rawmemchr memrchr
#pragma GCC poison getauxval sysinfo statfs fstatfs fallocate syncfs

#endif
