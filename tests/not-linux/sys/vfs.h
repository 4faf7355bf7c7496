// SPDX-License-Identifier: MIT
#error "<sys/vfs.h> is Linux-only: the portable tests must not include it"
