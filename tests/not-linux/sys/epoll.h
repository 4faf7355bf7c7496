// SPDX-License-Identifier: MIT
#error "<sys/epoll.h> is Linux-only: the portable tests must not include it"
