// SPDX-License-Identifier: MIT
// The demonstration as a real process: the same report whatever it is given.
#include <csignal>
#include <gtest/gtest.h>
#include <string>

#include "files.h"
#include "lost_output.h"
#include "run_process.h"

namespace {

TEST(struct_report, is_the_same_bytes_whatever_it_is_given_and_wherever_it_writes)
{
    const struct {
        const char *what;
        std::vector<std::string> argv;
        run_options opt;
    } cases[] = {
        {"no arguments, a pipe", {"struct"}, {}},
        {"arguments", {"struct", "-h", "--help", "%s%n", ""}, {}},
        {"input", {"struct"}, {.input = "1 2 3\nquit\n"}},
        {"a file", {"struct"}, {.out = out_to::file}},
        {"a terminal", {"struct"}, {.out = out_to::pty}},
    };
    const std::string report = read_file(STRUCT_REPORT);
    for (const auto &c : cases) {
        run_result r = run_process(STRUCT_PATH, c.argv, c.opt);
        EXPECT_EQ(r.out, report) << c.what;
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_EQ(r.status, 0) << c.what;
    }
}

TEST(struct_report, a_lost_report_is_a_failure)
{
    // Fully buffered, the last flush fails; line-buffered (a terminal), each
    // line's write fails and the last flush has nothing left to fail on.
    for (const lost_output &c : lost_outputs) {
        run_result r = run_process(STRUCT_PATH, {"struct"},
                                   {.out = c.out, .sigpipe_ignored = c.sigpipe_ignored});
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
}

} // namespace
