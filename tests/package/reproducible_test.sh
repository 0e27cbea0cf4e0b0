#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the programs and the package twice, from fresh copies of the
# sources at the same path (so with new file times) a little apart, with one
# SOURCE_DATE_EPOCH, the second with another umask, locale and time zone,
# and checks that both builds give the same bytes. Of the packages, what
# they hold is compared: the modes of a .deb's own three members follow the
# umask, which tools/dist fixes.
# Usage: reproducible_test.sh SOURCE_DIR [CMAKE_ARGUMENT...]
# CMAKE and CPACK in the environment are the build's.
set -euo pipefail
src=$1 cmake=${CMAKE:?} cpack=${CPACK:?}
shift
args=("$@")
# shellcheck source=tools/common.sh
. "$(dirname "$0")/../../tools/common.sh"
with_tmp
export SOURCE_DATE_EPOCH=1798000000

build() {
    rm -rf "$tmp/src" "$tmp/build"
    copy_sources "$src" "$tmp/src" --touch
    configure_own "$tmp/src" "$tmp/build" "${args[@]}" >"$tmp/log" 2>&1 &&
        "$cmake" --build "$tmp/build" -j 2 >>"$tmp/log" 2>&1 &&
        (cd "$tmp/build" && "$cpack" -G DEB) >>"$tmp/log" 2>&1 ||
        { tail -n 20 "$tmp/log" >&2; fail "build $round failed"; }
    mkdir "$tmp/out$round"
    cp "$(programs_dir "$tmp/build")"/{struct,tavrin} "$tmp/out$round/"
    for deb in "$tmp"/build/*.deb; do
        dpkg-deb --ctrl-tarfile "$deb" >"$tmp/out$round/${deb##*/}.control.tar"
        dpkg-deb --fsys-tarfile "$deb" >"$tmp/out$round/${deb##*/}.data.tar"
    done
}
round=1
(umask 022 && LC_ALL=C TZ=UTC build)
sleep 1.5
round=2
(umask 002 && LC_ALL=C.UTF-8 TZ=Pacific/Kiritimati build)
[ -n "$(ls "$tmp/out1")" ] || fail "the first build left nothing to compare"
for f in "$tmp"/out1/*; do
    cmp "$f" "$tmp/out2/${f##*/}" || fail "${f##*/} differs between the two builds"
done
echo "ok: the same bytes twice"
