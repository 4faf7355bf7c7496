// SPDX-License-Identifier: MIT
#error "<sys/eventfd.h> is Linux-only: the portable tests must not include it"
