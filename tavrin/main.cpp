// SPDX-License-Identifier: MIT
// tavrin's command: checks its two strings, copies them, has fusion merge
// them and prints the result line, and chooses the exit status.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tavrin.h"

// Interleaves its two arguments, so "abcd" and "xy" print as "merge string: axbycd". Lengths are
// bounded first, then both strings are copied to the heap, merged by fusion into a third buffer
// and printed; a failure at any step exits 1.
int main(int argc, char **argv)
{
    const char no_memory[] = "Memory allocation error\n";

    if (argc != 3) {
        (void)fprintf(stderr, "Usage:<%s><first string><Second string>\n",
                      argc > 0 ? argv[0] : "tavrin");
        return 1;
    }

    // Lengths and sizes are int; refuse what would not fit rather than wrap.
    size_t n_1 = strlen(argv[1]);
    size_t n_2 = strlen(argv[2]);
    // The first test keeps INT_MAX - n_1 from wrapping as unsigned. Together they hold the sum to
    // INT_MAX - 1, leaving room for the terminator.
    if (n_1 >= INT_MAX || n_2 >= INT_MAX - n_1) {
        (void)fwrite(no_memory, 1, sizeof no_memory - 1, stderr);
        return 1;
    }
    int len_1 = static_cast<int>(n_1);
    int len_2 = static_cast<int>(n_2);

    char *str1 = static_cast<char *>(malloc(static_cast<size_t>(len_1) + 1));
    if (str1 == nullptr) {
        (void)fwrite(no_memory, 1, sizeof no_memory - 1, stderr);
        return 1;
    }
    strcpy(str1, argv[1]); // NOLINT(clang-analyzer-security.insecureAPI.strcpy): sized above

    char *str2 = static_cast<char *>(malloc(static_cast<size_t>(len_2) + 1));
    if (str2 == nullptr) {
        (void)fwrite(no_memory, 1, sizeof no_memory - 1, stderr);
        free(str1);
        return 1;
    }
    strcpy(str2, argv[2]); // NOLINT(clang-analyzer-security.insecureAPI.strcpy): sized above

    // One terminator serves both strings: 4 + 2 + 1 = 7 bytes for "abcd" and "xy".
    char *tmp_str = static_cast<char *>(malloc(static_cast<size_t>(len_1 + len_2) + 1));
    if (tmp_str == nullptr) {
        (void)fwrite(no_memory, 1, sizeof no_memory - 1, stderr);
        free(str1);
        free(str2);
        return 1;
    }

    // The returned pointer is printed and freed below, after both inputs are gone, so it must not
    // point into them.
    tmp_str = fusion(str1, str2, tmp_str);
    free(str1);
    free(str2);

    (void)printf("merge string: %s\n", tmp_str);
    // The line is the program's only output: losing it is a failure.
    if (fflush(stdout) != 0 || ferror(stdout)) {
        (void)fprintf(stderr, "Write error: %s\n", strerror(errno));
        free(tmp_str);
        return 1;
    }
    free(tmp_str);
    return 0;
}
