#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The fuzz target's merge reports undefined behaviour only through the
# handlers that end the run (the ..._abort ones), so no report can scroll by,
# whatever UBSAN_OPTIONS says. AddressSanitizer always ends the run.
# Usage: stops_on_report_test.sh FUZZER
# OBJDUMP in the environment is GNU objdump for the target.
set -euo pipefail
objdump=${OBJDUMP:?} fuzzer=$1
# shellcheck source=tools/common.sh
. "$(dirname "$0")/../../tools/common.sh"
# shellcheck source=tests/elf.sh
. "$(dirname "$0")/../elf.sh"
mangled=$(function_symbol "$fuzzer" fusion)
[ -n "$mangled" ] || fail "no function fusion in $fuzzer"
handlers=$("$objdump" -d --no-show-raw-insn --disassemble="$mangled" "$fuzzer" |
    sed -n 's/.*<\(__ubsan_handle_[^+>]*\)>$/\1/p' | sort -u)
[ -n "$handlers" ] || fail "the fuzz target's merge is not instrumented by UndefinedBehaviorSanitizer"
! grep -v '_abort$' <<<"$handlers" || fail "the handlers above report and go on"
echo "ok: every report ends the run:"$'\n'"$handlers"
