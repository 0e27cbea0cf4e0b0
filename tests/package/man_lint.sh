#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Renders each manual page with every groff warning on; any warning fails.
# Usage: man_lint.sh PAGE...
status=0
for page in "$@"; do
    warnings=$(groff -man -ww -z "$page" 2>&1)
    if [ -n "$warnings" ]; then
        printf '%s\n' "$warnings"
        status=1
    fi
done
exit $status
