#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into a temporary prefix ("install"), or builds the Debian
# package and unpacks it ("package"); then checks what was placed and runs
# both programs from there.
# Usage: install_test.sh install|package BUILD_DIR EXPECTED_REPORT
# EMULATOR, when set, is the command that runs the build's programs.
set -euo pipefail
mode=$1 build=$2 report=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

files=$'bin/struct\nbin/tavrin\nshare/man/man1/struct.1.gz\nshare/man/man1/tavrin.1.gz'
case $mode in
install)
    cmake --install "$build" --prefix "$tmp/root" >/dev/null
    root=$tmp/root
    ;;
package)
    (cd "$build" && cpack -G DEB -B "$tmp/out") >/dev/null
    debs=("$tmp"/out/*.deb)
    [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one package, got: ${debs[*]}"
    deb=${debs[0]}
    for field in Package Version Maintainer Section Priority Architecture Description Depends; do
        [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "no $field in the control file"
    done
    [ "$(dpkg-deb -f "$deb" Package)" = tavrin-struct ] || fail "package name"
    depends=$(dpkg-deb -f "$deb" Depends)
    [[ $depends == *libc6* ]] || fail "Depends lacks the C library: $depends"
    [[ $depends != *asan* && $depends != *ubsan* ]] || fail "Depends names a sanitizer run-time: $depends"
    listed=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\.\/usr\//, "", $NF); print $NF }' | sort)
    [ "$listed" = "$files" ] || fail "package holds:"$'\n'"$listed"
    dpkg-deb -x "$deb" "$tmp/root"
    root=$tmp/root/usr
    ;;
*)
    fail "unknown mode $mode"
    ;;
esac

placed=$(cd "$root" && find . -type f | sed 's|^\./||' | sort)
[ "$placed" = "$files" ] || fail "placed:"$'\n'"$placed"
for page in struct tavrin; do
    gzip -t "$root/share/man/man1/$page.1.gz" || fail "$page.1.gz is not gzip data"
done

${EMULATOR:-} "$root/bin/struct" >"$tmp/out.txt" 2>"$tmp/err.txt" || fail "struct exited $?"
cmp "$tmp/out.txt" "$report" || fail "struct printed another report"
[ ! -s "$tmp/err.txt" ] || fail "struct wrote on standard error"
${EMULATOR:-} "$root/bin/tavrin" abcd xy >"$tmp/out.txt" 2>"$tmp/err.txt" || fail "tavrin exited $?"
[ "$(cat "$tmp/out.txt")" = "merge string: axbycd" ] || fail "tavrin printed $(cat "$tmp/out.txt")"
[ ! -s "$tmp/err.txt" ] || fail "tavrin wrote on standard error: $(cat "$tmp/err.txt")"
echo "ok: $mode"
