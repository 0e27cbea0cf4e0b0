# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by CI's scripts (.ci/), in a root, a container or the arm64
# machine too: what more than one of them needs that nothing else does,
# after the project's shell library (tools/common.sh), which it sources.
# shellcheck source=tools/common.sh
. "$(dirname "${BASH_SOURCE[0]}")/../tools/common.sh"

# What CI keeps from one run to the next: the clean roots it makes.
# shellcheck disable=SC2034
ci_cache=/var/tmp/$package-ci

# The README's quick start, its commands a line each, as the README gives
# them, so that CI runs what a newcomer is told to.
quick_start() {
    awk '/^## Quick start$/ { on = 1; next }
        on && /^```sh$/ { inside = 1; next }
        inside && /^```$/ { exit }
        inside' "$project/README.md"
}

# Runs COMMAND RUNS times and prints how many runs failed. A run fails
# unless it exits 0 and its output, both streams, is the line LINE, less
# the lines the loader prints for LD_SHOW_AUXV ("AT_..."). Each run's
# output is added to LOG; the first three failures' status and output go
# to stderr, so that a failure says what it was.
# Usage: count_failures RUNS LINE LOG COMMAND [ARGUMENT...]
count_failures() {
    local left=$1 line=$2 log=$3 failed=0 status out
    shift 3
    while [ "$left" -gt 0 ]; do
        left=$((left - 1))
        status=0
        out=$("$@" 2>&1) || status=$?
        printf '%s\n' "$out" >>"$log"
        if [ "$status" -ne 0 ] || [ "$(printf '%s\n' "$out" | grep -v '^AT_')" != "$line" ]; then
            failed=$((failed + 1))
            [ "$failed" -gt 3 ] || printf 'a failed run, status %s:\n%s\n' "$status" "$out" >&2
        fi
    done
    echo "$failed"
}

# Prints the kernel's vm.mmap_rnd_bits, or sets it to BITS, as root or
# through $sudo when that names sudo.
# Usage: rnd_bits [BITS]
rnd_bits() {
    local file=/proc/sys/vm/mmap_rnd_bits
    if [ $# -eq 0 ]; then
        cat "$file"
    else
        ${sudo:-} sh -c "echo $1 >$file"
    fi
}

# Raises vm.mmap_rnd_bits to the most this kernel takes, and prints that;
# prints nothing where it takes nothing above what it has.
raise_rnd_bits() {
    local now bits
    now=$(rnd_bits)
    # The kernel refuses values above its limit.
    for bits in 33 32 31 30 29; do
        [ "$bits" -gt "$now" ] || return 0
        if rnd_bits "$bits" 2>/dev/null; then
            echo "$bits"
            return 0
        fi
    done
}
