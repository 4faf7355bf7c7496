// SPDX-License-Identifier: MIT
#error "<sys/klog.h> is Linux-only: the portable tests must not include it"
