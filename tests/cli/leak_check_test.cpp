// SPDX-License-Identifier: MIT
// Leak detection where LeakSanitizer cannot stop the world at exit (it
// attaches to the program with ptrace(2) from a task of its own and reads
// /proc/<pid>/task): there the program runs without it and ends as it
// should, with its line, status 0 and nothing else. Where it can, a planted
// leak is reported; and leak detection asked for by the user's options runs
// wherever, as it always did.
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

#include "run_process.h"
#include "sanitizer_text.h"

namespace {

const char line[] = "merge string: axbycd\n";

struct leak_case {
    const char *name;
    std::vector<std::string> through; // the commands the program is started by
    std::vector<std::string> env;
    // The setting needs what this machine may not give (namespaces, root):
    // skipped, with why, where it cannot be made.
    bool optional;
    const char *program;  // the program as shipped, or the test build with its leak
    std::string err;      // all of standard error, its pids made ==PID==
    const char *err_part; // or, where set, a part of it
    int status;
};

void PrintTo(const leak_case &c, std::ostream *os)
{
    *os << c.name;
}

// A shell running script in namespaces of its own, as root there.
std::vector<std::string> unshared(const std::vector<std::string> &options, const char *script)
{
    std::vector<std::string> argv = {"/usr/bin/unshare"};
    argv.insert(argv.end(), options.begin(), options.end());
    if (geteuid() != 0)
        argv.emplace_back("--map-root-user");
    argv.insert(argv.end(), {"/bin/sh", "-c", script, "sh"});
    return argv;
}

// A pid that no process has on this machine, for a namespace's program to
// take: the host's /proc then has nothing under it.
long free_pid()
{
    long pid_max = strtol(read_file("/proc/sys/kernel/pid_max").c_str(), nullptr, 10);
    long pid = pid_max - 1;
    while (pid > 2 && access(("/proc/" + std::to_string(pid)).c_str(), F_OK) == 0)
        pid--;
    return pid;
}

std::vector<leak_case> leak_cases()
{
    const char *rule = PTRACE_RULE_PATH;
    const char *tavrin = TAVRIN_PATH;
    const char *fatal = "LeakSanitizer has encountered a fatal error";
    const std::string pid_script = "echo " + std::to_string(free_pid() - 1) +
                                   " >/proc/sys/kernel/ns_last_pid || exit 125; \"$@\"; exit $?";
    return {
        {"a_planted_leak_is_reported",
         {},
         {"SHIM_NO_FREE=1"},
         false,
         TAVRIN_SHIM_PATH,
         "",
         "ERROR: LeakSanitizer: detected memory leaks",
         1},
        {"ptrace_refused", {rule, "errno"}, {}, false, tavrin, "", nullptr, 0},
        {"ptrace_kills_the_process", {rule, "kill-process"}, {}, false, tavrin, "", nullptr, 0},
        {"ptrace_kills_the_thread", {rule, "kill-thread"}, {}, false, tavrin, "", nullptr, 0},
        {"ptrace_trapped", {rule, "trap"}, {}, false, tavrin, "", nullptr, 0},
        {"under_strace",
         {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null"},
         {},
         false,
         tavrin,
         "",
         nullptr,
         0},
        // The run-time itself warns, before anything of the program's runs.
        {"proc_hidden",
         unshared({"--mount", "--propagation", "private"},
                  "mount -t tmpfs none /proc && exec \"$@\""),
         {},
         true,
         tavrin,
         no_proc_warnings,
         nullptr,
         0},
        // The shell is the namespace's first process; the program, its child,
        // takes a pid that no process has on the host. (At the pids a new
        // namespace hands out first, the host's are single-threaded kernel
        // threads, whose one thread has the same number: LeakSanitizer then
        // finds the program by chance.)
        {"pid_namespace_without_its_proc",
         unshared({"--pid", "--fork"}, pid_script.c_str()),
         {},
         true,
         tavrin,
         "",
         nullptr,
         0},
        // A user with no other process, allowed one.
        {"no_task_can_be_made",
         {"/usr/bin/prlimit", "--nproc=1", "/usr/bin/setpriv", "--reuid=54321", "--regid=54321",
          "--clear-groups"},
         {},
         true,
         tavrin,
         "",
         nullptr,
         0},
        {"asked_for_by_asan_options",
         {rule, "errno"},
         {"ASAN_OPTIONS=detect_leaks=1"},
         false,
         tavrin,
         "",
         fatal,
         1},
        {"asked_for_by_lsan_options",
         {rule, "errno"},
         {"LSAN_OPTIONS=detect_leaks=1"},
         false,
         tavrin,
         "",
         fatal,
         1},
    };
}

// The names in a folder, which is then removed with them.
std::vector<std::string> remove_dir(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        // One thread reads it; readdir_r is the deprecated one.
        // cppcheck-suppress readdirCalled
        while (const dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.emplace_back(e->d_name);
        (void)closedir(d);
    }
    for (const std::string &name : names) {
        std::string path = dir;
        path.append("/").append(name);
        (void)unlink(path.c_str());
    }
    (void)rmdir(dir.c_str());
    return names;
}

class tavrin_leak_check : public testing::TestWithParam<leak_case> {};

TEST_P(tavrin_leak_check, ends_with_the_line_and_its_status)
{
    const leak_case &c = GetParam();
    if (under_emulator())
        GTEST_SKIP() << "LeakSanitizer cannot run under qemu-user, which gives no ptrace: leak "
                        "detection is off in every run there";
    if (!c.through.empty()) {
        // The setting alone, and whether the program can be reached in it
        // (as another user, a build in a private folder cannot).
        std::vector<std::string> argv = c.through;
        argv.insert(argv.end(),
                    {"/bin/sh", "-c",
                     "test -x \"$0\" || { echo \"cannot run $0 there\" >&2; exit 1; }", c.program});
        run_result r = run_process(argv[0], argv, {.host_tool = true});
        if (r.status != 0 && c.optional)
            GTEST_SKIP() << "the setting cannot be made here: " << r.err;
        ASSERT_EQ(r.status, 0) << argv[0] << " cannot run a program: " << r.err;
    }
    // In an empty folder, with core dumps on where the limit allows: a child
    // that a filter kills must leave nothing behind either.
    const std::string dir = temp_dir("leak_check");
    std::vector<std::string> argv = {
        "/bin/sh", "-c", "cd \"$0\" && { ulimit -c unlimited 2>/dev/null; exec \"$@\"; }", dir};
    argv.insert(argv.end(), c.through.begin(), c.through.end());
    argv.insert(argv.end(), {c.program, "abcd", "xy"});
    run_result r = run_process(argv[0], argv, {.env = c.env, .host_tool = true});
    EXPECT_EQ(r.out, line);
    if (c.err_part != nullptr)
        EXPECT_NE(r.err.find(c.err_part), std::string::npos) << r.err;
    else
        EXPECT_EQ(without_pids(r.err), c.err);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(remove_dir(dir), std::vector<std::string>{});
}

std::string case_name(const testing::TestParamInfo<leak_case> &row)
{
    return row.param.name;
}

INSTANTIATE_TEST_SUITE_P(rows, tavrin_leak_check, testing::ValuesIn(leak_cases()), case_name);

} // namespace
