// SPDX-License-Identifier: MIT
#error "<sys/fsuid.h> is Linux-only: the portable tests must not include it"
