#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A configure that fails because the build's compilers are not installed
# leaves nothing behind once they are: it is run with PATH holding every
# system program but those compilers, and must fail; run again in the same
# folder with them, it must cache what a configure of a new folder caches.
# Usage: failed_configure_test.sh SOURCE_DIR C_COMPILER CXX_COMPILER
# The compilers are named as a preset names them (clang, clang++). CMAKE
# in the environment is the build's CMake.
set -euo pipefail
src=$1 cc=$2 cxx=$3
: "${CMAKE:?}"
# shellcheck source=tools/common.sh
. "$(dirname "$0")/../../tools/common.sh"
with_tmp

# The system's programs, a link each, the first of a name on the system's
# PATH; the compilers left out.
farm=$tmp/path
mkdir "$farm"
IFS=: read -r -a dirs <<<"$system_path"
for dir in "${dirs[@]}"; do
    for program in "$dir"/*; do
        name=${program##*/}
        [ "$name" != "$cc" ] && [ "$name" != "$cxx" ] && [ ! -e "$farm/$name" ] || continue
        ln -s "$program" "$farm/$name"
    done
done

configure() { # BUILD: configured as the preset would, without the tests
    configure_own "$src" "$1" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx"
}
if PATH=$farm configure "$tmp/again" >"$tmp/log" 2>&1; then
    fail "the configure passed without $cc and $cxx on PATH"
fi
configure "$tmp/again" >"$tmp/log" 2>&1 || fail "the configure again failed:"$'\n'"$(tail -n 20 "$tmp/log")"
configure "$tmp/new" >"$tmp/log" 2>&1 || fail "the configure of a new folder failed:"$'\n'"$(tail -n 20 "$tmp/log")"

# The caches, without comments, each folder's name made the same, and what
# the first configure found in the links named by where they lead.
cached() {
    grep -v -E '^(#|//|$)' "$1/CMakeCache.txt" | sed "s|$1|BUILD|g" |
        while IFS= read -r line; do
            case $line in
            *"$farm/"*) name=${line##*"$farm/"} && echo "${line%%"$farm/"*}$(readlink "$farm/$name")" ;;
            *) echo "$line" ;;
            esac
        done | LC_ALL=C sort
}
differences=$(diff <(cached "$tmp/new") <(cached "$tmp/again")) ||
    fail "configured again after the failure, the cache differs from a new folder's ('>' lines):"$'\n'"$differences"
echo "ok: a configure that failed without $cc and $cxx spoils nothing"
