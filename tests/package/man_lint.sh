#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Renders each manual page with every groff warning on; any warning fails.
# Usage: man_lint.sh PAGE...
set -uo pipefail
# shellcheck source=tools/common.sh
. "$(dirname "$0")/../../tools/common.sh"
[ $# -gt 0 ] || fail "no manual pages given"
status=0
for page in "$@"; do
    if [ ! -s "$page" ]; then
        echo "FAIL: $page: missing or empty" >&2
        status=1
        continue
    fi
    # Warnings go to standard error; a failure to render is a failure too.
    if ! warnings=$(groff -t -man -Tutf8 -ww -z "$page" 2>&1) || [ -n "$warnings" ]; then
        printf 'FAIL: %s:\n%s\n' "$page" "$warnings" >&2
        status=1
    fi
done
[ $status -ne 0 ] || echo "ok: $# pages render without warnings"
exit $status
