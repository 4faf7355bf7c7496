# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by the check scripts: require NAME [SCRIPT...] makes sure that the
# Debian packages that each SCRIPT needs, or NAME alone when none is named,
# are installed: their entries in needs.sh.  The word build-deps there
# stands for debian/control's build dependencies, which apt-get build-dep
# installs.  Under CI=true as root what is missing is installed; otherwise
# NAME names the commands that install it and the script stops.
. "$(dirname "${BASH_SOURCE[0]}")/needs.sh"
# The top of the tree, where debian/control is.
require_top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

require() {
    local name=$1 script need thing package words build_deps=false
    local -A missing=()
    shift
    (($#)) || set -- "$name"
    for script in "$@"; do
        [ -n "${needs[$script]:-}" ] || { echo "$name: needs.sh has no entry for $script" >&2; exit 2; }
        read -r -d '' -a words <<<"${needs[$script]}" || true
        for need in "${words[@]}"; do
            if [ "$need" = build-deps ]; then
                # dpkg-checkbuilddeps leaves out build-essential, which apt-get build-dep installs.
                [ "$(dpkg-query -W -f='${db:Status-Status}' build-essential 2>/dev/null)" = installed ] &&
                    command -v dpkg-checkbuilddeps >/dev/null 2>&1 &&
                    (cd "$require_top" && dpkg-checkbuilddeps) || build_deps=true
                continue
            fi
            thing=${need%%:*} package=${need#*:}
            case $thing in
                "") [ "$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null)" = installed ] ;;
                /*) [ -e "$thing" ] ;;
                *) command -v "$thing" >/dev/null 2>&1 ;;
            esac || missing[$package]=1
        done
    done
    $build_deps || ((${#missing[@]})) || return 0
    local packages=() install=""
    ((${#missing[@]} == 0)) || mapfile -t packages < <(printf '%s\n' "${!missing[@]}" | sort)
    if $build_deps; then
        echo "$name: missing build dependencies of debian/control" >&2
        install="apt-get build-dep --no-install-recommends ./"
    fi
    if ((${#packages[@]})); then
        echo "$name: missing Debian packages: ${packages[*]}" >&2
        install+="${install:+ && }apt-get install --no-install-recommends ${packages[*]}"
    fi
    if [ "${CI:-}" = true ] && [ "$(id -u)" = 0 ]; then
        apt-get update -q
        ! $build_deps || apt-get build-dep -y -q --no-install-recommends "$require_top/"
        ((${#packages[@]} == 0)) || apt-get install -y -q --no-install-recommends "${packages[@]}"
    else
        echo "$name: install them, from the top of the tree, with: $install" >&2
        exit 1
    fi
}
