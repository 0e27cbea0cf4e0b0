#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Measures how much slower than the machines the suite's timeouts were set
# on the machine that runs the tests is, as the tests start programs there:
# runs the command given (under the build's EMULATOR, where it has one)
# five times, each of which must exit 0, and writes into FILE the median
# time of a run over what such a run takes on those machines, rounded up,
# at least 1. Every timeout of the tests that start programs is scaled by
# it (time_scale, tests/lib/run_process.h): an emulated machine, or a busy
# one, gets the time it needs.
# Usage: speed.sh FILE COMMAND [ARGUMENT...]
set -euo pipefail
# shellcheck source=tools/common.sh
. "$(dirname "$0")/../tools/common.sh"
who=speed
file=$1
shift
# What the shipped tavrin takes from start to exit on the machines the
# timeouts were set on (x86-64, Debian 12: 25 to 45 ms).
reference_ms=50
times=()
for _ in 1 2 3 4 5; do
    start=$(date +%s%N)
    ${EMULATOR:+"$EMULATOR"} "$@" >/dev/null 2>&1 || fail "$* did not run cleanly"
    times+=($((($(date +%s%N) - start) / 1000000)))
done
median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n 3p)
scale=$(((median + reference_ms - 1) / reference_ms))
[ "$scale" -ge 1 ] || scale=1
echo "$scale" >"$file"
echo "a run of $1 takes $median ms here: timeouts scaled by $scale"
