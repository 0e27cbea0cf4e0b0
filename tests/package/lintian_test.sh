#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs lintian on the build's Debian package, in PACKAGE_DIR, with
# informational tags shown: any tag fails. Skipped (status 77) where
# lintian is not installed, but under CI (CI=true), which installs it.
# Usage: lintian_test.sh PACKAGE_DIR
set -euo pipefail
if ! command -v lintian >/dev/null; then
    if [ "${CI:-}" = true ]; then
        echo "FAIL: lintian is not installed, and CI must run it" >&2
        exit 1
    fi
    echo "lintian is not installed: skipped"
    exit 77
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
debs=("$1"/*.deb)
[ -f "${debs[0]}" ] || { echo "FAIL: no package in $1" >&2; exit 1; }
# lintian warns on standard error when run as root; its findings go to
# standard output.
tags=$(lintian -I "${debs[@]}" 2>"$tmp/err") || { cat "$tmp/err" >&2; echo "$tags"; exit 1; }
if [ -n "$tags" ]; then
    printf 'FAIL: lintian reports:\n%s\n' "$tags" >&2
    exit 1
fi
echo "ok: lintian reports nothing"
