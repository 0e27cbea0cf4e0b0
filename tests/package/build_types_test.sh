#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds both programs in each CMake build type and checks that each keeps its
# build: tavrin instrumented with debug information, struct plain and
# hardened, stripped and optimised, whatever the type adds.
# Usage: build_types_test.sh SOURCE_DIR [CMAKE_ARGUMENT...]
# The arguments (compilers, a toolchain file) are given to each configure.
set -euo pipefail
src=$1
shift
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

    sections=$(readelf -W -S "$b/bin/tavrin")
    symbols=$(readelf -W -s "$b/bin/tavrin")
    [[ $sections == *" .debug_info "* ]] || fail "$type: tavrin has no debug information"
    [[ $symbols == *__asan_report_load1* && $symbols == *__ubsan_handle_* ]] ||
        fail "$type: tavrin is not instrumented"

    struct_sections=$(readelf -W -S "$b/bin/struct")
    [[ $struct_sections != *" .debug_"* ]] || fail "$type: struct has debug information"
    [[ $struct_sections != *" .symtab "* ]] || fail "$type: struct is not stripped"
    [[ $(readelf -W -s "$b/bin/struct") != *__asan_* ]] || fail "$type: struct is instrumented"
    # The last -O and -g given to the compiler are the ones that count.
    flags=$(grep -o '"command": "[^"]*demo/struct.cpp"' "$b/compile_commands.json")
    last_o=$(grep -o -- ' -O[0-9s]' <<<"$flags" | tail -n 1)
    last_g=$(grep -o -- ' -g[0-9]*' <<<"$flags" | tail -n 1)
    [ "$last_o" = " -O2" ] && [ "$last_g" = " -g0" ] || fail "$type: struct compiled with$last_o$last_g"
    [[ $flags == *" -D_FORTIFY_SOURCE=2 "* && $flags == *" -fstack-protector-strong "* ]] ||
        fail "$type: struct is not hardened: $flags"
    echo "ok: $type"
done
