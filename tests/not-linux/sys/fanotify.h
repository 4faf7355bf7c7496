// SPDX-License-Identifier: MIT
#error "<sys/fanotify.h> is Linux-only: the portable tests must not include it"
