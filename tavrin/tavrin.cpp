#include "tavrin.h"

#include <cstring>
#include <emmintrin.h>

char *fusion(char *str1, char *str2, char *tmp_str)
{
    int len_1 = (int)strlen(str1);
    int len_2 = (int)strlen(str2);
    int len = len_1 + len_2;
    int i_1 = 0;
    int i_2 = 0;
    int i = 0;

    // While both strings have sixteen bytes left, interleave them sixteen at
    // a time (SSE2, which every x86-64 has): under AddressSanitizer every
    // access is checked, so fewer, wider accesses make the merge cheap.
    while (i_1 + 16 <= len_1 && i_2 + 16 <= len_2) {
        __m128i w_1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(str1 + i_1));
        __m128i w_2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(str2 + i_2));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(tmp_str + i), _mm_unpacklo_epi8(w_1, w_2));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(tmp_str + i + 16),
                         _mm_unpackhi_epi8(w_1, w_2));
        i_1 += 16;
        i_2 += 16;
        i += 32;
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
