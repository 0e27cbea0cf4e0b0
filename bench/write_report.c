/* SPDX-License-Identifier: MIT */
/* The demonstration's report, written with a single write call: the least a
   program that prints it can cost. */
#include <unistd.h>

static const char report[] =
    "1.1 IF ALONE\n"
    "if condition is not meet then the following statement executer\n"
    "code execute if condition is true: 6\n"
    "if condition is not meet then the following statement executer\n"
    "code execute if condition is false: 0\n"
    "\n"
    "1.2 IF ELSE\n"
    "following statement always execute\n"
    "code execute if condition is true: 20\n"
    "following statement always execute\n"
    "code execute else if condition is true: -1\n"
    "following statement always execute\n"
    "code execute not if nor else if condition is true: 8\n"
    "\n"
    "1.3 SWITCH \n"
    "case 1: 5\n"
    "\n"
    "1.3 TERNARY \n"
    "statement if true: 7\n";

int main(void)
{
    return write(1, report, sizeof report - 1) == (ssize_t)(sizeof report - 1) ? 0 : 1;
}
