# SPDX-License-Identifier: MIT
# 32-bit Arm, hard-float (Debian's armhf), with g++-arm-linux-gnueabihf and qemu-arm.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(korvalt_triplet arm-linux-gnueabihf)
include("${CMAKE_CURRENT_LIST_DIR}/debian.cmake")
