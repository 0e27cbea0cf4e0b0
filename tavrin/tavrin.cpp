#include "tavrin.h"

#include <cstdint>
#include <cstring>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "spread() assumes little-endian words");

// Moves four bytes apart, a zero byte after each: as stored in memory,
// b0 b1 b2 b3 becomes b0 0 b1 0 b2 0 b3 0.
static uint64_t spread(uint32_t x)
{
    uint64_t v = x;
    v = (v | v << 16) & 0x0000ffff0000ffffu;
    v = (v | v << 8) & 0x00ff00ff00ff00ffu;
    return v;
}

char *fusion(char *str1, char *str2, char *tmp_str)
{
    int len_1 = (int)strlen(str1);
    int len_2 = (int)strlen(str2);
    int len = len_1 + len_2;
    int i_1 = 0;
    int i_2 = 0;
    int i = 0;

    // While both strings have four bytes left, merge them four at a time:
    // under AddressSanitizer every access is checked, so fewer, wider
    // accesses are what makes the merge cheap.
    while (i_1 + 4 <= len_1 && i_2 + 4 <= len_2) {
        uint32_t w_1;
        uint32_t w_2;
        memcpy(&w_1, str1 + i_1, 4);
        memcpy(&w_2, str2 + i_2, 4);
        uint64_t w = spread(w_1) | spread(w_2) << 8;
        memcpy(tmp_str + i, &w, 8);
        i_1 += 4;
        i_2 += 4;
        i += 8;
    }

    // The rest a byte at a time; i is even here and i_1 + i_2 == i.
    for (; i < len; i++) {
        // The first and last cases copy alike, for different reasons.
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
