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

# debian_release prints the Debian release this runs on, by codename:
# bookworm, trixie, or sid for unstable, whose os-release names testing.
debian_release() {
    if [[ $(cat /etc/debian_version) == */sid ]]; then
        echo sid
    else
        (. /etc/os-release && echo "$VERSION_CODENAME")
    fi
}

# lintian_accepted RELEASE sets accepted to the findings that
# packaging/lintian-findings accepts on RELEASE: each a tag, or a tag and
# the start of its context.  A line of the file that is not three fields
# (releases, finding, reason) separated by tabs fails the check.
lintian_accepted() {
    local release=$1 releases finding reason extra line=0
    accepted=()
    while IFS=$'\t' read -r releases finding reason extra; do
        line=$((line + 1))
        [[ -z $releases || $releases == "#"* ]] && continue
        if [ -z "$finding" ] || [ -z "$reason" ] || [ -n "$extra" ] ||
            ! [[ $releases =~ ^(all|(bookworm|trixie|sid)(,(bookworm|trixie|sid))*)$ ]]; then
            fail "packaging/lintian-findings, line $line: not RELEASES<tab>FINDING<tab>REASON"
            continue
        fi
        if [[ $releases == all || ",$releases," == *",$release,"* ]]; then
            accepted+=("$finding")
        fi
    done <packaging/lintian-findings
}

# check_lintian FILE: lintian reports no error or warning on FILE, and every
# other finding, overridden ones too, is one that packaging/lintian-findings
# accepts on this release.
check_lintian() {
    local findings finding severity tag entry release accepted
    release=$(debian_release)
    findings=$(lintian_findings "$1") || fail "lintian itself fails on $1"
    printf '%s\n' "$findings"
    lintian_accepted "$release"
    ((${#accepted[@]})) || fail "packaging/lintian-findings accepts no finding on $release"
    while IFS= read -r finding; do
        [ -n "$finding" ] || continue
        # "P: korvalt source: tag context": the severity, then the tag and its context.
        [[ $finding =~ ^([A-Z]):\ [^:]+:\ (.*)$ ]] || { fail "lintian says: $finding"; continue; }
        severity=${BASH_REMATCH[1]} tag=${BASH_REMATCH[2]}
        case $severity in
            E | W) fail "lintian reports an error or a warning: $finding"; continue ;;
        esac
        for entry in "${accepted[@]}"; do
            [[ $tag == "$entry" || $tag == "$entry "* ]] && continue 2
        done
        fail "lintian reports what packaging/lintian-findings does not accept on $release: $finding"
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
