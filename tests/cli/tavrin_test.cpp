// SPDX-License-Identifier: MIT
// The merge tool as a real process: its outputs, streams and exit status.
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "files.h"
#include "lost_output.h"
#include "run_process.h"
#include "sanitizer_text.h"
#include "yama.h"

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
    // The line alone, and one larger than any pipe holds.
    for (const lost_output &c : lost_outputs) {
        for (const std::string &s : {std::string("xy"), std::string(131071, 'x')}) {
            run_result r = run_process(TAVRIN_PATH, {"tavrin", "abcd", s},
                                       {.out = c.out, .sigpipe_ignored = c.sigpipe_ignored});
            EXPECT_EQ(r.err, c.err);
            EXPECT_EQ(r.status, c.status);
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

} // namespace

// The same main, linked with a shim that can fail allocations and fake
// lengths, and that records allocations, releases and the result write.
namespace {

// What the shim's log says of a run's memory: each allocation's size in
// bytes, in the order they were asked for (null where it failed), how
// often each was released, the releases of what no allocation gave, and
// which allocations had been released when the result line was written.
struct memory_log {
    std::vector<std::string> allocations;
    std::vector<int> releases;
    int stray_releases = 0;
    std::vector<size_t> released_before_the_line;
};

memory_log read_memory_log(const std::string &log)
{
    memory_log m;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("malloc ", 0) == 0) {
            m.allocations.push_back(line.substr(7));
            m.releases.push_back(0);
        } else if (line.rfind("free ", 0) == 0) {
            size_t which = std::stoul(line.substr(5));
            if (which >= 1 && which <= m.releases.size())
                m.releases[which - 1]++;
            else
                m.stray_releases++;
        } else if (line == "printf") {
            for (size_t k = 0; k < m.releases.size(); k++)
                if (m.releases[k] > 0)
                    m.released_before_the_line.push_back(k + 1);
        }
    }
    return m;
}

// True when every allocation that was made was released exactly once, and
// nothing else was.
bool each_released_once(const memory_log &m)
{
    for (size_t k = 0; k < m.allocations.size(); k++)
        if (m.releases[k] != (m.allocations[k].find(" null") == std::string::npos ? 1 : 0))
            return false;
    return m.stray_releases == 0;
}

struct shim_result {
    run_result r;
    std::string log;
    memory_log memory;
};

shim_result run_shim(std::vector<std::string> env, out_to out = out_to::pipe)
{
    std::string log_name = temp_file("tavrin_shim");
    env.push_back("SHIM_LOG=" + log_name);
    shim_result s;
    s.r = run_process(TAVRIN_SHIM_PATH, {"tavrin", "abcd", "xy"}, {.env = env, .out = out});
    s.log = read_file(log_name);
    s.memory = read_memory_log(s.log);
    (void)unlink(log_name.c_str());
    return s;
}

TEST(tavrin_allocation, each_failure_releases_what_is_held_and_nothing_leaks)
{
    // The first, second or third allocation fails: no more are made, and
    // those made are released.
    const struct {
        const char *fail;
        std::vector<std::string> allocations;
    } cases[] = {
        {"1", {"5 null"}},
        {"2", {"5", "3 null"}},
        {"3", {"5", "3", "7 null"}},
    };
    for (const auto &c : cases) {
        shim_result s = run_shim({std::string("SHIM_FAIL_MALLOC=") + c.fail});
        EXPECT_EQ(s.r.out, "") << c.fail;
        EXPECT_EQ(s.r.err, alloc_error) << c.fail; // once, and no leak report
        EXPECT_EQ(s.r.status, 1) << c.fail;
        EXPECT_EQ(s.memory.allocations, c.allocations) << c.fail;
        EXPECT_TRUE(each_released_once(s.memory)) << c.fail << ":\n" << s.log;
    }
}

TEST(tavrin_allocation, success_sizes_buffers_exactly_and_releases_copies_before_writing)
{
    shim_result s = run_shim({});
    EXPECT_EQ(s.r.out, "merge string: axbycd\n");
    EXPECT_EQ(s.r.err, "");
    EXPECT_EQ(s.r.status, 0);
    // The copies and their terminators, then the result and its own.
    EXPECT_EQ(s.memory.allocations, (std::vector<std::string>{"5", "3", "7"}));
    EXPECT_TRUE(each_released_once(s.memory)) << s.log;
    EXPECT_EQ(s.memory.released_before_the_line, (std::vector<size_t>{1, 2})) << s.log;
}

TEST(tavrin_allocation, a_failed_write_still_releases_the_result)
{
    shim_result s = run_shim({}, out_to::dev_full);
    EXPECT_EQ(s.r.err, "Write error: No space left on device\n"); // and no leak report
    EXPECT_EQ(s.r.status, 1);
    EXPECT_TRUE(each_released_once(s.memory)) << s.log;
}

TEST(tavrin_allocation, leak_detection_is_live)
{
    // Control for the tests above: with releases skipped, LeakSanitizer must
    // speak, or their clean standard error would prove nothing.
    NEEDS_PTRACE();
    NEEDS_HELPER_LET_IN(geteuid() == 0);
    shim_result s = run_shim({"SHIM_NO_FREE=1"});
    EXPECT_TRUE(holds_one_whole_leak_report(s.r.err)) << s.r.err;
    EXPECT_NE(s.r.status, 0);
}

TEST(tavrin_allocation, a_log_that_cannot_be_written_fails_the_run)
{
    // Or the cases that expect an empty log would pass with none kept. The
    // log's folder is missing from an empty folder of the test's own.
    const std::string dir = temp_dir("tavrin_shim");
    const std::string log = dir + "/missing/shim.log";
    run_result r =
        run_process(TAVRIN_SHIM_PATH, {"tavrin", "abcd", "xy"}, {.env = {"SHIM_LOG=" + log}});
    (void)rmdir(dir.c_str());
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "shim: cannot open SHIM_LOG " + log + ": No such file or directory\n");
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
