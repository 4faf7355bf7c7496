// SPDX-License-Identifier: MIT
#error "<sys/sendfile.h> is Linux-only: the portable tests must not include it"
