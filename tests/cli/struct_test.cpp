// SPDX-License-Identifier: MIT
// The demonstration as a real process: the same report whatever it is given.
#include <csignal>
#include <gtest/gtest.h>
#include <string>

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
    // line's write fails and the last flush has nothing left to fail on. A
    // reader that is gone ends it by SIGPIPE, unless that is ignored.
    const struct {
        out_to out;
        bool sigpipe_ignored;
        std::string err;
        int status;
    } cases[] = {
        {out_to::dev_full, false, "Write error: No space left on device\n", 1},
        {out_to::closed, false, "Write error: Bad file descriptor\n", 1},
        {out_to::hung_up_pty, false, "Write error: Input/output error\n", 1},
        {out_to::broken_pipe, false, "", -SIGPIPE},
        {out_to::broken_pipe, true, "Write error: Broken pipe\n", 1},
    };
    for (const auto &c : cases) {
        run_result r = run_process(STRUCT_PATH, {"struct"},
                                   {.out = c.out, .sigpipe_ignored = c.sigpipe_ignored});
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
}

} // namespace
