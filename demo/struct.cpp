// SPDX-License-Identifier: MIT
// struct: prints a fixed report that shows the forms of conditional statement.
//
// Sums, differences and products wrap modulo 2^32. Signed overflow is
// undefined in C++, so they are taken in unsigned arithmetic and converted
// back, which C++20 defines as that wrap-around. Comparisons stay signed.
#include <cerrno>
#include <cstdio>
#include <cstring>

int if_alone(int num_1, int num_2)
{
    int result = 0;

    if (num_1 != num_2)
        result = (int)((unsigned)num_1 + (unsigned)num_2);
    (void)puts("if condition is not meet then the following statement executer");
    return result;
}

int if_else(int num_1, int num_2)
{
    int result = 0;

    if (num_1 == num_2)
        result = (int)((unsigned)num_1 + (unsigned)num_2);
    else if (num_1 <= num_2)
        result = (int)((unsigned)num_1 - (unsigned)num_2 + 1u);
    else
        result = (int)((unsigned)num_1 * (unsigned)num_2);
    (void)puts("following statement always execute");
    return result;
}

void switch_stmt(int num_1, int num_2, int selector)
{
    int result = 0;

    switch (selector) {
    case 1:
        result = (int)((unsigned)num_1 + (unsigned)num_2);
        (void)printf("case 1: %d\n", result);
        break;
    case 2:
        result = (int)((unsigned)num_1 - (unsigned)num_2);
        (void)printf("case 2: %d\n", result);
        [[fallthrough]];
    default:
        (void)printf("default: %d\n", result);
    }
}

int tern(int num_1, int num_2)
{
    return num_1 < num_2 ? (int)((unsigned)num_1 + (unsigned)num_2)
                         : (int)((unsigned)num_1 - (unsigned)num_2);
}

// The routines and the report do not examine their writes one by one: the
// stream keeps the first error, and the end checks it once.
int main()
{
    (void)puts("1.1 IF ALONE");
    (void)printf("code execute if condition is true: %d\n", if_alone(2, 4));
    (void)printf("code execute if condition is false: %d\n", if_alone(5, 5));
    (void)putchar('\n');

    (void)puts("1.2 IF ELSE");
    (void)printf("code execute if condition is true: %d\n", if_else(10, 10));
    (void)printf("code execute else if condition is true: %d\n", if_else(2, 4));
    (void)printf("code execute not if nor else if condition is true: %d\n", if_else(4, 2));
    (void)putchar('\n');

    (void)puts("1.3 SWITCH ");
    switch_stmt(2, 3, 1);
    (void)putchar('\n');

    (void)puts("1.3 TERNARY ");
    (void)printf("statement if true: %d", tern(3, 4));
    (void)putchar('\n');

    // The report is the program's only output: losing it is a failure.
    if (fflush(stdout) != 0 || ferror(stdout)) {
        (void)fprintf(stderr, "Write error: %s\n", strerror(errno));
        return 1;
    }
    return 0;
}
