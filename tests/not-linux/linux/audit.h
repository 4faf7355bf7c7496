// SPDX-License-Identifier: MIT
#error "<linux/audit.h> is Linux-only: the portable tests must not include it"
