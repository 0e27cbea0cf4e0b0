// SPDX-License-Identifier: MIT
// The sanitizer options tavrin is built with, as its run-time reads them.
// How both binaries are built is read off them by
// tests/package/tavrin_build_test.sh and struct_build_test.sh.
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

TEST(tavrin_binary, a_failed_allocation_returns_null_by_default)
{
    run_result r = run_process(TAVRIN_PATH, {"tavrin", "a", "b"}, {.env = {"ASAN_OPTIONS=help=1"}});
    EXPECT_EQ(flag_value(r.err, "allocator_may_return_null"), "(Current Value: true)");
    EXPECT_EQ(r.out, "merge string: ab\n");
}

TEST(tavrin_binary, leak_detection_is_on_by_default)
{
    if (under_emulator())
        GTEST_SKIP() << "LeakSanitizer cannot run under qemu-user (its stop-the-world needs "
                        "ptrace); leak detection is checked by the native builds";
    run_result r = run_process(TAVRIN_PATH, {"tavrin", "a", "b"}, {.env = {"ASAN_OPTIONS=help=1"}});
    EXPECT_EQ(flag_value(r.err, "detect_leaks"), "(Current Value: true)");
    EXPECT_EQ(r.out, "merge string: ab\n");
}

} // namespace
