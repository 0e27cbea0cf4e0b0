// SPDX-License-Identifier: MIT
// The merge tool as a real process: its outputs, streams and exit status.
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "run_process.h"

namespace {

std::string usage_of(const std::string &name)
{
    return "Usage:<" + name + "><first string><Second string>\n";
}

const char alloc_error[] = "Memory allocation error\n";

struct cli_case {
    const char *what;
    std::vector<std::string> argv;
    std::string out;
    std::string err;
    int status;
};

std::string bytes(int from, int to, int step)
{
    std::string s;
    for (int c = from; c <= to; c += step)
        s += static_cast<char>(c);
    return s;
}

std::vector<cli_case> cli_cases()
{
    const std::string big_a(131071, 'a'); // the longest argument Linux passes
    const std::string big_b(131071, 'b');
    std::string big_ab;
    for (size_t k = 0; k < big_a.size(); k++)
        big_ab += "ab";
    return {
        {"program name alone", {"tavrin"}, "", usage_of("tavrin"), 1},
        {"one string", {"./tavrin", "abc"}, "", usage_of("./tavrin"), 1},
        {"three strings", {"tavrin", "a", "b", "c"}, "", usage_of("tavrin"), 1},
        {"four strings", {"tavrin", "a", "b", "c", "d"}, "", usage_of("tavrin"), 1},
        {"conversions in the program name", {"%s%n%d", "x"}, "", usage_of("%s%n%d"), 1},
        {"empty program name", {""}, "", usage_of(""), 1},
        {"first longer", {"tavrin", "abcd", "xy"}, "merge string: axbycd\n", "", 0},
        {"second longer", {"tavrin", "xy", "abcd"}, "merge string: xaybcd\n", "", 0},
        {"equal lengths", {"tavrin", "abc", "xyz"}, "merge string: axbycz\n", "", 0},
        {"both empty", {"tavrin", "", ""}, "merge string: \n", "", 0},
        {"first empty", {"tavrin", "", "xyz"}, "merge string: xyz\n", "", 0},
        {"second empty", {"tavrin", "abc", ""}, "merge string: abc\n", "", 0},
        {"percent signs", {"tavrin", "%s%n", "%d"}, "merge string: %%sd%n\n", "", 0},
        {"leading dashes are data", {"tavrin", "-h", "--help"}, "merge string: --h-help\n", "", 0},
        // Odd bytes first, even bytes second: merged, they come out in order.
        {"every byte value",
         {"tavrin", bytes(1, 255, 2), bytes(2, 254, 2)},
         "merge string: " + bytes(1, 255, 1) + "\n",
         "",
         0},
        {"largest strings", {"tavrin", big_a, big_b}, "merge string: " + big_ab + "\n", "", 0},
    };
}

TEST(tavrin, outcomes_by_command_line)
{
    for (const cli_case &c : cli_cases()) {
        run_result r = run_process(TAVRIN_PATH, c.argv);
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what;
    }
}

TEST(tavrin, a_lost_result_line_is_a_failure)
{
    struct {
        out_to out;
        std::string err;
    } const cases[] = {
        {out_to::dev_full, "Write error: No space left on device\n"},
        {out_to::closed, "Write error: Bad file descriptor\n"},
    };
    for (const auto &c : cases) {
        for (const std::string &s : {std::string("xy"), std::string(131071, 'x')}) {
            run_result r = run_process(TAVRIN_PATH, {"tavrin", "abcd", s}, {.out = c.out});
            EXPECT_EQ(r.err, c.err);
            EXPECT_EQ(r.status, 1);
        }
    }
}

TEST(tavrin, writes_the_same_line_to_a_file_and_a_terminal)
{
    for (out_to out : {out_to::file, out_to::pty}) {
        run_result r = run_process(TAVRIN_PATH, {"tavrin", "abcd", "xy"}, {.out = out});
        EXPECT_EQ(r.out, "merge string: axbycd\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
}

// The arguments and environment of each execve that strace logged, after the
// path of the program started.
std::vector<std::pair<std::string, std::string>> execs_in(const std::string &log)
{
    std::vector<std::pair<std::string, std::string>> execs;
    const std::string call = "execve(\"";
    for (size_t at = log.find(call); at != std::string::npos; at = log.find(call, at + 1)) {
        size_t path_end = log.find("\", ", at + call.size());
        size_t line_end = log.find('\n', at);
        if (path_end == std::string::npos || path_end > line_end)
            break;
        execs.emplace_back(log.substr(at + call.size(), path_end - at - call.size()),
                           log.substr(path_end + 1, line_end - path_end - 1));
    }
    return execs;
}

TEST(tavrin, restarts_once_where_the_kernel_randomises_widely)
{
    if (!TAVRIN_RESTARTS)
        GTEST_SKIP() << "this compiler's sanitizer run-time copes with any randomisation";
    if (under_emulator())
        GTEST_SKIP() << "the emulator keeps its own address space; a restart is not traced there";
    const std::string bits = read_file("/proc/sys/vm/mmap_rnd_bits");
    if (bits.empty() || std::stoi(bits) <= 28)
        GTEST_SKIP() << "the kernel randomises mappings with " << bits.substr(0, bits.size() - 1)
                     << " bits, which needs no restart; CI raises it to the kernel's maximum";
    ASSERT_EQ(access("/usr/bin/strace", X_OK), 0) << "needs strace (Debian package strace)";

    const std::string log_name = temp_file("tavrin_restart");
    // bash starts tavrin under a name of its own, to show that it is kept.
    // LeakSanitizer cannot run under strace.
    run_result r = run_process("/usr/bin/strace",
                               {"strace", "-f", "-qq", "-v", "-s", "256", "-e", "trace=execve",
                                "-e", "signal=none", "-o", log_name, "/bin/bash", "-c",
                                "exec -a 'a name' \"$0\" abcd xy", TAVRIN_PATH},
                               {.env = {"ASAN_OPTIONS=detect_leaks=0", "MARK=a b"}});
    std::string log = read_file(log_name);
    (void)unlink(log_name.c_str());
    EXPECT_EQ(r.out, "merge string: axbycd\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);

    auto execs = execs_in(log);
    ASSERT_EQ(execs.size(), 3U) << "bash, tavrin and its one restart; strace logged:\n" << log;
    EXPECT_EQ(execs[1].first, TAVRIN_PATH) << log;
    EXPECT_EQ(execs[2].first, "/proc/self/exe") << log;
    EXPECT_EQ(execs[2].second, execs[1].second) << "the restart changed the arguments or "
                                                   "the environment";
    EXPECT_EQ(execs[1].second.rfind(", [\"a name\", \"abcd\", \"xy\"], [", 0), 0U) << log;
    EXPECT_NE(execs[1].second.find("\"MARK=a b\""), std::string::npos) << log;
}

} // namespace

// The same main, linked with a shim that can fail allocations and fake
// lengths, and that records allocations, releases and the result write.
namespace {

struct shim_result {
    run_result r;
    std::string log;
};

shim_result run_shim(std::vector<std::string> env, out_to out = out_to::pipe)
{
    std::string log_name = temp_file("tavrin_shim");
    env.push_back("SHIM_LOG=" + log_name);
    shim_result s;
    s.r = run_process(TAVRIN_SHIM_PATH, {"tavrin", "abcd", "xy"}, {.env = env, .out = out});
    s.log = read_file(log_name);
    (void)unlink(log_name.c_str());
    return s;
}

TEST(tavrin_allocation, each_failure_releases_what_is_held_and_nothing_leaks)
{
    struct {
        const char *fail;
        std::string log;
    } const cases[] = {
        {"1", "malloc 5 null\n"},
        {"2", "malloc 5\nmalloc 3 null\nfree 1\n"},
        {"3", "malloc 5\nmalloc 3\nmalloc 7 null\nfree 1\nfree 2\n"},
    };
    for (const auto &c : cases) {
        shim_result s = run_shim({std::string("SHIM_FAIL_MALLOC=") + c.fail});
        EXPECT_EQ(s.r.out, "") << c.fail;
        EXPECT_EQ(s.r.err, alloc_error) << c.fail; // once, and no leak report
        EXPECT_EQ(s.r.status, 1) << c.fail;
        EXPECT_EQ(s.log, c.log) << c.fail;
    }
}

TEST(tavrin_allocation, success_sizes_buffers_exactly_and_releases_copies_before_writing)
{
    shim_result s = run_shim({});
    EXPECT_EQ(s.r.out, "merge string: axbycd\n");
    EXPECT_EQ(s.r.err, "");
    EXPECT_EQ(s.r.status, 0);
    EXPECT_EQ(s.log, "malloc 5\nmalloc 3\nmalloc 7\nfree 1\nfree 2\nprintf\nfree 3\n");
}

TEST(tavrin_allocation, a_failed_write_still_releases_the_result)
{
    shim_result s = run_shim({}, out_to::dev_full);
    EXPECT_EQ(s.r.err, "Write error: No space left on device\n"); // and no leak report
    EXPECT_EQ(s.r.status, 1);
    EXPECT_EQ(s.log, "malloc 5\nmalloc 3\nmalloc 7\nfree 1\nfree 2\nprintf\nfree 3\n");
}

TEST(tavrin_allocation, leak_detection_is_live)
{
    // Control for the tests above: with releases skipped, LeakSanitizer must
    // speak, or their clean standard error would prove nothing.
    if (under_emulator())
        GTEST_SKIP() << "LeakSanitizer cannot run under qemu-user (its stop-the-world needs "
                        "ptrace); leaks are checked by the native builds";
    shim_result s = run_shim({"SHIM_NO_FREE=1"});
    EXPECT_NE(s.r.err.find("ERROR: LeakSanitizer: detected memory leaks"), std::string::npos)
        << s.r.err;
    EXPECT_NE(s.r.status, 0);
}

TEST(tavrin_allocation, a_log_that_cannot_be_written_fails_the_run)
{
    // Or the cases that expect an empty log would pass with none kept.
    run_result r = run_process(TAVRIN_SHIM_PATH, {"tavrin", "abcd", "xy"},
                               {.env = {"SHIM_LOG=/nonexistent/shim.log"}});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "shim: cannot open SHIM_LOG /nonexistent/shim.log: No such file or directory\n");
    EXPECT_EQ(r.status, 125);
}

TEST(tavrin_allocation, no_argument_vector_names_the_program_tavrin)
{
    shim_result s = run_shim({"SHIM_ARGC_ZERO=1"});
    EXPECT_EQ(s.r.out, "");
    EXPECT_EQ(s.r.err, usage_of("tavrin"));
    EXPECT_EQ(s.r.status, 1);
    EXPECT_EQ(s.log, "");
}

TEST(tavrin_allocation, lengths_beyond_int_are_refused_before_allocating)
{
    // The first allocation is made to fail, so an accepted pair shows the size
    // it asked for and a refused pair shows no allocation at all.
    struct {
        const char *lengths;
        std::string log;
    } const cases[] = {
        {"2147483646,0", "malloc 2147483647 null\n"}, // sum + 1 is INT_MAX: fits
        {"1073741823,1073741823", "malloc 1073741824 null\n"},
        {"0,2147483646", "malloc 1 null\n"},
        {"2147483647,0", ""},
        {"0,2147483647", ""},
        {"1073741824,1073741823", ""},
        {"2147483646,1", ""},
        {"1,2147483647", ""},          // the first below the limit, the sum above
        {"1073741824,1073741824", ""}, // 2^30 each
        {"4294967301,1", ""},          // would narrow to 5
        {"18446744073709551615,18446744073709551615", ""},
    };
    for (const auto &c : cases) {
        shim_result s = run_shim({std::string("SHIM_STRLEN=") + c.lengths, "SHIM_FAIL_MALLOC=1"});
        EXPECT_EQ(s.r.out, "") << c.lengths;
        EXPECT_EQ(s.r.err, alloc_error) << c.lengths;
        EXPECT_EQ(s.r.status, 1) << c.lengths;
        EXPECT_EQ(s.log, c.log) << c.lengths;
    }
}

} // namespace
