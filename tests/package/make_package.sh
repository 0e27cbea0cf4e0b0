#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the build's Debian package, once, into a folder of its own for the
# tests that read it (a CTest fixture).
# Usage: make_package.sh BUILD_DIR OUT_DIR
# CPACK in the environment is the build's.
set -euo pipefail
# shellcheck source=tools/common.sh
. "$(dirname "$0")/../../tools/common.sh"
build=$1 out=$2 cpack=${CPACK:?}
rm -rf "$out"
mkdir -p "$out"
if ! (cd "$build" && "$cpack" -G DEB -B "$out/cpack") >"$out/cpack.log" 2>&1; then
    cat "$out/cpack.log" >&2
    # The one cause that the log does not make plain.
    ! grep -q 'dpkg-shlibdeps' "$out/cpack.log" ||
        fail "the package did not build: dpkg-shlibdeps failed (a cross build reads its" \
            "dependencies off the target's C library, as libc6:arm64)"
    fail "the package did not build (above, CPack's log)"
fi
mv "$out"/cpack/*.deb "$out/"
rm -rf "$out/cpack"
echo "made: $(cd "$out" && echo *.deb)"
