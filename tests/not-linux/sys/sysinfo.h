// SPDX-License-Identifier: MIT
#error "<sys/sysinfo.h> is Linux-only: the portable tests must not include it"
