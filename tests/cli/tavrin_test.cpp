// SPDX-License-Identifier: MIT
// The merge tool as a real process: its outputs, streams and exit status.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "run_process.h"
#include "sanitizer_text.h"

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

// The path, then the arguments and environment, of each execve that strace
// logged (execveat too, where relative to the working folder).
std::vector<std::pair<std::string, std::string>> execs_in(const std::string &log)
{
    std::vector<std::pair<std::string, std::string>> execs;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        size_t at = std::string::npos;
        for (const char *call : {"execve(\"", "execveat(AT_FDCWD, \""}) {
            size_t found = line.find(call);
            if (found != std::string::npos)
                at = found + strlen(call);
        }
        size_t path_end = line.find("\", ", at);
        if (at == std::string::npos || path_end == std::string::npos)
            continue;
        execs.emplace_back(line.substr(at, path_end - at), line.substr(path_end + 1));
    }
    return execs;
}

const char strace[] = "/usr/bin/strace";

// A run under strace, which logs every exec in full, and that log.
// LeakSanitizer cannot run under it, so leak detection is off.
struct traced_run {
    run_result r;
    std::string log;
};

traced_run traced(const std::vector<std::string> &command, std::vector<std::string> env = {})
{
    const std::string log_name = temp_file("tavrin_start");
    std::vector<std::string> argv = {"strace", "-f",          "-qq", "-v",
                                     "-s",     "256",         "-e",  "trace=execve,execveat",
                                     "-e",     "signal=none", "-o",  log_name};
    argv.insert(argv.end(), command.begin(), command.end());
    env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
    traced_run t{run_process(strace, argv, {.env = env, .host_tool = true}), ""};
    t.log = read_file(log_name);
    (void)unlink(log_name.c_str());
    return t;
}

// The start-up check of the older sanitizer run-times (tavrin/sanitizer_restart.cpp),
// seen from outside. LD_SHOW_AUXV makes the loader print the auxiliary
// vector at each start: the name the program was started by (AT_EXECFN)
// and where its headers lie (AT_PHDR).
struct starts_seen {
    std::vector<std::string> names;   // of each start of the program
    std::vector<std::string> headers; // where its headers lay, at each
    std::string out;                  // the rest of standard output
};

std::string file_of(const std::string &path)
{
    return path.substr(path.rfind('/') + 1);
}

// The starts of the program named file (the commands it was started
// through have other names), from a run's standard output.
starts_seen starts_in(const std::string &out, const std::string &file)
{
    starts_seen s;
    std::string headers;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        end = end == std::string::npos ? out.size() : end + 1;
        std::string line = out.substr(at, end - at);
        at = end;
        if (line.rfind("AT_", 0) != 0) {
            s.out += line;
            continue;
        }
        size_t value = line.find_first_not_of(' ', line.find(':') + 1);
        std::string v = line.substr(value, line.size() - value - 1);
        if (line.rfind("AT_PHDR:", 0) == 0)
            headers = v;
        if (line.rfind("AT_EXECFN:", 0) == 0 && file_of(v) == file) {
            s.names.push_back(v);
            s.headers.push_back(headers);
        }
    }
    return s;
}

// The path with as many slashes before the file's name as given.
std::string with_slashes(const std::string &path, size_t slashes)
{
    size_t file = path.rfind('/') + 1;
    size_t dir = path.find_last_not_of('/', file - 1) + 1;
    return path.substr(0, dir) + std::string(slashes, '/') + path.substr(file);
}

const char setarch[] = "/usr/bin/setarch";
const size_t most_starts = 9; // the first and eight restarts

long mmap_rnd_bits()
{
    return strtol(read_file("/proc/sys/vm/mmap_rnd_bits").c_str(), nullptr, 10);
}

// Why the check cannot be seen restarting here, or null.
const char *no_restart_here()
{
    if (!TAVRIN_RESTARTS)
        return "this compiler's sanitizer run-time maps nothing at fixed addresses";
    if (under_emulator())
        return "the emulator lays out the address space and cannot restart a program";
    return nullptr;
}

