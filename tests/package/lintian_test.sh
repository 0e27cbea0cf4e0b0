#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs lintian on the build's Debian package, in PACKAGE_DIR, with
# informational tags shown: any tag fails. Skipped (it says "skipped: ")
# where lintian is not installed, but under CI (CI=true), which installs it.
# Usage: lintian_test.sh PACKAGE_DIR
set -euo pipefail
# shellcheck source=tools/common.sh
. "$(dirname "$0")/../../tools/common.sh"
if ! command -v lintian >/dev/null; then
    [ "${CI:-}" != true ] || fail "lintian is not installed, and CI must run it"
    echo "skipped: lintian is not installed (Debian package lintian)"
    exit 0
fi
with_tmp
debs=("$1"/*.deb)
[ -f "${debs[0]}" ] || fail "no package in $1"
# lintian warns on standard error when run as root; its findings go to
# standard output. It keeps files of its own in TMPDIR, which go with ours.
mkdir "$tmp/lintian"
tags=$(TMPDIR=$tmp/lintian lintian -I "${debs[@]}" 2>"$tmp/err") ||
    { cat "$tmp/err" >&2; echo "$tags"; exit 1; }
[ -z "$tags" ] || fail "lintian reports:"$'\n'"$tags"
echo "ok: lintian reports nothing"
