#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The count of restarts goes across as one digit: with the limit set to 1
# or 9 the start-up header compiles, and with 0 or 10 it stops the build
# with its own message.
# Usage: restart_limit_test.sh CXX HEADER
set -euo pipefail
# shellcheck source=tests/common.sh
. "$(dirname "$0")/../common.sh"
who=restart_limit_test
cxx=$1 header=$2
with_tmp
for limit in 0 1 9 10; do
    sed "s/^const long most_restarts = [0-9]*;$/const long most_restarts = $limit;/" "$header" \
        >"$tmp/start_parsing.h"
    grep -q "^const long most_restarts = $limit;$" "$tmp/start_parsing.h" ||
        fail "$header: no line that sets most_restarts"
    compiled=yes
    echo '#include "start_parsing.h"' |
        "$cxx" -std=c++20 -fsyntax-only -I "$tmp" -x c++ - 2>"$tmp/err" || compiled=no
    case $limit in
    1 | 9) [ $compiled = yes ] || fail "a limit of $limit does not compile: $(cat "$tmp/err")" ;;
    *) [ $compiled = no ] && grep -q "goes across as one digit" "$tmp/err" ||
        fail "a limit of $limit is not stopped by the header's assertion: $(cat "$tmp/err")" ;;
    esac
done
echo "ok: limits of 1 and 9 compile, 0 and 10 do not"