// The same for the test build, which goes on after its last restart
// wherever it is: at more than 28 bits, that may be in the run-time's ranges.
const char *no_test_build_here()
{
    if (no_restart_here() != nullptr)
        return no_restart_here();
    if (mmap_rnd_bits() > 28)
        return "the kernel randomises mappings with more than 28 bits: the test build's last "
               "start may land in the run-time's ranges";
    return nullptr;
}

// Two numbers in hex, apart by one character ("600000000000-640000000000").
std::pair<unsigned long, unsigned long> hex_range(const std::string &text)
{
    char *end = nullptr;
    unsigned long begin = strtoul(text.c_str(), &end, 16);
    return {begin, strtoul(end + 1, nullptr, 16)};
}

TEST(tavrin_start, the_guarded_ranges_are_those_the_run_time_maps)
{
    if (no_restart_here() != nullptr)
        GTEST_SKIP() << no_restart_here();
    // Mappings at the same place in every run are the run-time's fixed ones;
    // the program's own, and the libraries', move with randomisation.
    std::map<std::string, int> seen;
    std::vector<std::pair<unsigned long, unsigned long>> guarded;
    const int runs = 4;
    for (int k = 0; k < runs; k++) {
        run_result r = run_process(FIXED_RANGES_PATH, {"fixed_ranges"});
        ASSERT_EQ(r.status, 0) << r.err;
        guarded.clear();
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("guarded ", 0) == 0)
                guarded.push_back(hex_range(line.substr(8)));
            else if (line.find("[vsyscall]") == std::string::npos) // the kernel's, above all
                seen[line.substr(0, line.find(' '))]++;
        }
    }
    std::vector<std::pair<unsigned long, unsigned long>> fixed;
    for (const auto &[range, count] : seen)
        if (count == runs)
            fixed.push_back(hex_range(range));
    ASSERT_FALSE(fixed.empty()) << "no mapping stayed in place: is randomisation off?";
    for (const auto &[begin, end] : fixed) {
        bool covered = false;
        for (const auto &g : guarded)
            covered = covered || (g.first <= begin && end <= g.second);
        EXPECT_TRUE(covered) << std::hex << "the run-time maps " << begin << "-" << end
                             << " at a fixed address, and the check does not guard it";
    }
    // Nor does the check guard more than the run-time takes: each range
    // starts with a fixed mapping and ends at most 64 KiB past the last.
    for (const auto &[g_begin, g_end] : guarded) {
        bool starts = false;
        unsigned long last = 0;
        for (const auto &[begin, end] : fixed) {
            starts = starts || begin == g_begin;
            if (g_begin <= begin && end <= g_end)
                last = std::max(last, end);
        }
        EXPECT_TRUE(starts && g_end - last <= 0x10000)
            << std::hex << "the check guards " << g_begin << "-" << g_end
            << ", which the run-time does not map";
    }
}

TEST(tavrin_start, restarts_a_bounded_number_of_times_where_something_is_in_the_way)
{
    // A test build that finds its own headers in the way at every start.
    if (no_test_build_here() != nullptr)
        GTEST_SKIP() << no_test_build_here();
    const std::string path = TAVRIN_RESTARTING_PATH;
    const std::string line = "merge string: axbycd\n";
    struct {
        const char *what;
        std::vector<std::string> through; // the commands it is started by
        std::vector<std::string> args;
        size_t starts;
        std::string out;
        std::string err;
        int status;
    } const cases[] = {
        {"plainly", {}, {"abcd", "xy"}, most_starts, line, "", 0},
        {"under the container engines' rule",
         {CONTAINER_RULE_PATH},
         {"abcd", "xy"},
         most_starts,
         line,
         "",
         0},
        {"with randomisation off", {setarch, "-R"}, {"abcd", "xy"}, most_starts, line, "", 0},
        {"with another personality flag set",
         {setarch, "--uname-2.6"},
         {"abcd", "xy"},
         most_starts,
         line,
         "",
         0},
        {"with standard input closed",
         {"/bin/bash", "-c", "exec 0<&- \"$@\"", "bash"},
         {"abcd", "xy"},
         most_starts,
         line,
         "",
         0},
        {"with one argument", {}, {"abcd"}, most_starts, "", usage_of(path), 1},
        {"where execve is refused",
         {CONTAINER_RULE_PATH, "--no-exec"},
         {"abcd", "xy"},
         1,
         line,
         "",
         0},
    };
    for (const auto &c : cases) {
        std::vector<std::string> argv = c.through;
        argv.push_back(path);
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        run_result r = run_process(argv[0], argv, {.env = {"LD_SHOW_AUXV=1"}});
        starts_seen s = starts_in(r.out, file_of(path));
        EXPECT_EQ(s.out, c.out) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what;
        ASSERT_EQ(s.names.size(), c.starts) << c.what << "; it wrote:\n" << r.out;
        for (size_t k = 0; k < s.names.size(); k++)
            EXPECT_EQ(s.names[k], with_slashes(path, k + 1)) << c.what;
    }
}

