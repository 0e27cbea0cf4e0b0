#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs a program in a new root of its own, which must be an empty folder,
# from a mount namespace of the caller's own: the system's /usr bound into
# it, its links to /usr's folders made, the program and a library copied
# to its top, and the program run there by its file's name at the top,
# chrooted, the library preloaded and the loader's report of each start
# on (LD_SHOW_AUXV). Prints "made" once the root is made; exits 125 where
# it cannot be made.
# Usage: new_root.sh ROOT PROGRAM LIBRARY [ARGUMENT...]
r=$1 program=$2 library=$3
shift 3
mkdir "$r/usr" && mount --bind /usr "$r/usr" || exit 125
echo made
for d in bin lib lib32 lib64 libx32 sbin; do
    [ ! -L "/$d" ] || ln -s "$(readlink "/$d")" "$r/$d"
done
name=${program##*/}
cp "$program" "$r/$name" && cp "$library" "$r/preloaded.so" || exit 125
exec /usr/sbin/chroot "$r" /usr/bin/env LD_SHOW_AUXV=1 LD_PRELOAD=/preloaded.so "/$name" "$@"
