// SPDX-License-Identifier: MIT
// The start-up code's parsing, built here with the sanitizers: every text
// and list it is given is a heap block of exactly its size, so that a read
// or a write past it is AddressSanitizer's report.
#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "exact_copy.h"
#include "parsing.h"

namespace {

// An environment as the kernel lays it out: exact strings, then a null.
struct exact_env {
    std::vector<char *> entries;
    char **list;
    explicit exact_env(const std::vector<std::string> &env)
    {
        list = static_cast<char **>(malloc((env.size() + 1) * sizeof(char *)));
        for (size_t k = 0; k < env.size(); k++) {
            entries.push_back(exact_copy(env[k], true));
            list[k] = entries.back();
        }
        list[env.size()] = nullptr;
    }
    exact_env(const exact_env &) = delete;
    exact_env &operator=(const exact_env &) = delete;
    ~exact_env()
    {
        for (char *e : entries)
            free(e);
        free(static_cast<void *>(list));
    }
};

TEST(startup_parsing, decimal_reads_digits_only_and_no_further)
{
    const struct {
        std::string text;
        long value;
    } cases[] = {
        {"0", 0},
        {"7", 7},
        {"1234567890", 1234567890}, // every digit
        {"4194304", 4194304},       // the largest process id Linux gives
        {"999999999999999999", 999999999999999999},
        {"", -1},
        {"1234567890123456789", -1}, // nineteen digits could overflow
        {"/1", -1},                  // the byte before '0'
        {"1:", -1},                  // the byte after '9'
        {"12a", -1},
        {"-1", -1},
        {"1 ", -1},
    };
    for (const auto &c : cases) {
        char *text = exact_copy(c.text, false);
        EXPECT_EQ(decimal(text, static_cast<long>(c.text.size())), c.value) << c.text;
        free(text);
    }
    EXPECT_EQ(decimal("12", -1), -1); // what a failed readlink returns
}

TEST(startup_parsing, only_a_last_entry_that_is_exactly_a_count_is_taken)
{
    const std::string name = count_name;
    const std::string most = std::to_string(most_restarts);
    const struct {
        std::vector<std::string> env;
        long count;
    } cases[] = {
        {{"A=1", name + "1"}, 1},
        {{name + most}, most_restarts},
        {{"A=1", "B=2", name + most}, most_restarts},
        {{}, 0},
        {{"A=1"}, 0},
        {{name + "0"}, 0},
        {{name + std::to_string(most_restarts + 1)}, 0},
        {{name + "18"}, 0},
        {{name}, 0}, // its terminator where the digit would be
        {{name + "1x"}, 0},
        {{name + "08"}, 0},
        {{name + "3\xc3"}, 0},
        {{"TAVRIN_RESTARTS3"}, 0},
        {{"XAVRIN_RESTARTS=3"}, 0},
        {{"TAVRIN_RESTARTT=3"}, 0},
        {{"TAVRIN_RESTARTR=3"}, 0},
        {{"T"}, 0},
        {{name + "3", "A=1"}, 0}, // not last
    };
    for (const auto &c : cases) {
        exact_env env(c.env);
        EXPECT_EQ(take_count(env.list), c.count) << (c.env.empty() ? "none" : c.env.back());
        size_t kept = c.env.size() - (c.count > 0 ? 1 : 0);
        for (size_t k = 0; k < kept; k++)
            EXPECT_EQ(env.list[k], c.env[k]);
        EXPECT_EQ(env.list[kept], nullptr);
        // A count taken leaves no byte of it behind.
        if (c.count > 0) {
            EXPECT_EQ(std::string(env.entries.back(), name.size() + 2),
                      std::string(name.size() + 2, '\0'));
        }
    }
}

TEST(startup_parsing, the_count_is_added_within_its_block_and_taken_back)
{
    for (size_t n : {0UL, 1UL, 3UL, 3068UL}) {
        std::vector<std::string> given(n, "E");
        for (size_t k = 0; k < n; k++)
            given[k].append(std::to_string(k)).append("=");
        exact_env env(given);
        // Only the n entries, no terminator: add_count reads no further.
        std::unique_ptr<char *[]> entries(new char *[n]);
        std::copy(env.list, env.list + n, entries.get());
        for (long count = 1; count <= most_restarts; count++) {
            unsigned long size = counted_size(static_cast<long>(n));
            char *block = static_cast<char *>(malloc(size));
            char **list = add_count(entries.get(), static_cast<long>(n), count, block);
            ASSERT_EQ(static_cast<void *>(list), static_cast<void *>(block));
            for (size_t k = 0; k < n; k++)
                EXPECT_EQ(list[k], env.list[k]);
            EXPECT_EQ(std::string(list[n]), std::string(count_name) + std::to_string(count));
            EXPECT_EQ(list[n + 1], nullptr);
            // The next start takes exactly that count off again.
            EXPECT_EQ(take_count(list), count);
            EXPECT_EQ(list[n], nullptr);
            free(block);
        }
    }
}

} // namespace
