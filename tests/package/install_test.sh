#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into a temporary prefix ("install"), or unpacks the
# Debian package made of it into PACKAGE_DIR ("package"); then checks what
# was placed and runs both programs from there.
# Usage: install_test.sh install|package BUILD_DIR EXPECTED_REPORT VERSION [PACKAGE_DIR]
# EMULATOR, when set, runs the build's programs; CMAKE is the build's, and
# TARGET_ARCH the Debian name of the architecture it is for.
set -euo pipefail
mode=$1 build=$2 report=$3 version=$4 cmake=${CMAKE:?}
run=()
[ -z "${EMULATOR:-}" ] || run=("$EMULATOR")
# shellcheck source=tools/common.sh
. "$(dirname "$0")/../../tools/common.sh"
with_tmp

doc=share/doc/$package
files=$(printf '%s\n' bin/struct bin/tavrin "$doc/changelog.gz" "$doc/copyright" \
    "share/lintian/overrides/$package" share/man/man1/struct.1.gz share/man/man1/tavrin.1.gz | sort)
case $mode in
install)
    "$cmake" --install "$build" --prefix "$tmp/root" >/dev/null
    root=$tmp/root
    ;;
package)
    debs=("${5:?no package folder given}"/*.deb)
    [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one package, got: ${debs[*]}"
    deb=${debs[0]}
    for field in Package Version Maintainer Section Priority Architecture Description Depends; do
        [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "no $field in the control file"
    done
    [ "$(dpkg-deb -f "$deb" Package)" = "$package" ] || fail "package name"
    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version"
    # Labelled for the machine its programs are for (its Debian name in
    # cmake/architectures.txt), in its name too.
    arch=${TARGET_ARCH:?}
    [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "Architecture: $(dpkg-deb -f "$deb" Architecture)"
    [ "${deb##*/}" = "${package}_${version}_$arch.deb" ] || fail "package named ${deb##*/}"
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
for gz in share/man/man1/struct.1.gz share/man/man1/tavrin.1.gz $doc/changelog.gz; do
    gzip -t "$root/$gz" || fail "$gz is not gzip data"
done
[ "$(zcat "$root/$doc/changelog.gz" | dpkg-parsechangelog -l - -S Version)" = "$version" ] ||
    fail "the changelog's newest entry is not $version"
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' \
    "$root/$doc/copyright" || fail "copyright is not machine-readable"
grep -q '^License: MIT$' "$root/$doc/copyright" || fail "copyright names no MIT licence"
# The sanitizer run-times' terms, in the file itself.
grep -q -E '^License: (NCSA|Apache-2.0 with LLVM exception)$' "$root/$doc/copyright" ||
    fail "copyright gives no terms of the sanitizer run-times"
grep -q "^unstripped-binary-or-object \[usr/bin/tavrin\]$" \
    "$root/share/lintian/overrides/$package" || fail "no override of unstripped-binary-or-object"
# Each program as it was built.
for program in struct tavrin; do
    "$(dirname "$0")/${program}_build_test.sh" "$root/bin/$program" >"$tmp/log" 2>&1 ||
        fail "the $mode's $program lost its build:"$'\n'"$(cat "$tmp/log")"
done

"${run[@]}" "$root/bin/struct" >"$tmp/out.txt" 2>"$tmp/err.txt" || fail "struct exited $?"
cmp "$tmp/out.txt" "$report" || fail "struct printed another report"
[ ! -s "$tmp/err.txt" ] || fail "struct wrote on standard error"
"${run[@]}" "$root/bin/tavrin" abcd xy >"$tmp/out.txt" 2>"$tmp/err.txt" || fail "tavrin exited $?"
[ "$(cat "$tmp/out.txt")" = "merge string: axbycd" ] || fail "tavrin printed $(cat "$tmp/out.txt")"
[ ! -s "$tmp/err.txt" ] || fail "tavrin wrote on standard error: $(cat "$tmp/err.txt")"
echo "ok: $mode"
