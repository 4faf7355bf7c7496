// SPDX-License-Identifier: MIT
#error "<sys/signalfd.h> is Linux-only: the portable tests must not include it"
