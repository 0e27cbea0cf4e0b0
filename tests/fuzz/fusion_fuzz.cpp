// SPDX-License-Identifier: MIT
// libFuzzer target for fusion. The first byte of an input sets how the rest
// is shared between the two strings (0: all to the second, 255: all to the
// first), so that long strings on both sides, which take the wide path and
// then hand over to the byte loop, come up as soon as inputs grow.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "exact_copy.h"
#include "reference_merge.h"
#include "tavrin.h"

namespace {

const size_t guard = 16;
const char guard_byte = '\x5a';

// A heap block of exactly n bytes and a terminator, zero bytes made 1.
char *string_of(const uint8_t *data, size_t n)
{
    char *s = exact_copy(std::string(reinterpret_cast<const char *>(data), n));
    for (size_t k = 0; k < n; k++)
        s[k] = s[k] == '\0' ? '\x01' : s[k];
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    size_t n = size - 1;
    size_t n_1 = n * data[0] / 255;
    size_t n_2 = n - n_1;
    size_t len = n_1 + n_2;

    char *str1 = string_of(data + 1, n_1);
    char *str2 = string_of(data + 1 + n_1, n_2);
    char *copy_1 = string_of(data + 1, n_1);
    char *copy_2 = string_of(data + 1 + n_1, n_2);
    char *want = static_cast<char *>(malloc(len + 1));
    char *tmp_str = static_cast<char *>(malloc(len + 1 + guard));
    if (want == nullptr || tmp_str == nullptr)
        abort();
    reference_merge(str1, n_1, str2, n_2, want);
    memset(tmp_str, guard_byte, len + 1 + guard);

    char *got = fusion(str1, str2, tmp_str);

    if (got != tmp_str || memcmp(tmp_str, want, len) != 0 || tmp_str[len] != '\0')
        abort();
    for (size_t k = len + 1; k < len + 1 + guard; k++)
        if (tmp_str[k] != guard_byte)
            abort();
    if (memcmp(str1, copy_1, n_1 + 1) != 0 || memcmp(str2, copy_2, n_2 + 1) != 0)
        abort();

    free(str1);
    free(str2);
    free(copy_1);
    free(copy_2);
    free(want);
    free(tmp_str);
    return 0;
}
