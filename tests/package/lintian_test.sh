#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian package and runs lintian on it with informational tags
# shown: any tag fails. Skipped (status 77) where lintian is not installed.
# Usage: lintian_test.sh BUILD_DIR
# CPACK in the environment is the build's.
set -euo pipefail
cpack=${CPACK:?}
if ! command -v lintian >/dev/null; then
    echo "lintian is not installed: skipped"
    exit 77
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
(cd "$1" && "$cpack" -G DEB -B "$tmp") >"$tmp/log" 2>&1 ||
    { cat "$tmp/log" >&2; echo "FAIL: the package did not build" >&2; exit 1; }
# lintian warns on standard error when run as root; its findings go to
# standard output.
tags=$(lintian -I "$tmp"/*.deb 2>"$tmp/err") || { cat "$tmp/err" >&2; echo "$tags"; exit 1; }
if [ -n "$tags" ]; then
    printf 'FAIL: lintian reports:\n%s\n' "$tags" >&2
    exit 1
fi
echo "ok: lintian reports nothing"
