# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by the packaging checks and cross/check: the distributions' linters on
# korvalt's packages, with korvalt's settings.

# lintian_findings DEB prints every tag lintian --pedantic gives DEB, the
# overridden ones included, without lintian's notes (the overrides'
# comments among them) and its warning that it runs as root.
lintian_findings() {
    lintian --pedantic -I -E --show-overrides "$1" 2>&1 |
        grep -v -e '^N: ' -e '^running with root privileges is not recommended!$' || true
}

# check_rpmlint RPM: rpmlint finds nothing on RPM, with
# packaging/korvalt.rpmlintrc's filters, each of which must match.
check_rpmlint() {
    local report
    report=$(rpmlint -c packaging/rpmlint.toml -r packaging/korvalt.rpmlintrc "$1" 2>&1) || true
    printf '%s\n' "$report"
    grep -q ' 0 errors, 0 warnings,' <<<"$report" || fail "rpmlint reports findings on $1"
}
