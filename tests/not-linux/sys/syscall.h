// SPDX-License-Identifier: MIT
#error "<sys/syscall.h> is Linux-only: the portable tests must not include it"
