// SPDX-License-Identifier: MIT
#error "<sys/prctl.h> is Linux-only: the portable tests must not include it"
