// SPDX-License-Identifier: MIT
// How the shipped programs are built, read off the binaries themselves.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "run_process.h"

namespace {

std::string readelf(const char *what, const std::string &path)
{
    run_result r = run_process(READELF_PATH, {"readelf", "-W", what, path}, {.host_tool = true});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

bool has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// The shared libraries the program asks for, in order.
std::vector<std::string> needed_libraries(const std::string &path)
{
    std::vector<std::string> libs;
    std::string dyn = readelf("-d", path);
    for (size_t at = 0; (at = dyn.find("(NEEDED)", at)) != std::string::npos;) {
        size_t open = dyn.find('[', at);
        size_t close = dyn.find(']', open);
        libs.push_back(dyn.substr(open + 1, close - open - 1));
        at = close;
    }
    return libs;
}

// A position-independent executable: a dynamic object that is marked PIE
// and asks for a program interpreter.
void expect_pie(const std::string &path)
{
    EXPECT_TRUE(has(readelf("-h", path), "DYN (Position-Independent Executable file)"));
    EXPECT_TRUE(has(readelf("-d", path), "PIE"));
    EXPECT_TRUE(has(readelf("-l", path), "INTERP"));
}

// Relocations resolved at start and then made read-only (-z relro -z now).
void expect_full_relro(const std::string &path)
{
    EXPECT_TRUE(has(readelf("-l", path), "GNU_RELRO"));
    EXPECT_TRUE(has(readelf("-d", path), "BIND_NOW"));
}

// Its code's instrumentation and debug information are read off the machine
// code by tests/package/tavrin_build_test.sh.
TEST(tavrin_binary, is_a_pie_with_static_sanitizer_run_times)
{
    expect_pie(TAVRIN_PATH);
    expect_full_relro(TAVRIN_PATH);
    for (const std::string &lib : needed_libraries(TAVRIN_PATH))
        EXPECT_FALSE(has(lib, "asan") || has(lib, "ubsan")) << lib;
}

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

TEST(struct_binary, is_a_plain_hardened_stripped_pie_linked_against_the_c_library_alone)
{
    expect_pie(STRUCT_PATH);
    expect_full_relro(STRUCT_PATH);
    std::string sections = readelf("-S", STRUCT_PATH);
    EXPECT_FALSE(has(sections, " .debug_"));
    EXPECT_FALSE(has(sections, " .symtab "));
    EXPECT_FALSE(has(sections, " .comment "));
    // Fortified: printf goes through its checking variant, where this
    // compiler and C library can do that at all (configure tells).
    if (PRINTF_FORTIFIED) {
        std::string imports = readelf("--dyn-syms", STRUCT_PATH);
        EXPECT_TRUE(has(imports, " __printf_chk@") || has(imports, " __vprintf_chk@")) << imports;
    }
    std::string syms = readelf("-s", STRUCT_PATH);
    EXPECT_FALSE(has(syms, "__asan_"));
    EXPECT_FALSE(has(syms, "__ubsan_"));
    EXPECT_EQ(needed_libraries(STRUCT_PATH), std::vector<std::string>{"libc.so.6"});
}

} // namespace
