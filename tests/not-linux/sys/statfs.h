// SPDX-License-Identifier: MIT
#error "<sys/statfs.h> is Linux-only: the portable tests must not include it"
