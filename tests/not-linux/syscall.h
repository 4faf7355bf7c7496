// SPDX-License-Identifier: MIT
#error "<syscall.h> is Linux-only: the portable tests must not include it"
