// SPDX-License-Identifier: MIT
// The demonstration's routines called directly, from a build of
// demo/struct.cpp whose main is renamed aside and whose arithmetic runs under
// UndefinedBehaviorSanitizer (any report aborts the test).
#include <climits>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

// Runs four integer routines over tables of operands and compares both the value returned and the
// exact text written to standard output. To catch the text, descriptor 1 is pointed at a temporary
// file during the call, then put back and the file read. The two-operand routines share one
// checker; the switch routine returns nothing, so its printed lines carry its results. Operands at
// the limits of int expect the value wrapped to 32 bits.
int if_alone(int num_1, int num_2);
int if_else(int num_1, int num_2);
void switch_stmt(int num_1, int num_2, int selector);
int tern(int num_1, int num_2);

namespace {

// What f writes on standard output.
std::string captured(const std::function<void()> &f)
{
    FILE *tmp = tmpfile();
    if (tmp == nullptr)
        throw std::runtime_error("cannot make a capture file");
    int saved = dup(1);
    // Text buffered earlier must go out first, or it would land in the temporary file and count as
    // f's. If a step fails, f is not run.
    bool redirected = saved >= 0 && fflush(stdout) == 0 && dup2(fileno(tmp), 1) == 1;
    if (redirected) {
        f();
        // Flushed only after descriptor 1 is put back, f's buffered text would miss the file.
        redirected = fflush(stdout) == 0;
    }
    bool restored = saved >= 0 && dup2(saved, 1) == 1 && close(saved) == 0;
    std::string s;
    // Descriptor 1 shared this file's offset, so f's writes left it at the end.
    rewind(tmp);
    // An int, so that a byte 0xff stays distinct from EOF.
    int c;
    while ((c = fgetc(tmp)) != EOF)
        s += static_cast<char>(c);
    // fclose comes first in the condition so that the file is closed even when an earlier step
    // failed.
    if (fclose(tmp) != 0 || !redirected || !restored)
        throw std::runtime_error("cannot capture standard output");
    return s;
}

struct binary_case {
    int num_1;
    int num_2;
    int result;
};

// Calls a two-operand routine and checks its result and its own output.
void expect_calls(int (*routine)(int, int), const binary_case *cases, size_t count,
                  const std::string &line)
{
    for (size_t k = 0; k < count; k++) {
        const binary_case &c = cases[k];
        int got = 0;
        std::string out = captured([&] { got = routine(c.num_1, c.num_2); });
        EXPECT_EQ(got, c.result) << c.num_1 << ", " << c.num_2;
        // The whole text is compared, so a line written twice fails too.
        EXPECT_EQ(out, line) << c.num_1 << ", " << c.num_2;
    }
}

TEST(if_alone, sums_unequal_operands_and_writes_its_line_once)
{
    const binary_case cases[] = {
        {2, 4, 6},
        {5, 5, 0},
        {-7, -7, 0},
        {-3, 3, 0}, // through the sum, not the equal branch
        {0, 0, 0},
        {INT_MAX, 1, INT_MIN},
        {INT_MIN, -1, INT_MAX},
    };
    expect_calls(if_alone, cases, std::size(cases),
                 "if condition is not meet then the following statement executer\n");
}

TEST(if_else, takes_one_branch_and_writes_its_line_once)
{
    // Equal operands give the sum, a smaller first one the difference plus one (2 - 4 + 1 = -1), a
    // larger first one the product: 65536 * 65535 is 2^32 - 65536, which wraps to -65536.
    const binary_case cases[] = {
        {10, 10, 20},
        {2, 4, -1},
        {4, 2, 8},
        {3, 4, 0},
        {0, 0, 0},
        {-1, 1, -1}, // signed: less, so the difference and not the product
        {1, -1, -1},
        {INT_MAX, INT_MAX, -2},
        {65536, 65535, -65536},
        {INT_MIN, INT_MAX, 2},
        {INT_MIN, INT_MIN, 0},
    };
    expect_calls(if_else, cases, std::size(cases), "following statement always execute\n");
}

TEST(tern, picks_sum_or_difference_and_writes_nothing)
{
    // A smaller first operand gives the sum, otherwise the difference: INT_MAX - (-1) wraps to
    // INT_MIN.
    const binary_case cases[] = {
        {3, 4, 7},
        {4, 3, 1},
        {5, 5, 0},
        {-1, 1, 0},
        {INT_MAX, -1, INT_MIN},
        {INT_MIN, INT_MAX, -1},
        {INT_MIN, 1, INT_MIN + 1},
    };
    expect_calls(tern, cases, std::size(cases), "");
}

TEST(switch_stmt, case_two_runs_on_into_the_default)
{
    // Selector 2 prints its difference again under default, while a selector matching no case
    // prints 0 there.
    const struct {
        int num_1, num_2, selector;
        const char *lines;
    } cases[] = {
        {2, 3, 1, "case 1: 5\n"},
        {2, 3, 2, "case 2: -1\ndefault: -1\n"},
        {2, 3, 0, "default: 0\n"},
        {2, 3, 3, "default: 0\n"},
        {2, 3, -1, "default: 0\n"},
        {INT_MAX, 1, 1, "case 1: -2147483648\n"},
        {INT_MIN, 1, 2, "case 2: 2147483647\ndefault: 2147483647\n"},
        {INT_MIN, INT_MAX, INT_MIN, "default: 0\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(captured([&] { switch_stmt(c.num_1, c.num_2, c.selector); }), c.lines)
            << c.num_1 << ", " << c.num_2 << ", " << c.selector;
}

} // namespace
