// SPDX-License-Identifier: MIT
// fusion: the merge of two strings, their bytes taken alternately.
#include "tavrin.h"

#include <cstring>

// Sixteen bytes as one value. The compiler's vector extension, which GCC and
// Clang share, maps it to whatever vector registers the target has.
typedef char bytes_16 __attribute__((vector_size(16)));

// Sixteen bytes chosen from a and b by constant indices: 0 to 15 pick a's
// bytes, 16 to 31 pick b's. Clang has only __builtin_shufflevector, GCC
// before 12 only __builtin_shuffle.
#ifdef __clang__
#define shuffle_16(a, b, ...) __builtin_shufflevector(a, b, __VA_ARGS__)
#else
#define shuffle_16(a, b, ...) __builtin_shuffle(a, b, bytes_16{__VA_ARGS__})
#endif

char *fusion(char *str1, char *str2, char *tmp_str)
{
    int len_1 = static_cast<int>(strlen(str1));
    int len_2 = static_cast<int>(strlen(str2));
    int len = len_1 + len_2;
    int i_1 = 0;
    int i_2 = 0;
    int i = 0;

    // While both strings have sixteen bytes left, interleave them sixteen at
    // a time: under AddressSanitizer every access is checked, so fewer, wider
    // accesses make the merge cheap. memcpy keeps the unaligned loads and
    // stores defined; it compiles to single vector moves, checked as such.
    while (i_1 + 16 <= len_1 && i_2 + 16 <= len_2) {
        bytes_16 w_1;
        bytes_16 w_2;
        memcpy(&w_1, str1 + i_1, 16);
        memcpy(&w_2, str2 + i_2, 16);
        bytes_16 low = shuffle_16(w_1, w_2, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
        bytes_16 high =
            shuffle_16(w_1, w_2, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
        memcpy(tmp_str + i, &low, 16);
        memcpy(tmp_str + i + 16, &high, 16);
        i_1 += 16;
        i_2 += 16;
        i += 32;
    }

    // The rest a byte at a time; i is even here and i_1 + i_2 == i.
    for (; i < len; i++) {
        // The first and the last case both take the first string's next
        // byte: at an even place while it lasts, and at an odd place once
        // the second string is used up.
        if ((i & 1) == 0 && i_1 < len_1)
            tmp_str[i] = str1[i_1++]; // NOLINT(bugprone-branch-clone)
        else if (i_2 < len_2)
            tmp_str[i] = str2[i_2++];
        else
            tmp_str[i] = str1[i_1++];
    }
    tmp_str[len] = '\0';
    return tmp_str;
}
