// How the shipped programs are built, read off the binaries themselves.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "run_process.h"

namespace {

std::string readelf(const char *what, const std::string &path)
{
    run_result r = run_process("/usr/bin/readelf", {"readelf", "-W", what, path});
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

TEST(tavrin_binary, is_a_pie_with_debug_information_and_static_sanitizers)
{
    expect_pie(TAVRIN_PATH);
    EXPECT_TRUE(has(readelf("-S", TAVRIN_PATH), " .debug_info "));
    std::string syms = readelf("-s", TAVRIN_PATH);
    EXPECT_TRUE(has(syms, "__asan_report_load1"));
    EXPECT_TRUE(has(syms, "__ubsan_handle_"));
    for (const std::string &lib : needed_libraries(TAVRIN_PATH))
        EXPECT_FALSE(has(lib, "asan") || has(lib, "ubsan")) << lib;
}

TEST(tavrin_binary, null_on_failed_allocation_and_leak_detection_are_the_defaults)
{
    run_result r = run_process(TAVRIN_PATH, {"tavrin", "a", "b"}, {.env = {"ASAN_OPTIONS=help=1"}});
    // Each flag is printed as its name, then its description ending in the value.
    for (const char *flag : {"\tallocator_may_return_null\n", "\tdetect_leaks\n"}) {
        size_t at = r.err.find(flag);
        ASSERT_NE(at, std::string::npos) << flag;
        size_t end = r.err.find('\n', at + strlen(flag));
        EXPECT_TRUE(has(r.err.substr(at, end - at), "(Current Value: true)")) << flag;
    }
    EXPECT_EQ(r.out, "merge string: ab\n");
}

TEST(struct_binary, is_a_plain_pie_linked_against_the_c_library_alone)
{
    expect_pie(STRUCT_PATH);
    EXPECT_FALSE(has(readelf("-S", STRUCT_PATH), " .debug_"));
    std::string syms = readelf("-s", STRUCT_PATH);
    EXPECT_FALSE(has(syms, "__asan_"));
    EXPECT_FALSE(has(syms, "__ubsan_"));
    EXPECT_EQ(needed_libraries(STRUCT_PATH), std::vector<std::string>{"libc.so.6"});
}

} // namespace
