#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Reads off struct's binary that it is built as shipped: a hardened
# position-independent executable, stripped, without debug information or
# instrumentation, fortified, asking for the C library alone; and, given
# the build's compile commands, that it was compiled optimised (-O2), with
# -g0, the stack protector and _FORTIFY_SOURCE, whatever the build type adds.
# Usage: struct_build_test.sh STRUCT [COMPILE_COMMANDS_JSON]
# OBJDUMP and READELF in the environment are GNU binutils for the target;
# PRINTF_FORTIFIED is ON where this toolchain's printf can be fortified
# (then it shows in the binary); CMAKE, with a database, is the build's.
set -euo pipefail
struct=$1 database=${2:-} readelf=${READELF:?} fortified=${PRINTF_FORTIFIED:?}
# shellcheck source=tools/common.sh
. "$(dirname "$0")/../../tools/common.sh"
# shellcheck source=tests/elf.sh
. "$(dirname "$0")/../elf.sh"

problems=$(pie_problems "$struct")
[ -z "$problems" ] || fail "$struct: $problems"
sections=$("$readelf" -W -S "$struct")
[[ $sections != *" .debug_"* ]] || fail "$struct has debug information"
[[ $sections != *" .symtab "* && $sections != *" .comment "* ]] || fail "$struct is not stripped"
symbols=$("$readelf" -W -s "$struct")
[[ $symbols != *__asan_* && $symbols != *__ubsan_* ]] || fail "$struct is instrumented"
[ "$(needed_libraries "$struct")" = libc.so.6 ] ||
    fail "$struct asks for other libraries than the C library:"$'\n'"$(needed_libraries "$struct")"
if [ "$fortified" = ON ]; then
    grep -q -E ' __v?printf_chk@' <<<"$symbols" ||
        fail "$struct is not fortified (it calls no __printf_chk or __vprintf_chk)"
fi

if [ -n "$database" ]; then
    command=$("${CMAKE:?}" -DDATABASE="$database" -DSOURCE=demo/struct.cpp \
        -P "$(dirname "$0")/compile_command.cmake") || fail "no compile command for struct in $database"
    words=$(tr ' ' '\n' <<<"$command")
    # Where the binary cannot show it, the command does.
    [ "$fortified" = ON ] || grep -q -x -F -- -D_FORTIFY_SOURCE=2 <<<"$words" ||
        fail "struct compiled without -D_FORTIFY_SOURCE=2: $command"
    # The last -O and -g given to the compiler are the ones that count.
    last_o=$(grep -x -E -- '-O([0-9]*|s|g|z|fast)' <<<"$words" | tail -n 1 || true)
    last_g=$(grep -x -E -- '-g(gdb)?[0-9]*' <<<"$words" | tail -n 1 || true)
    [ "$last_o" = "-O2" ] && [ "$last_g" = "-g0" ] ||
        fail "struct compiled with ${last_o:-no -O} and ${last_g:-no -g}: $command"
    # struct has no arrays for the protector to guard, so only the command
    # shows it.
    grep -q -x -F -- -fstack-protector-strong <<<"$words" ||
        fail "struct compiled without -fstack-protector-strong: $command"
fi
echo "ok: struct is a plain, hardened, stripped and fortified PIE"
