# SPDX-License-Identifier: MIT
# Sourced by the tests that read functions off a binary's machine code.

# Prints the symbol of the function NAME in BINARY, found by its name in
# the symbol table whatever its parameters: a C name, or a C++ function at
# namespace scope (_Z, the name's length, the name), not a part the compiler
# split off (NAME.cold); nothing when none.
# Usage: function_symbol OBJDUMP BINARY NAME
function_symbol() {
    "$1" -t "$2" | awk -v plain="$3" -v mangled="_Z${#3}$3" '
        !found && / F \.text/ && $NF !~ /\./ && ($NF == plain || index($NF, mangled) == 1) { print $NF; found = 1 }'
}
