// SPDX-License-Identifier: MIT
#error "<linux/seccomp.h> is Linux-only: the portable tests must not include it"
