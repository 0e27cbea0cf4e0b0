#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The changelog parses as a Debian changelog, its newest entry is the
# project's version, and the manual pages carry that entry's date.
# Usage: changelog_test.sh CHANGELOG VERSION PAGE...
set -euo pipefail
changelog=$1 version=$2
shift 2
# shellcheck source=tools/common.sh
. "$(dirname "$0")/../../tools/common.sh"
newest=$(dpkg-parsechangelog -l "$changelog" -S Version)
[ "$newest" = "$version" ] || fail "the changelog's newest entry is $newest, the project's version is $version"
date=$(date -u -d "$(dpkg-parsechangelog -l "$changelog" -S Date)" +%Y-%m-%d)
[ $# -gt 0 ] || fail "no manual pages given"
for page in "$@"; do
    th=$(sed -n 's/^\.TH [A-Z]* [0-9] \([^ ]*\) .*/\1/p' "$page")
    [ "$th" = "$date" ] || fail "$page is dated ${th:-nothing}, the newest entry $date"
done
echo "ok: $newest, of $date, the date of $# pages"
