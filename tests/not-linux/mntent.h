// SPDX-License-Identifier: MIT
#error "<mntent.h> is Linux-only: the portable tests must not include it"
