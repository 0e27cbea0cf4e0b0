#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds both programs in each CMake build type and checks that each keeps its
# build: tavrin instrumented with debug information, struct plain and
# hardened, stripped and optimised, whatever the type adds.
# Usage: build_types_test.sh SOURCE_DIR OBJDUMP READELF [CMAKE_ARGUMENT...]
# OBJDUMP and READELF are GNU binutils for the target; the arguments
# (compilers, a toolchain file) are given to each configure.
set -euo pipefail
src=$1 objdump=$2 readelf=$3
shift 3
here=$(dirname "$0")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

for type in Debug Release RelWithDebInfo MinSizeRel; do
    b=$tmp/$type
    cmake -S "$src" -B "$b" -DCMAKE_BUILD_TYPE=$type -DBUILD_TESTING=OFF \
        -DCMAKE_EXPORT_COMPILE_COMMANDS=ON "$@" >/dev/null
    cmake --build "$b" --target struct tavrin -j 2 >/dev/null

    "$here/tavrin_build_test.sh" "$objdump" "$readelf" "$b/bin/tavrin" >/dev/null ||
        fail "$type: tavrin lost its build"

    struct_sections=$("$readelf" -W -S "$b/bin/struct")
    [[ $struct_sections != *" .debug_"* ]] || fail "$type: struct has debug information"
    [[ $struct_sections != *" .symtab "* ]] || fail "$type: struct is not stripped"
    [[ $("$readelf" -W -s "$b/bin/struct") != *__asan_* ]] || fail "$type: struct is instrumented"
    # The last -O and -g given to the compiler are the ones that count.
    flags=$(grep -o '"command": "[^"]*demo/struct.cpp"' "$b/compile_commands.json")
    last_o=$(grep -o -- ' -O[0-9s]' <<<"$flags" | tail -n 1)
    last_g=$(grep -o -- ' -g[0-9]*' <<<"$flags" | tail -n 1)
    [ "$last_o" = " -O2" ] && [ "$last_g" = " -g0" ] || fail "$type: struct compiled with$last_o$last_g"
    [[ $flags == *" -D_FORTIFY_SOURCE=2 "* && $flags == *" -fstack-protector-strong "* ]] ||
        fail "$type: struct is not hardened: $flags"
    echo "ok: $type"
done
