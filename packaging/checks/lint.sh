# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by the packaging checks and cross/check: the distributions' linters on
# korvalt's packages, with korvalt's settings.

# lintian_findings FILE prints every tag lintian --pedantic gives FILE (a
# .changes, .dsc or .deb), the overridden ones included, without lintian's
# notes (the overrides' comments among them) and its warning that it runs
# as root.
# lintian exits 1 where it finds an error; with any other non-zero status
# lintian itself failed, and so does this.
lintian_findings() {
    local output status=0
    output=$(lintian --pedantic -I -E --show-overrides "$1" 2>&1) || status=$?
    grep -v -e '^N: ' -e '^running with root privileges is not recommended!$' <<<"$output" || true
    ((status <= 1))
}

# lintian_listed prints the findings that packaging/README.md lists, with
# their reasons, under "### What lintian reports": the one list.  Each is
# a tag, or a tag and the start of its context, in backquotes at the start
# of an item.
lintian_listed() {
    # shellcheck disable=SC2016 # the backquotes are Markdown's, matched by sed
    sed -n '/^### What lintian reports$/,/^#/p' packaging/README.md | sed -n 's/^- `\([^`]*\)`.*/\1/p'
}

# check_lintian FILE: lintian reports no error or warning on FILE, and every
# other finding, overridden ones too, is listed in packaging/README.md.
check_lintian() {
    local findings finding severity tag entry listed=()
    findings=$(lintian_findings "$1") || fail "lintian itself fails on $1"
    printf '%s\n' "$findings"
    mapfile -t listed < <(lintian_listed)
    ((${#listed[@]})) || fail "packaging/README.md lists no lintian findings"
    while IFS= read -r finding; do
        [ -n "$finding" ] || continue
        # "P: korvalt source: tag context": the severity, then the tag and its context.
        [[ $finding =~ ^([A-Z]):\ [^:]+:\ (.*)$ ]] || { fail "lintian says: $finding"; continue; }
        severity=${BASH_REMATCH[1]} tag=${BASH_REMATCH[2]}
        case $severity in
            E | W) fail "lintian reports an error or a warning: $finding"; continue ;;
        esac
        for entry in "${listed[@]}"; do
            [[ $tag == "$entry" || $tag == "$entry "* ]] && continue 2
        done
        fail "lintian reports what packaging/README.md does not list: $finding"
    done <<<"$findings"
}

# check_rpmlint RPM: rpmlint finds nothing on RPM, with
# packaging/korvalt.rpmlintrc's filters, each of which must match.
check_rpmlint() {
    local report
    report=$(rpmlint -c packaging/rpmlint.toml -r packaging/korvalt.rpmlintrc "$1" 2>&1) || true
    printf '%s\n' "$report"
    grep -q ' 0 errors, 0 warnings,' <<<"$report" || fail "rpmlint reports findings on $1"
}
