// SPDX-License-Identifier: MIT
// The process helper itself: what the other tests rest on.
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include "files.h"
#include "run_process.h"

namespace {

TEST(run_process, moves_a_mebibyte_through_a_child_and_back_unchanged)
{
    // More than any pipe holds, both ways at once: cat writes before it has
    // read everything, so a helper that fed all input first would hang.
    std::string input;
    const size_t mebibyte = size_t{1} << 20;
    for (int k = 0; input.size() < mebibyte; k++)
        input += static_cast<char>(k * 7 + k / 256);
    run_result r = run_process("/bin/cat", {"cat"}, {.input = input, .host_tool = true});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.out.size(), input.size());
    EXPECT_TRUE(r.out == input) << "the bytes came back changed";
}

TEST(run_process, a_file_that_cannot_be_read_is_an_error)
{
    EXPECT_THROW(read_file("/"), std::runtime_error);
    const std::string dir = temp_dir("run_process");
    EXPECT_THROW(read_file(dir + "/missing"), std::runtime_error);
    EXPECT_EQ(rmdir(dir.c_str()), 0);
}

} // namespace
