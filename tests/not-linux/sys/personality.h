// SPDX-License-Identifier: MIT
#error "<sys/personality.h> is Linux-only: the portable tests must not include it"
