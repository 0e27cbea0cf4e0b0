# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by the project's shell scripts, the tests', the tools' and CI's
# (whose own helpers are in .ci/lib.sh): what more than one of them needs,
# each stated here once. A script may set `who`, the start of its messages,
# before it calls fail or say.

# The sources this file is part of, a checkout or an extracted release.
project=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# The Debian package's name, as the newest entry of its changelog gives it.
package=$(sed -n '/^[a-z0-9]/{s/ .*//p;q}' "$project/packaging/changelog")
# Releases are built at one fixed path, as distributions build packages:
# tavrin's bytes hold the path of its sources. (Read by the scripts that
# source this file.)
# shellcheck disable=SC2034
release_root=/tmp/$package-build
# The system's folders: the whole PATH of every clean environment a build
# runs in (a release's, a clean root's).
system_path=/usr/sbin:/usr/bin:/sbin:/bin

# The whole environment releases are built in, a VARIABLE=VALUE a line: no
# home, as Debian builds packages, and the time of every file, which must
# be set.
release_env() {
    printf '%s\n' PATH="$system_path" HOME=/nonexistent SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:?}"
}

fail() {
    echo "${who:-FAIL}: $*" >&2
    exit 1
}
say() { echo "${who:?}: $*"; }

# Adds a cleanup, a command and its words, that runs when the script ends,
# however it ends: the cleanups run last added first, each to its end
# whatever fails in it, with the script's status in $status.
# Usage: at_exit COMMAND [ARGUMENT...]
cleanups=()
run_cleanups() {
    status=$?
    local cleanup
    for cleanup in "${cleanups[@]}"; do eval "$cleanup" || true; done
    exit "$status"
}
at_exit() {
    cleanups=("$(printf '%q ' "$@")" "${cleanups[@]}")
    trap run_cleanups EXIT
    trap 'exit 1' INT TERM HUP
}

# Makes $tmp, a folder of this run's own, which goes when the script ends,
# however it ends; CLEANUP, a function of the script's, runs first. No
# removal crosses into another file system, a mount left behind or not.
# Usage: with_tmp [CLEANUP]
with_tmp() {
    tmp=$(mktemp -d)
    at_exit rm -rf --one-file-system "$tmp"
    [ -z "${1:-}" ] || at_exit "$1"
}

# Configures the build of the preset NAME (CMakePresets.json) and prints its
# folder as CMake gives it, so that scripts take their build folders from
# the presets.
# Usage: preset_dir NAME
preset_dir() {
    "${CMAKE:-cmake}" --preset "$1" | sed -n 's/^-- Build files have been written to: //p'
}

# The folder where the configured build in BUILD puts the programs, as its
# CMake cache gives it.
# Usage: programs_dir BUILD
programs_dir() {
    sed -n 's/^SHIPPED_PROGRAMS_DIR:INTERNAL=//p' "$1/CMakeCache.txt"
}

# Copies the sources in SRC, a checkout or an extracted release, into DEST,
# made where missing: all but .git, the build folders and dist/. Options
# after DEST go to the tar that writes the copy.
# Usage: copy_sources SRC DEST [TAR-OPTION...]
copy_sources() {
    local src=$1 dest=$2
    shift 2
    mkdir -p "$dest"
    tar -C "$src" --exclude=./.git --exclude='./build*' --exclude=./dist -cf - . | tar -C "$dest" "$@" -xf -
}

# Configures, in BUILD, a build of the sources in SRC of a script's own:
# Release, without the tests, with the suite's CMake where it gives one
# (CMAKE); later options win.
# Usage: configure_own SRC BUILD [CMAKE-OPTION...]
configure_own() {
    local src=$1 build=$2
    shift 2
    "${CMAKE:-cmake}" -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF "$@"
}

# The rows of the architecture table (cmake/architectures.txt), without its
# comments, the columns apart by blanks: all of them, or those the release
# holds, or the others.
# Usage: architectures [release|other]
architectures() {
    awk -v only="${1:-}" '/^[a-z]/ && (only == "" || (only == "release") == ($3 == "yes"))' \
        "$project/cmake/architectures.txt"
}

# The Debian packages in any of the groups named (.ci/packages), a name a
# line, group ci with the other architectures' (cmake/architectures.txt);
# where a group is in none, nothing but that group's name, and failure.
# Usage: packages_of GROUP...
packages_of() {
    awk -v groups="$*" -v who="${who:-packages_of}" '
        BEGIN { wanted = " " groups " " }
        FILENAME ~ /architectures/ {
            if (/^[a-z]/ && $3 == "no" && $7 != "-" && index(wanted, " ci ")) {
                n = split($7, extra, ",")
                for (k = 1; k <= n; k++) found[++count] = extra[k]
            }
            next
        }
        !/^#/ {
            for (i = 2; i <= NF; i++) if ($i !~ /=/) known[$i] = 1
            for (i = 2; i <= NF; i++) if ($i !~ /=/ && index(wanted, " " $i " ")) { found[++count] = $1; break }
        }
        END {
            n = split(groups, asked, " ")
            for (k = 1; k <= n; k++) if (!(asked[k] in known)) {
                printf "%s: no group %s in .ci/packages\n", who, asked[k] > "/dev/stderr"
                unknown = 1
            }
            if (unknown) exit 1
            for (k = 1; k <= count; k++) print found[k]
        }' "$project/.ci/packages" "$project/cmake/architectures.txt"
}

# The current value of the sanitizer run-time's option NAME in a program,
# as ASAN_OPTIONS=help=1 lists it when it starts: the option's name on a
# line of its own, then its description, which ends in its current value;
# nothing where the list has no such option.
# Usage: sanitizer_option NAME COMMAND [ARGUMENT...]
sanitizer_option() {
    local name=$1
    shift
    ASAN_OPTIONS=help=1 "$@" 2>&1 >/dev/null | awk -v name="$name" '
        $0 == "\t" name { on = 1 }
        on && /\(Current Value: / { sub(/.*\(Current Value: /, ""); sub(/\).*/, ""); print; exit }'
}
