// SPDX-License-Identifier: MIT
#error "<pty.h> is Linux-only: the portable tests must not include it"
