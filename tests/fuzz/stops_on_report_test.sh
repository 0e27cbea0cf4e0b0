#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The fuzz target's merge reports undefined behaviour only through the
# handlers that end the run (the ..._abort ones), so no report can scroll by,
# whatever UBSAN_OPTIONS says. AddressSanitizer always ends the run.
# Usage: stops_on_report_test.sh FUZZER
# OBJDUMP in the environment is GNU objdump for the target.
set -euo pipefail
objdump=${OBJDUMP:?} fuzzer=$1
. "$(dirname "$0")/../elf.sh"
mangled=$(function_symbol "$fuzzer" fusion)
if [ -z "$mangled" ]; then
    echo "FAIL: no function fusion in $fuzzer" >&2
    exit 1
fi
handlers=$("$objdump" -d --no-show-raw-insn --disassemble="$mangled" "$fuzzer" |
    sed -n 's/.*<\(__ubsan_handle_[^+>]*\)>$/\1/p' | sort -u)
if [ -z "$handlers" ]; then
    echo "FAIL: the fuzz target's merge is not instrumented by UndefinedBehaviorSanitizer" >&2
    exit 1
fi
if grep -v '_abort$' <<<"$handlers"; then
    echo "FAIL: the handlers above report and go on" >&2
    exit 1
fi
echo "ok: every report ends the run:"$'\n'"$handlers"
