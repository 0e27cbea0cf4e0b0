// SPDX-License-Identifier: MIT
// Built at configure time by cmake/probes.cmake: a program that calls
// printf, to see which checking variants this toolchain makes it import
// (__printf_chk or __vprintf_chk when printf is fortified).
#include <cstdio>

int main(int argc, char **argv)
{
    return printf("%d %s\n", argc, argv[0]) < 0;
}
