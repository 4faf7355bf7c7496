// SPDX-License-Identifier: MIT
#error "<linux/filter.h> is Linux-only: the portable tests must not include it"
