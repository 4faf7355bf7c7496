// SPDX-License-Identifier: MIT
#error "<sys/timerfd.h> is Linux-only: the portable tests must not include it"
