// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "tavrin.h"

namespace {

struct merge_case {
    const char *str1;
    const char *str2;
    const char *merged;
};

const merge_case merge_cases[] = {
    {"abcd", "xy", "axbycd"}, // first longer: its tail takes odd places too
    {"xy", "abcd", "xaybcd"}, // second longer: its tail takes even places too
    {"abcdef", "xy", "axbycdef"},
    {"a", "wxyz", "awxyz"},
    {"ab", "xy", "axby"},
    {"abc", "xyz", "axbycz"},
    {"", "xy", "xy"},
    {"ab", "", "ab"},
    {"", "", ""},
    {"\xc3\xa9", "x", "\xc3x\xa9"}, // bytes, not characters
};

// A heap block holding exactly s and its terminator, so that any access
// beyond it is an AddressSanitizer report.
char *heap_copy(const std::string &s)
{
    char *p = static_cast<char *>(malloc(s.size() + 1));
    memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

// Runs fusion on exactly-sized heap copies and returns what it produced.
std::string merge(const std::string &a, const std::string &b)
{
    char *str1 = heap_copy(a);
    char *str2 = heap_copy(b);
    char *tmp_str = static_cast<char *>(malloc(a.size() + b.size() + 1));
    char *got = fusion(str1, str2, tmp_str);
    EXPECT_EQ(got, tmp_str);
    std::string r(got);
    free(str1);
    free(str2);
    free(tmp_str);
    return r;
}

// The obvious definition: byte k of each string in turn, first string first.
std::string model(const std::string &a, const std::string &b)
{
    std::string r;
    for (size_t k = 0; k < a.size() || k < b.size(); k++) {
        if (k < a.size())
            r += a[k];
        if (k < b.size())
            r += b[k];
    }
    return r;
}

TEST(fusion, merges_the_table_of_pairs)
{
    for (const merge_case &c : merge_cases)
        EXPECT_EQ(merge(c.str1, c.str2), c.merged) << c.str1 << " + " << c.str2;
}

TEST(fusion, agrees_with_the_model_on_every_short_pair)
{
    const char alphabet[] = {'a', 'z', '\xff'};
    std::vector<std::string> all = {""};
    for (size_t k = 0; k < all.size(); k++)
        if (all[k].size() < 5)
            for (char c : alphabet)
                all.push_back(all[k] + c);
    ASSERT_EQ(all.size(), 364u); // 1 + 3 + 9 + 27 + 81 + 243

    for (const std::string &a : all)
        for (const std::string &b : all)
            ASSERT_EQ(merge(a, b), model(a, b)) << '"' << a << "\" + \"" << b << '"';
}

TEST(fusion, agrees_with_the_model_on_longer_pairs)
{
    // Lengths short of, on and past one and two sixteen-byte steps, bytes all
    // distinct so that a byte out of place shows.
    for (int n_1 = 0; n_1 <= 40; n_1++) {
        for (int n_2 = 0; n_2 <= 40; n_2++) {
            std::string a;
            std::string b;
            for (int k = 0; k < n_1; k++)
                a += static_cast<char>(1 + k);
            for (int k = 0; k < n_2; k++)
                b += static_cast<char>(128 + k);
            ASSERT_EQ(merge(a, b), model(a, b)) << n_1 << " + " << n_2;
        }
    }
}

TEST(fusion, writes_exactly_len_plus_one_bytes_and_only_reads_its_inputs)
{
    const size_t guard = 16;
    for (const merge_case &c : merge_cases) {
        std::string a = c.str1;
        std::string b = c.str2;
        size_t len = a.size() + b.size();
        for (int fill : {0x00, 0x5a, 0xff}) {
            std::vector<char> buf(guard + len + 1 + guard, static_cast<char>(fill));
            std::vector<char> before = buf;
            char *str1 = heap_copy(a);
            char *str2 = heap_copy(b);

            char *got = fusion(str1, str2, buf.data() + guard);

            EXPECT_EQ(got, buf.data() + guard);
            EXPECT_EQ(std::string(buf.data() + guard, len + 1), std::string(c.merged, len + 1));
            EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + guard, before.begin()));
            EXPECT_TRUE(std::equal(buf.end() - guard, buf.end(), before.end() - guard));
            EXPECT_EQ(std::string(str1), a);
            EXPECT_EQ(std::string(str2), b);
            free(str1);
            free(str2);
        }
    }
}

} // namespace
