// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

#include "exact_copy.h"
#include "reference_merge.h"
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

// Runs fusion on exactly-sized heap copies and returns what it produced.
std::string merge(const std::string &a, const std::string &b)
{
    char *str1 = exact_copy(a);
    char *str2 = exact_copy(b);
    char *tmp_str = static_cast<char *>(malloc(a.size() + b.size() + 1));
    char *got = fusion(str1, str2, tmp_str);
    EXPECT_EQ(got, tmp_str);
    std::string r(got);
    free(str1);
    free(str2);
    free(tmp_str);
    return r;
}

std::string model(const std::string &a, const std::string &b)
{
    std::string r(a.size() + b.size() + 1, '\0');
    reference_merge(a.data(), a.size(), b.data(), b.size(), r.data());
    r.pop_back();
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

// Lengths short of, on and past one and two sixteen-byte steps, bytes all
// distinct so that a byte out of place shows.
const int longest = 40;

std::string distinct_bytes(int n, int first)
{
    std::string s;
    for (int k = 0; k < n; k++)
        s += static_cast<char>(first + k);
    return s;
}

TEST(fusion, agrees_with_the_model_on_longer_pairs)
{
    for (int n_1 = 0; n_1 <= longest; n_1++) {
        for (int n_2 = 0; n_2 <= longest; n_2++) {
            std::string a = distinct_bytes(n_1, 1);
            std::string b = distinct_bytes(n_2, 128);
            ASSERT_EQ(merge(a, b), model(a, b)) << n_1 << " + " << n_2;
        }
    }
}

TEST(fusion, writes_exactly_len_plus_one_bytes_and_only_reads_its_inputs)
{
    // The result sits inside a larger buffer, where AddressSanitizer sees no
    // overrun: guard bytes on both sides must come out as they went in. The
    // table, and the longer pairs that take the sixteen-byte steps.
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const merge_case &c : merge_cases)
        pairs.emplace_back(c.str1, c.str2);
    for (int n_1 = 0; n_1 <= longest; n_1++)
        for (int n_2 = 0; n_2 <= longest; n_2++)
            pairs.emplace_back(distinct_bytes(n_1, 1), distinct_bytes(n_2, 128));

    const size_t guard = 16;
    for (const auto &[a, b] : pairs) {
        size_t len = a.size() + b.size();
        std::string merged = model(a, b) + '\0';
        for (int fill : {0x00, 0x5a, 0xff}) {
            std::vector<char> buf(guard + len + 1 + guard, static_cast<char>(fill));
            std::vector<char> before = buf;
            char *str1 = exact_copy(a);
            char *str2 = exact_copy(b);

            char *got = fusion(str1, str2, buf.data() + guard);

            ASSERT_EQ(got, buf.data() + guard) << a.size() << " + " << b.size();
            ASSERT_TRUE(std::equal(merged.begin(), merged.end(), buf.begin() + guard))
                << "merged wrongly: " << a.size() << " + " << b.size();
            ASSERT_TRUE(std::equal(buf.begin(), buf.begin() + guard, before.begin()))
                << "written before the result: " << a.size() << " + " << b.size();
            ASSERT_TRUE(std::equal(buf.end() - guard, buf.end(), before.end() - guard))
                << "written past the result: " << a.size() << " + " << b.size();
            ASSERT_EQ(std::string(str1), a);
            ASSERT_EQ(std::string(str2), b);
            free(str1);
            free(str2);
        }
    }
}

} // namespace
