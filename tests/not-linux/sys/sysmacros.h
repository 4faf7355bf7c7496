// SPDX-License-Identifier: MIT
#error "<sys/sysmacros.h> is Linux-only: the portable tests must not include it"
