// SPDX-License-Identifier: MIT
// The sanitizer options tavrin is built with, as its run-time reads them.
// How both binaries are built is read off them by
// tests/package/tavrin_build_test.sh and struct_build_test.sh.
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "run_process.h"

namespace {

// The value ASAN_OPTIONS=help=1 shows for a flag: its name, then its
// description, which ends in the current value.
std::string flag_value(const std::string &help, const std::string &flag)
{
    size_t at = help.find("\t" + flag + "\n");
    if (at == std::string::npos)
        return "(missing)";
    size_t end = help.find('\n', at + flag.size() + 2);
    std::string text = help.substr(at, end - at);
    size_t value = text.find("(Current Value: ");
    return value == std::string::npos ? "(no value)" : text.substr(value);
}

TEST(tavrin_options, a_failed_allocation_returns_null_by_default)
{
    run_result r = run_process(TAVRIN_PATH, {"tavrin", "a", "b"}, {.env = {"ASAN_OPTIONS=help=1"}});
    EXPECT_EQ(flag_value(r.err, "allocator_may_return_null"), "(Current Value: true)");
    EXPECT_EQ(r.out, "merge string: ab\n");
}

TEST(tavrin_options, leak_detection_is_on_by_default)
{
    NEEDS_PTRACE();
    run_result r = run_process(TAVRIN_PATH, {"tavrin", "a", "b"}, {.env = {"ASAN_OPTIONS=help=1"}});
    EXPECT_EQ(flag_value(r.err, "detect_leaks"), "(Current Value: true)");
    EXPECT_EQ(r.out, "merge string: ab\n");
}

TEST(tavrin_options, malformed_options_stop_it_before_the_line)
{
    const std::string not_a_bool =
        "ERROR: Invalid value for bool option: 'maybe'\n"
        "AddressSanitizer: ERROR: Flag parsing failed.\n";
    const struct {
        const char *env;
        std::string err;
    } cases[] = {
        {"ASAN_OPTIONS=garbage", "AddressSanitizer: ERROR: expected '=' in ASAN_OPTIONS\n"},
        {"LSAN_OPTIONS=garbage", "AddressSanitizer: ERROR: expected '=' in LSAN_OPTIONS\n"},
        {"ASAN_OPTIONS=detect_leaks=maybe", not_a_bool},
        {"LSAN_OPTIONS=detect_leaks=maybe", not_a_bool},
    };
    for (const auto &c : cases) {
        // Under qemu-user the emulator's command sets LSAN_OPTIONS itself.
        if (under_emulator() && strncmp(c.env, "LSAN_OPTIONS=", 13) == 0)
            continue;
        run_result r = run_process(TAVRIN_PATH, {"tavrin", "abcd", "xy"}, {.env = {c.env}});
        EXPECT_EQ(r.out, "") << c.env;
        EXPECT_EQ(r.err, c.err) << c.env;
        EXPECT_EQ(r.status, 1) << c.env;
    }
}

} // namespace
