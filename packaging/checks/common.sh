# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by each check script: moves to the top of the tree and gives the
# script a scratch folder, step, fail and finish, the shared checks, and
# release_build.  A failed check is counted, and the script goes on to the
# next one; finish exits non-zero if any failed.
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
check_name=$(realpath --relative-to="$top" "$0")
cd "$top" || exit
. packaging/checks/require.sh
. packaging/checks/hardening.sh
. packaging/checks/lint.sh
. tests/behaviour.sh

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Each step's heading gives the time of day, so that a log shows how long
# each step took.
step() { printf '\n== %s (%s)\n' "$*" "$(date +%T)"; }
failures=0
fail() {
    echo "$check_name: $*" >&2
    failures=$((failures + 1))
}
finish() {
    if ((failures)); then
        step "$check_name: $failures check(s) failed"
        exit 1
    fi
    step "$check_name: all checks passed"
}

# release_build configures and builds the release preset's korvalt, and sets
# version and static_pie (true or false).
# shellcheck disable=SC2034 # the scripts that source this file read them
release_build() {
    cmake --preset release >/dev/null
    cmake --build --preset release --target korvalt
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/release/CMakeCache.txt)
    static_pie=false
    ! static_pie build/release || static_pie=true
}

# choose_builder picks the ordinary user that packages are built as, as
# packagers build them: the user who runs the check or, for root, the user
# that KORVALT_BUILD_USER names, or under CI one made for it.
# as_builder DIR COMMAND... then runs COMMAND in DIR as that user, and DIR
# becomes theirs.
choose_builder() {
    builder=${KORVALT_BUILD_USER:-}
    if [ "$(id -u)" != 0 ]; then
        builder=
    elif [ -z "$builder" ] && [ "${CI:-}" = true ]; then
        builder="korvalt-builder"
        # Another check, run beside this one, may make the user first.
        id "$builder" >/dev/null 2>&1 || useradd --create-home "$builder" || id "$builder" >/dev/null
    elif [ -z "$builder" ]; then
        echo "$check_name: packages are built as an ordinary user: run this as one," \
            "or name one in KORVALT_BUILD_USER" >&2
        exit 1
    fi
}
as_builder() {
    local dir=$1
    shift
    if [ -z "$builder" ]; then
        (cd "$dir" && "$@")
        return
    fi
    chmod a+rx "$scratch"
    chown -R "$builder:" "$dir"
    (cd "$dir" && runuser -u "$builder" -- "$@")
}

# rpmbuild_options FOLDER sets rpmbuild_options, what rpmbuild needs here
# besides the command line that korvalt.spec names.  Debian's rpm database is
# empty: --nodeps.  Debian's rpm runs brp-compress, which needs bash, under
# its /bin/sh, dash, and so compresses nothing; Fedora's /bin/sh is bash, and
# so here it runs under bash, from a macro file in FOLDER.
rpmbuild_options() {
    rpmbuild_options=(--nodeps)
    if [ "$(readlink -f /bin/sh)" != "$(readlink -f /bin/bash)" ]; then
        { echo "%__os_install_post \\"
          rpm --eval '%__os_install_post' | sed -e '/^ *$/d' -e 's|[^ ]*/brp-compress|bash &|' -e 's/$/ \\/'
          echo '%{nil}'; } >"$1/rpm-macros"
        rpmbuild_options+=(--load "$1/rpm-macros")
    fi
}
