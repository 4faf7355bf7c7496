# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# The Debian packages that each script needs, in the form require takes:
# "command:package" (the command is on PATH), "/path:package" (the file
# exists), ":package" (the package is installed) or build-deps (below).
# This is the one list: each script requires its own entry, and .ci/run all
# of them at once.

# Configuring, building and testing korvalt in full: build-deps, the build
# dependencies of debian/control (with build-essential), which apt-get
# build-dep installs; the release preset adds Ninja, which debian/control
# does not need.  Each entry names only what is not among them.
release="build-deps ninja:ninja-build"

# shellcheck disable=SC2034 # read by require and .ci/run
declare -A needs=(
    [.ci/run]="$release git:git valgrind:valgrind
        clang++:clang :libc++-dev :libc++abi-dev /usr/src/googletest/CMakeLists.txt:googletest
        /usr/include/benchmark/benchmark.h:libbenchmark-dev"
    [.ci/style]="$release git:git shellcheck:shellcheck clang-format:clang-format clang-tidy:clang-tidy
        /usr/include/benchmark/benchmark.h:libbenchmark-dev"
    [packaging/checks/debian-releases]="$release git:git mmdebstrap:mmdebstrap
        /usr/share/keyrings/debian-archive-keyring.gpg:debian-archive-keyring
        autopkgtest:autopkgtest sbuild:sbuild newuidmap:uidmap systemd-nspawn:systemd-container"
    [cross/check]="$release readelf:binutils /usr/bin/python3:python3 unshare:util-linux
        aarch64-linux-gnu-g++:g++-aarch64-linux-gnu s390x-linux-gnu-g++:g++-s390x-linux-gnu
        arm-linux-gnueabihf-g++:g++-arm-linux-gnueabihf
        qemu-aarch64:qemu-user /usr/src/googletest/CMakeLists.txt:googletest"
    [packaging/checks/build]="$release readelf:binutils /usr/bin/python3:python3"
    [packaging/checks/deb]="$release readelf:binutils /usr/bin/python3:python3 :python3-debian
        gzip:gzip man:man-db git:git dpkg-buildpackage:dpkg-dev lintian:lintian blhc:blhc
        hardening-check:devscripts dch:devscripts"
    [packaging/checks/rpm]="$release readelf:binutils git:git rpmbuild:rpm rpmspec:rpm eu-strip:elfutils
        file:file rpmlint:rpmlint rpm2cpio:rpm2cpio cpio:cpio hardening-check:devscripts faketime:faketime"
    [packaging/checks/source-release]="$release git:git gzip:gzip tar:tar"
    [packaging/checks/reproducible]="$release git:git gzip:gzip tar:tar dpkg-buildpackage:dpkg-dev
        reprotest:reprotest faketime:faketime"
)
