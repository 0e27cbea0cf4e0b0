#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the programs and the package twice, from fresh copies of the
# sources at the same path (so with new file times) a little apart, with one
# SOURCE_DATE_EPOCH, and checks that both builds give the same bytes.
# Usage: reproducible_test.sh SOURCE_DIR [CMAKE_ARGUMENT...]
set -euo pipefail
src=$1
shift
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export SOURCE_DATE_EPOCH=1798000000

for round in 1 2; do
    rm -rf "$tmp/src" "$tmp/build"
    mkdir "$tmp/src"
    tar -C "$src" --exclude=./.git --exclude='./build*' -cf - . | tar -C "$tmp/src" --touch -xf -
    cmake -S "$tmp/src" -B "$tmp/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF "$@" >/dev/null
    cmake --build "$tmp/build" -j 2 >/dev/null
    (cd "$tmp/build" && cpack -G DEB) >/dev/null
    mkdir "$tmp/out$round"
    cp "$tmp/build/bin/struct" "$tmp/build/bin/tavrin" "$tmp"/build/*.deb "$tmp/out$round/"
    sleep 1.5
done
for f in "$tmp"/out1/*; do
    cmp "$f" "$tmp/out2/${f##*/}" || { echo "FAIL: ${f##*/} differs between the two builds" >&2; exit 1; }
done
echo "ok: the same bytes twice"
