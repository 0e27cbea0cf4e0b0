// SPDX-License-Identifier: MIT
// The merge tool's job done plainly: a heap copy of each string, a byte
// loop into a third block, one printf. Built as tavrin is, it is the least
// the job costs through that build.
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc != 3)
        return 1;
    size_t n_1 = strlen(argv[1]);
    size_t n_2 = strlen(argv[2]);
    char *str1 = static_cast<char *>(malloc(n_1 + 1));
    char *str2 = static_cast<char *>(malloc(n_2 + 1));
    char *merged = static_cast<char *>(malloc(n_1 + n_2 + 1));
    if (str1 == nullptr || str2 == nullptr || merged == nullptr) {
        free(str1);
        free(str2);
        free(merged);
        return 1;
    }
    memcpy(str1, argv[1], n_1 + 1);
    memcpy(str2, argv[2], n_2 + 1);
    size_t i_1 = 0;
    size_t i_2 = 0;
    size_t i = 0;
    while (i_1 < n_1 || i_2 < n_2) {
        if (i_1 < n_1)
            merged[i++] = str1[i_1++];
        if (i_2 < n_2)
            merged[i++] = str2[i_2++];
    }
    merged[i] = '\0';
    (void)printf("merge string: %s\n", merged);
    free(str1);
    free(str2);
    free(merged);
    return 0;
}
