# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by the tests that read a binary: what they ask of it, each asked
# here once. OBJDUMP and READELF are GNU binutils for the target.

# Prints the symbol of the function NAME in BINARY, found by its name in
# the symbol table whatever its parameters: a C name, or a C++ function at
# namespace scope (_Z, the name's length, the name), not a part the compiler
# split off (NAME.cold); nothing when none.
# Usage: function_symbol BINARY NAME
function_symbol() {
    "${OBJDUMP:?}" -t "$1" | awk -v plain="$2" -v mangled="_Z${#2}$2" '
        !found && / F \.text/ && $NF !~ /\./ && ($NF == plain || index($NF, mangled) == 1) { print $NF; found = 1 }'
}

# Prints the shared libraries BINARY asks for, a name a line, in order.
# Usage: needed_libraries BINARY
needed_libraries() {
    "${READELF:?}" -W -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'
}

# Prints what BINARY lacks of a hardened position-independent executable,
# a line each, or nothing: a dynamic object marked PIE that asks for a
# program interpreter, with its relocations resolved at start and then made
# read-only (-z relro -z now).
# Usage: pie_problems BINARY
pie_problems() {
    local header dynamic segments
    header=$("${READELF:?}" -W -h "$1") dynamic=$("$READELF" -W -d "$1") segments=$("$READELF" -W -l "$1")
    [[ $header == *"DYN (Position-Independent Executable file)"* ]] || echo "not a position-independent executable"
    [[ $dynamic == *" PIE"* ]] || echo "no PIE flag"
    [[ $segments == *" INTERP "* ]] || echo "no program interpreter"
    [[ $segments == *" GNU_RELRO "* ]] || echo "no read-only relocations (GNU_RELRO)"
    [[ $dynamic == *"BIND_NOW"* ]] || echo "relocations not resolved at start (BIND_NOW)"
}
