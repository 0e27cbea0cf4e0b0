// SPDX-License-Identifier: MIT
// Built at configure time to learn whether this compiler and C library
// fortify printf in C++: the program then calls __printf_chk.
#include <cstdio>

int main(int argc, char **argv)
{
    return printf("%d %s\n", argc, argv[0]) < 0;
}
