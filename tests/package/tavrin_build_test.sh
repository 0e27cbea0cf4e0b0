#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Reads off tavrin's binary that it is built as shipped: a hardened
# position-independent executable with the sanitizer run-times linked in
# statically, whose own code (main and fusion) is instrumented by both
# sanitizers and carries debug information named relative to the project.
# The symbols of the run-times say nothing of the code: linked in, they are
# there whether or not any code calls them, so what counts is the calls
# that each function makes.
# Its options, as its run-time reads them, are those built in. Where the
# run-times need it (STARTUP_CHECK=ON), the run-time's
# start is routed through the check before it (startup/startup_check.cpp).
# Usage: tavrin_build_test.sh TAVRIN
# OBJDUMP and READELF in the environment are GNU binutils for the target.
set -euo pipefail
objdump=${OBJDUMP:?} readelf=${READELF:?} tavrin=$1 startup_check=${STARTUP_CHECK:?}

# What a function and its split-off cold part call or jump to, a name a
# line: the targets of branches (x86-64's call and jumps, arm64's), not of
# the addresses the code takes of data.
calls() {
    for symbol in "$1" "$1.cold"; do
        "$objdump" -d --no-show-raw-insn --disassemble="$symbol" "$tavrin"
    done | sed -n -E 's/^ *[0-9a-f]+:\s+(call|jmp|j[a-z]+|bl|b|b\.[a-z]+|cbn?z|tbn?z)\s.*<([^+>]*)>$/\2/p' |
        sort -u
}

# shellcheck source=tools/common.sh
. "$(dirname "$0")/../../tools/common.sh"
# shellcheck source=tests/elf.sh
. "$(dirname "$0")/../elf.sh"
problems=$(pie_problems "$tavrin")
[ -z "$problems" ] || fail "$tavrin: $problems"
if needed_libraries "$tavrin" | grep -E 'asan|ubsan'; then
    fail "$tavrin asks for the sanitizer run-times above as shared libraries"
fi

for name in main fusion; do
    function=$(function_symbol "$tavrin" $name)
    [ -n "$function" ] || fail "no function $name in $tavrin"
    targets=$(calls "$function")
    [ -n "$targets" ] || fail "no code found for $function"
    # AddressSanitizer checks each access inline and reports through these;
    # UndefinedBehaviorSanitizer reports through its handlers.
    grep -q -E '^__asan_(report_|load|store)' <<<"$targets" ||
        fail "$function is not instrumented by AddressSanitizer; it calls:"$'\n'"$targets"
    grep -q '^__ubsan_handle_' <<<"$targets" ||
        fail "$function is not instrumented by UndefinedBehaviorSanitizer; it calls:"$'\n'"$targets"
done

# The linker routes every call of the run-time's start to the check, which
# calls the run-time itself.
wrapper=$(function_symbol "$tavrin" __wrap___asan_init)
case $startup_check in
ON)
    [ -n "$wrapper" ] || fail "$tavrin starts the sanitizer run-time without the check before it"
    calls "$wrapper" | grep -x __asan_init >/dev/null ||
        fail "$wrapper does not go on to start the run-time"
    "$objdump" -d --no-show-raw-insn "$tavrin" | grep -E '\s(call|bl)\s+[0-9a-f]+ <__wrap___asan_init>$' >/dev/null ||
        fail "nothing in $tavrin calls the check"
    ;;
OFF) [ -z "$wrapper" ] || fail "$tavrin carries the start-up check, which these run-times do not need" ;;
*) fail "STARTUP_CHECK is $startup_check, not ON or OFF" ;;
esac

# The sanitizer options are chosen as the run-time starts, before it can take
# instrumented code or its interceptors (startup/leak_check.cpp): what
# the choice reaches, followed through the program's own functions, is raw
# system calls, the C library's clone and on_exit and errno, which no
# run-time linked in intercepts; nothing of the run-times'.
for call in clone on_exit; do
    if "$readelf" -sW "$tavrin" | grep -E " _*interceptor_$call\$" >/dev/null; then
        fail "$tavrin's run-time intercepts $call"
    fi
done
options=$(function_symbol "$tavrin" __asan_default_options)
[ -n "$options" ] || fail "no function __asan_default_options in $tavrin"
todo=("$options") seen=" "
while [ ${#todo[@]} -gt 0 ]; do
    name=${todo[0]} todo=("${todo[@]:1}")
    [[ $seen == *" $name "* ]] && continue
    seen+="$name "
    case $name in
    "$options" | _ZZ*"$options"E*) ;; # itself and its own statics
    syscall@plt | clone@plt | on_exit@plt | __errno_location@plt) continue ;;
    *@plt | *asan* | *lsan* | *ubsan* | *sanitizer* | *interceptor*)
        fail "$options reaches $name, which needs the run-time ready" ;;
    esac
    mapfile -t -O ${#todo[@]} todo < <(calls "$name")
done

# The compile units of tavrin's own sources, with the folder each was
# compiled in: relative, so that no path of the build machine is recorded.
units=$("$readelf" --debug-dump=info --dwarf-depth=1 "$tavrin" | awk '
    /DW_AT_name/ { name = $NF }
    /DW_AT_comp_dir/ { print name " in " $NF }')
for source in tavrin/main.cpp tavrin/tavrin.cpp; do
    grep -q -x -F "$source in ." <<<"$units" ||
        fail "no debug information for $source, named relative to the project; units:"$'\n'"$units"
done
# The options built in, as the run-time reads them as the program starts:
# a failed malloc returns null, and leak detection is on, but under
# qemu-user, which gives LeakSanitizer no ptrace(2).
run=(${EMULATOR:+"$EMULATOR"} "$tavrin" a b)
[ "$(sanitizer_option allocator_may_return_null "${run[@]}")" = true ] ||
    fail "$tavrin: a failed allocation does not return null by default"
[ -n "${EMULATOR:-}" ] || [ "$(sanitizer_option detect_leaks "${run[@]}")" = true ] ||
    fail "$tavrin: leak detection is off by default"

echo "ok: tavrin is a hardened PIE, its run-times linked in, main and fusion instrumented, with debug information${wrapper:+, started through the check}, its options chosen without the run-time"
