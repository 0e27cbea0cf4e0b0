#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds both programs in each CMake build type and checks that each keeps its
# build: tavrin instrumented with debug information, struct plain and
# hardened, stripped and optimised, whatever the type adds.
# Usage: build_types_test.sh SOURCE_DIR [CMAKE_ARGUMENT...]
# The arguments (compilers, a toolchain file) are given to each configure.
# CMAKE in the environment is the build's CMake; what the two checks of the
# binaries read (tavrin_build_test.sh, struct_build_test.sh) is there too.
set -euo pipefail
src=$1 cmake=${CMAKE:?}
shift
here=$(dirname "$0")
# shellcheck source=tools/common.sh
. "$here/../../tools/common.sh"
with_tmp

for type in Debug Release RelWithDebInfo MinSizeRel; do
    b=$tmp/$type
    configure_own "$src" "$b" -DCMAKE_BUILD_TYPE=$type -DCMAKE_EXPORT_COMPILE_COMMANDS=ON "$@" \
        >"$tmp/log" 2>&1 &&
        "$cmake" --build "$b" --target struct tavrin -j 2 >>"$tmp/log" 2>&1 ||
        fail "$type: the build failed:"$'\n'"$(tail -n 20 "$tmp/log")"

    bin=$(programs_dir "$b")
    "$here/tavrin_build_test.sh" "$bin/tavrin" >"$tmp/log" 2>&1 ||
        fail "$type: tavrin lost its build:"$'\n'"$(cat "$tmp/log")"

    "$here/struct_build_test.sh" "$bin/struct" "$b/compile_commands.json" >"$tmp/log" 2>&1 ||
        fail "$type: struct lost its build:"$'\n'"$(cat "$tmp/log")"
    echo "ok: $type"
done
