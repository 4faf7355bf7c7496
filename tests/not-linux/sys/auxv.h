// SPDX-License-Identifier: MIT
#error "<sys/auxv.h> is Linux-only: the portable tests must not include it"
