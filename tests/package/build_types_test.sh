#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds both programs in each CMake build type and checks that each keeps its
# build: tavrin instrumented with debug information, struct plain and
# hardened, stripped and optimised, whatever the type adds.
# Usage: build_types_test.sh SOURCE_DIR [CMAKE_ARGUMENT...]
# The arguments (compilers, a toolchain file) are given to each configure.
# CMAKE in the environment is the build's CMake; OBJDUMP and READELF are
# GNU binutils for the target; PRINTF_FORTIFIED is ON where printf can be
# fortified.
set -euo pipefail
src=$1 cmake=${CMAKE:?} readelf=${READELF:?} fortified=${PRINTF_FORTIFIED:?}
shift
here=$(dirname "$0")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

for type in Debug Release RelWithDebInfo MinSizeRel; do
    b=$tmp/$type
    "$cmake" -S "$src" -B "$b" -DCMAKE_BUILD_TYPE=$type -DBUILD_TESTING=OFF \
        -DCMAKE_EXPORT_COMPILE_COMMANDS=ON "$@" >"$tmp/log" 2>&1 &&
        "$cmake" --build "$b" --target struct tavrin -j 2 >>"$tmp/log" 2>&1 ||
        fail "$type: the build failed:"$'\n'"$(tail -n 20 "$tmp/log")"

    "$here/tavrin_build_test.sh" "$b/bin/tavrin" >"$tmp/log" 2>&1 ||
        fail "$type: tavrin lost its build:"$'\n'"$(cat "$tmp/log")"

    struct_sections=$("$readelf" -W -S "$b/bin/struct")
    [[ $struct_sections != *" .debug_"* ]] || fail "$type: struct has debug information"
    [[ $struct_sections != *" .symtab "* ]] || fail "$type: struct is not stripped"
    [[ $("$readelf" -W -s "$b/bin/struct") != *__asan_* ]] || fail "$type: struct is instrumented"
    # Fortification shows in the binary, where printf can be fortified at all
    # (PRINTF_FORTIFIED, from configure); the optimisation and the stack
    # protector (struct has no arrays for it to guard) only in the command.
    if [ "$fortified" = ON ]; then
        "$readelf" -W --dyn-syms "$b/bin/struct" | grep -q -E ' __v?printf_chk@' ||
            fail "$type: struct is not fortified (it calls no __printf_chk or __vprintf_chk)"
    fi
    command=$("$cmake" -DDATABASE="$b/compile_commands.json" -DSOURCE=demo/struct.cpp \
        -P "$here/compile_command.cmake") || fail "$type: no compile command for struct"
    [ "$fortified" = ON ] || grep -q -x -F -- -D_FORTIFY_SOURCE=2 <<<"$(tr ' ' '\n' <<<"$command")" ||
        fail "$type: struct compiled without -D_FORTIFY_SOURCE=2: $command"
    # The last -O and -g given to the compiler are the ones that count.
    words=$(tr ' ' '\n' <<<"$command")
    last_o=$(grep -x -E -- '-O([0-9]*|s|g|z|fast)' <<<"$words" | tail -n 1 || true)
    last_g=$(grep -x -E -- '-g(gdb)?[0-9]*' <<<"$words" | tail -n 1 || true)
    [ "$last_o" = "-O2" ] && [ "$last_g" = "-g0" ] ||
        fail "$type: struct compiled with ${last_o:-no -O} and ${last_g:-no -g}: $command"
    grep -q -x -F -- -fstack-protector-strong <<<"$words" ||
        fail "$type: struct compiled without -fstack-protector-strong: $command"
    echo "ok: $type"
done