TEST(tavrin_start, restarts_with_the_same_arguments_and_environment)
{
    if (no_test_build_here() != nullptr)
        GTEST_SKIP() << no_test_build_here();
    ASSERT_EQ(access(strace, X_OK), 0) << "needs strace (Debian package strace)";
    const std::string path = TAVRIN_RESTARTING_PATH;
    // bash starts it under a name of its own, to show that it is kept.
    traced_run t =
        traced({"/bin/bash", "-c", "exec -a 'a name' \"$0\" abcd xy", path}, {"MARK=a b"});
    const run_result &r = t.r;
    const std::string &log = t.log;
    EXPECT_EQ(r.out, "merge string: axbycd\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);

    auto execs = execs_in(log);
    ASSERT_EQ(execs.size(), 1 + most_starts) << "bash, then tavrin; strace logged:\n" << log;
    EXPECT_EQ(execs[1].second.rfind(", [\"a name\", \"abcd\", \"xy\"], [", 0), 0U) << log;
    EXPECT_NE(execs[1].second.find("\"MARK=a b\""), std::string::npos) << log;
    for (size_t k = 1; k < execs.size(); k++) {
        EXPECT_EQ(execs[k].first, with_slashes(path, k)) << log;
        EXPECT_EQ(execs[k].second, execs[1].second) << "a restart changed the arguments or "
                                                       "the environment:\n"
                                                    << log;
    }
}

TEST(tavrin_start, a_set_user_id_copy_restarts_by_its_own_file)
{
    if (no_test_build_here() != nullptr)
        GTEST_SKIP() << no_test_build_here();
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to make a set-user-ID copy and run it as another user";
    ASSERT_EQ(access(strace, X_OK), 0) << "needs strace (Debian package strace)";
    const std::string dir = temp_dir("setuid");
    struct statvfs fs;
    if (statvfs(dir.c_str(), &fs) == 0 && (fs.f_flag & ST_NOSUID) != 0) {
        (void)rmdir(dir.c_str());
        GTEST_SKIP() << dir << " is on a file system mounted nosuid";
    }
    // The copy is root's, 04755, in a folder that uid 65534 can enter.
    const std::string copy = dir + "/tavrin";
    std::string image = read_file(TAVRIN_RESTARTING_PATH);
    FILE *f = fopen(copy.c_str(), "wb");
    bool copied = f != nullptr && fwrite(image.data(), 1, image.size(), f) == image.size();
    copied = f != nullptr && fclose(f) == 0 && copied && chmod(copy.c_str(), 04755) == 0 &&
             chmod(dir.c_str(), 0755) == 0;
    traced_run t{{"", "", 0}, ""};
    if (copied)
        t = traced({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", copy,
                    "abcd", "xy"});
    (void)unlink(copy.c_str());
    (void)rmdir(dir.c_str());
    ASSERT_TRUE(copied) << "cannot make a set-user-ID copy in " << dir;
    const run_result &r = t.r;
    const std::string &log = t.log;

    EXPECT_EQ(r.out, "merge string: axbycd\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    auto execs = execs_in(log);
    ASSERT_EQ(execs.size(), 1 + most_starts) << "setpriv, then tavrin; strace logged:\n" << log;
    EXPECT_EQ(execs[1].first, copy);
    for (size_t k = 2; k < execs.size(); k++)
        EXPECT_EQ(execs[k].first, with_slashes("/proc/self/exe", k)) << log;
}

TEST(tavrin_start, restarts_without_proc_then_runs_without_leak_detection)
{
    if (no_test_build_here() != nullptr)
        GTEST_SKIP() << no_test_build_here();
    // /proc hidden in a mount namespace of the test's own.
    const std::string path = TAVRIN_RESTARTING_PATH;
    std::vector<std::string> argv = {"/usr/bin/unshare", "--mount", "--propagation", "private"};
    if (geteuid() != 0)
        argv.push_back("--map-root-user");
    argv.insert(argv.end(), {"/bin/sh", "-c", "mount -t tmpfs none /proc || exit 125; exec \"$@\"",
                             "sh", path, "abcd", "xy"});
    run_result r = run_process(argv[0], argv, {.env = {"LD_SHOW_AUXV=1"}, .host_tool = true});
    if (r.status == 125 || starts_in(r.out, "unshare").names.empty())
        GTEST_SKIP() << "cannot hide /proc here: " << r.err;
    starts_seen s = starts_in(r.out, file_of(path));
    EXPECT_EQ(s.out, "merge string: axbycd\n");
    EXPECT_EQ(s.names.size(), most_starts) << r.out;
    // Without /proc the run-time reads no options and only warns; leak
    // detection, which could not run, is off.
    EXPECT_EQ(without_pids(r.err), no_proc_warnings);
    EXPECT_EQ(r.status, 0);
}

TEST(tavrin_start, no_restart_where_nothing_is_in_the_way)
{
    if (under_emulator())
        GTEST_SKIP() << "the emulator lays out the address space and cannot restart a program";
    if (mmap_rnd_bits() > 28)
        GTEST_SKIP() << "the kernel randomises mappings with more than 28 bits: the program may "
                        "land where the run-time's ranges are";
    ASSERT_EQ(access(strace, X_OK), 0) << "needs strace (Debian package strace)";
    for (bool contained : {false, true}) {
        std::vector<std::string> command;
        if (contained)
            command.emplace_back(CONTAINER_RULE_PATH);
        command.insert(command.end(), {TAVRIN_PATH, "abcd", "xy"});
        traced_run t = traced(command);
        const std::string &log = t.log;
        EXPECT_EQ(t.r.out, "merge string: axbycd\n");
        EXPECT_EQ(t.r.status, 0);
        size_t starts = 0;
        for (const auto &e : execs_in(log))
            starts += file_of(e.first) == file_of(TAVRIN_PATH);
        EXPECT_EQ(starts, 1U) << (contained ? "under the container rule" : "plainly") << ":\n"
                              << log;
    }
}

TEST(tavrin_start, starts_every_time_under_the_container_rule_and_stays_randomised)
{
    if (under_emulator())
        GTEST_SKIP() << "the emulator lays out the address space itself";
    // CI runs this with the kernel's randomisation raised to its maximum.
    // Leak detection is off: it is checked elsewhere, and costs seconds a
    // run on an emulated machine.
    const int runs = mmap_rnd_bits() > 28 ? 300 : 30;
    int failed = 0;
    int restarts = 0;
    std::set<std::string> places;
    for (int k = 0; k < runs; k++) {
        run_result r =
            run_process(CONTAINER_RULE_PATH, {"container_rule", TAVRIN_PATH, "abcd", "xy"},
                        {.env = {"LD_SHOW_AUXV=1", "ASAN_OPTIONS=detect_leaks=0"}});
        starts_seen s = starts_in(r.out, file_of(TAVRIN_PATH));
        failed += s.out != "merge string: axbycd\n" || !r.err.empty() || r.status != 0;
        if (!s.names.empty()) {
            restarts += static_cast<int>(s.names.size()) - 1;
            places.insert(s.headers.back());
        }
    }
    EXPECT_EQ(failed, 0) << "of " << runs << " runs, at " << mmap_rnd_bits() << " bits";
    // The headers' page moves with the program: at least 95 in 100 runs apart.
    EXPECT_GE(places.size() * 100, static_cast<size_t>(runs) * 95)
        << "the program started at the same place in many runs: " << places.size() << " places in "
        << runs << " runs (" << restarts << " restarts)";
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
