#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The count of restarts goes across as one digit: with the limit the build
# gives set to 1 or 9 the start-up header compiles, with 0 or 10 it stops
# the build with its own message, and without one, with another.
# Usage: restart_limit_test.sh CXX HEADER_DIR
set -euo pipefail
# shellcheck source=tools/common.sh
. "$(dirname "$0")/../../tools/common.sh"
who=restart_limit_test
cxx=$1 dir=$2
with_tmp
for limit in 0 1 9 10 none; do
    define=(-DMOST_RESTARTS="$limit")
    [ "$limit" != none ] || define=()
    compiled=yes
    echo '#include "parsing.h"' |
        "$cxx" -std=c++20 -fsyntax-only "${define[@]}" -I "$dir" -x c++ - 2>"$tmp/err" || compiled=no
    case $limit in
    1 | 9) [ $compiled = yes ] || fail "a limit of $limit does not compile: $(cat "$tmp/err")" ;;
    none) [ $compiled = no ] && grep -q "the build gives the restart limit" "$tmp/err" ||
        fail "the header compiles without a limit: $(cat "$tmp/err")" ;;
    *) [ $compiled = no ] && grep -q "goes across as one digit" "$tmp/err" ||
        fail "a limit of $limit is not stopped by the header's assertion: $(cat "$tmp/err")" ;;
    esac
done
echo "ok: limits of 1 and 9 compile, 0, 10 and none do not"
