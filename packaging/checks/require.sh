# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by the check scripts: require NAME [SCRIPT...] makes sure that the
# Debian packages that each SCRIPT needs, or NAME alone when none is named,
# are installed: their entries in needs.sh.  Under CI=true as root what is
# missing is installed, in one step; otherwise NAME names the whole set to
# install and the script stops.
. "$(dirname "${BASH_SOURCE[0]}")/needs.sh"

require() {
    local name=$1 script need thing package words
    local -A missing=()
    shift
    (($#)) || set -- "$name"
    for script in "$@"; do
        [ -n "${needs[$script]:-}" ] || { echo "$name: needs.sh has no entry for $script" >&2; exit 2; }
        read -r -d '' -a words <<<"${needs[$script]}" || true
        for need in "${words[@]}"; do
            thing=${need%%:*} package=${need#*:}
            case $thing in
                "") [ "$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null)" = installed ] ;;
                /*) [ -e "$thing" ] ;;
                *) command -v "$thing" >/dev/null 2>&1 ;;
            esac || missing[$package]=1
        done
    done
    ((${#missing[@]})) || return 0
    local packages
    mapfile -t packages < <(printf '%s\n' "${!missing[@]}" | sort)
    echo "$name: missing Debian packages: ${packages[*]}" >&2
    if [ "${CI:-}" = true ] && [ "$(id -u)" = 0 ]; then
        apt-get update -q && apt-get install -y -q --no-install-recommends "${packages[@]}"
    else
        echo "$name: install them with: apt-get install --no-install-recommends ${packages[*]}" >&2
        exit 1
    fi
}
