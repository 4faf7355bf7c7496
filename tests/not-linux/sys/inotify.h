// SPDX-License-Identifier: MIT
#error "<sys/inotify.h> is Linux-only: the portable tests must not include it"
