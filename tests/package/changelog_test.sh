#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The changelog parses as a Debian changelog and its newest entry is the
# project's version.
# Usage: changelog_test.sh CHANGELOG VERSION
set -euo pipefail
newest=$(dpkg-parsechangelog -l "$1" -S Version)
if [ "$newest" != "$2" ]; then
    echo "FAIL: the changelog's newest entry is $newest, the project's version is $2" >&2
    exit 1
fi
echo "ok: $newest"
