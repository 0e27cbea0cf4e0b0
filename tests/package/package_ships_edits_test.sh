#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the programs in a copy of the sources, then edits struct's source
# and packages without building, first with cpack, then through the package
# target: each package must hold the edited struct, not the one built before.
# Then a new maintainer in the newest changelog entry: the package made
# through the target, which configures again, must name them.
# Usage: package_ships_edits_test.sh SOURCE_DIR [CMAKE_ARGUMENT...]
# CMAKE and CPACK in the environment are the build's.
set -euo pipefail
src=$1 cmake=${CMAKE:?} cpack=${CPACK:?}
shift
# shellcheck source=tools/common.sh
. "$(dirname "$0")/../../tools/common.sh"
with_tmp

copy_sources "$src" "$tmp/src"
configure_own "$tmp/src" "$tmp/build" "$@" >"$tmp/log" 2>&1 &&
    "$cmake" --build "$tmp/build" --target struct tavrin package_files -j 2 >>"$tmp/log" 2>&1 ||
    fail "the first build failed:"$'\n'"$(tail -n 20 "$tmp/log")"

for how in cpack target; do
    sed -i "s/always execute[^\"]*\"/always execute ($how)\"/" "$tmp/src/demo/struct.cpp"
    grep -q "($how)" "$tmp/src/demo/struct.cpp" || fail "the edit did not take"
    rm -f "$tmp"/build/*.deb
    case $how in
    cpack) (cd "$tmp/build" && "$cpack" -G DEB) >"$tmp/log" 2>&1 ;;
    target) "$cmake" --build "$tmp/build" --target package >"$tmp/log" 2>&1 ;;
    esac || fail "packaging by $how failed:"$'\n'"$(cat "$tmp/log")"
    rm -rf "$tmp/root"
    dpkg-deb -x "$tmp"/build/*.deb "$tmp/root"
    grep -q -a -F "always execute ($how)" "$tmp/root/usr/bin/struct" ||
        fail "packaging by $how shipped struct as built before the edit"
    echo "ok: packaging by $how ships the edit"
done

sed -i '0,/^ -- [^<]*</s// -- Someone Else </' "$tmp/src/packaging/changelog"
grep -q '^ -- Someone Else <' "$tmp/src/packaging/changelog" || fail "the changelog's edit did not take"
rm -f "$tmp"/build/*.deb
"$cmake" --build "$tmp/build" --target package >"$tmp/log" 2>&1 || fail "packaging failed:"$'\n'"$(cat "$tmp/log")"
maintainer=$(dpkg-deb -f "$tmp"/build/*.deb Maintainer)
[[ $maintainer == "Someone Else <"* ]] ||
    fail "the package names $maintainer, not the newest changelog entry's maintainer"
echo "ok: the package names the newest changelog entry's maintainer"
