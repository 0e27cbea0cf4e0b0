// SPDX-License-Identifier: MIT

// Leak detection where LeakSanitizer can stop the world at exit (it
// attaches to the program with ptrace(2) from a task of its own and reads
// /proc/<pid>/task) and where it cannot. Where it can, a planted leak is
// reported, and fails the run; where it cannot, the program ends as it
// should, with its line, status 0 and nothing else, and a report of any
// other fault at exit still fails it. Leak detection asked for by the
// user's options runs where a seccomp filter kept the program from
// checking, as the run-time makes it.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "cgroups.h"
#include "files.h"
#include "run_process.h"
#include "sanitizer_text.h"
#include "settings.h"
#include "spare_uid.h"
#include "yama.h"

namespace {

const char line[] = "merge string: axbycd\n";

// How a row's runs end.
enum class ending {
    clean,        // the line, status 0, standard error as the row gives it
    leak_report,  // where leaks can be checked, the planted leak's report and the row's status
    fatal_error,  // the line, then LeakSanitizer's fatal error and status 1
    memory_error, // the line, then AddressSanitizer's report of a bad free and status 1
    killed,       // no line: killed by SIGSYS at start
    no_end,       // the line, then no end: killed after a few seconds
    // Where the check can run in some runs and not in others: a clean run
    // with nothing on standard error, or, planted, a leak report.
    leak_if_checked,
};

// A row: a setting, and how the program ends in it. Only what differs from
// a plain run of the shipped program is given.
struct leak_case {
    const char *name;
    const char *page;                       // the row of tavrin(1)'s table that summarises it
    std::vector<std::string> through = {};  // the commands the program is started by
    std::vector<std::string> programs = {}; // what those run, beyond them
    std::vector<std::string> env = {};
    bool as_user = false;      // as a spare user, from a copy that user can reach
    bool execute_only = false; // that copy may be executed, not read
    int task_limit = 0;        // RLIMIT_NPROC, for that user; 0 for none
    // The pids.max of each level of a cgroup of the row's own, outermost
    // first, which the program runs in; none for the suite's.
    std::vector<std::string> pids_max = {};
    bool tracer_mid_run = false; // strace attaches while it blocks writing its line
    bool planted = false;        // the test build whose main leaks, or the program as shipped
    ending end = ending::clean;
    std::string err = {}; // all of standard error for a clean end, its pids made ==PID==
    int status = 1;       // with a leak's report
    // So many runs, so many at once, all on one CPU.
    int runs = 1;
    int at_once = 1;
};

void PrintTo(const leak_case &c, std::ostream *os)
{
    *os << c.name;
}

// The rows of tavrin(1)'s table of settings that summarise the rows here,
// each by the words of its first column; tavrin_leak_check_page
// holds each row here against its summary.
namespace page {
const char *const none = "none of the settings below";
const char *const room =
    "another user, a task limit or pids.max with room, a seccomp filter that "
    "leaves ptrace(2) alone";
const char *const large_limit =
    "an address space limit from about 20 TiB, or a data limit from about 14 TiB";
const char *const ptrace_refused =
    "a seccomp filter that refuses ptrace(2) with EPERM, EACCES or ENOSYS";
const char *const ptrace_killed = "a seccomp filter that answers ptrace(2) with SIGSYS";
const char *const wait4_refused = "a seccomp filter that refuses wait4(2)";
const char *const helper_unreaped =
    "a seccomp filter that refuses only a wait4(2) with no status "
    "to fill, as the run-time waits for its helper";
const char *const clone_killed = "a seccomp filter that kills whoever calls clone(2)";
const char *const tracer =
    "a tracer attached at exit, from the start, mid-run or now and then, as a sampling profiler is";
const char *const no_task =
    "no task left for the helper at exit: RLIMIT_NPROC or pids.max used "
    "up, from the start or as other processes take tasks";
const char *const memory_error =
    "a memory error at exit, such as a bad free(3) in an exit handler of a preloaded library";
const char *const no_proc = "no /proc mounted, as in a bare chroot(8)";
const char *const other_proc =
    "the /proc of another PID namespace, as after unshare --pid without --mount-proc";
const char *const not_dumpable =
    "a program that cannot be dumped, as where its file may be "
    "executed but not read by the user who runs it, started through "
    "su(1) or runuser(1) or under a seccomp filter";
} // namespace page

// The next process of the shell that runs it, the program, takes pid in
// the shell's PID namespace.
std::string taking_pid(long pid)
{
    return "echo " + std::to_string(pid - 1) +
           " >/proc/sys/kernel/ns_last_pid || exit 125; \"$@\"; exit $?";
}

std::vector<leak_case> leak_cases()
{
    const char *rule = CALL_RULE_PATH;
    const std::string prlimit = "/usr/bin/prlimit";
    const ending leak = ending::leak_report;
    const ending fatal = ending::fatal_error;
    const ending leak_if_checked = ending::leak_if_checked;
    const char *asked = "ASAN_OPTIONS=detect_leaks=1";
    // The loader splits LD_PRELOAD at blanks, a library path only at colons.
    const std::string bad_free_at_exit = BAD_FREE_AT_EXIT_PATH;
    const size_t slash = bad_free_at_exit.rfind('/');
    const std::string bad_free_dir = "LD_LIBRARY_PATH=" + bad_free_at_exit.substr(0, slash);
    const std::string bad_free = "LD_PRELOAD=" + bad_free_at_exit.substr(slash + 1);
    // Reports without their stacks' names, which take a race's runs long.
    const char *unsymbolized = "ASAN_OPTIONS=symbolize=0";
    return {
        // Where leaks can be checked, at start and at exit, whoever runs it
        // and whatever else limits it.
        {.name = "a_planted_leak_is_reported", .page = page::none, .planted = true, .end = leak},
        {.name = "as_another_user",
         .page = page::room,
         .as_user = true,
         .planted = true,
         .end = leak},
        {.name = "under_a_filter_that_leaves_ptrace_alone",
         .page = page::room,
         .through = {CONTAINER_RULE_PATH},
         .planted = true,
         .end = leak},
        {.name = "with_room_in_the_task_limit",
         .page = page::room,
         .as_user = true,
         .task_limit = 3,
         .planted = true,
         .end = leak},
        {.name = "in_a_cgroup_with_room_for_tasks",
         .page = page::room,
         .pids_max = {"8"},
         .planted = true,
         .end = leak},
        {.name = "under_an_address_space_limit_of_64_tib",
         .page = page::large_limit,
         .through = {prlimit, "--as=70368744177664"},
         .planted = true,
         .end = leak},
        {.name = "under_an_address_space_limit_of_1_pib",
         .page = page::large_limit,
         .through = {prlimit, "--as=1125899906842624"},
         .planted = true,
         .end = leak},
        {.name = "under_a_data_limit_of_64_tib",
         .page = page::large_limit,
         .through = {prlimit, "--data=70368744177664"},
         .planted = true,
         .end = leak},
        {.name = "with_the_users_exit_code",
         .page = page::none,
         .env = {"LSAN_OPTIONS=exitcode=23"},
         .planted = true,
         .end = leak,
         .status = 23},

        // Where a filter keeps a child from attaching at start: leak
        // detection is off.
        {.name = "ptrace_refused",
         .page = page::ptrace_refused,
         .through = {rule, "ptrace", "eperm"}},
        {.name = "ptrace_refused_with_eacces",
         .page = page::ptrace_refused,
         .through = {rule, "ptrace", "eacces"}},
        {.name = "ptrace_unknown",
         .page = page::ptrace_refused,
         .through = {rule, "ptrace", "enosys"}},
        {.name = "ptrace_kills_the_process",
         .page = page::ptrace_killed,
         .through = {rule, "ptrace", "kill-process"}},
        {.name = "ptrace_kills_the_thread",
         .page = page::ptrace_killed,
         .through = {rule, "ptrace", "kill-thread"}},
        {.name = "ptrace_trapped",
         .page = page::ptrace_killed,
         .through = {rule, "ptrace", "trap"}},
        {.name = "wait4_refused", .page = page::wait4_refused, .through = {rule, "wait4", "eperm"}},
        // The run-time could make its helper, but not reap it, and would go
        // on beside it as it runs on memory the run-time has freed.
        {.name = "a_helper_left_unreaped",
         .page = page::helper_unreaped,
         .through = {rule, "helper-wait4", "eperm"},
         .planted = true},
        // A filter that kills clone kills the program as its probe starts.
        {.name = "clone_kills_the_process",
         .page = page::clone_killed,
         .through = {rule, "clone", "kill-process"},
         .end = ending::killed},

        // Where the check cannot run at exit: the program ends as it would
        // without it, whatever it was to find, and any other report still
        // fails it.
        {.name = "under_strace",
         .page = page::tracer,
         .through = {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null"}},
        // The run-time itself warns, before anything of the program's runs.
        {.name = "proc_hidden",
         .page = page::no_proc,
         .through = unshared({"--mount", "--propagation", "private"},
                             "mount -t tmpfs none /proc && exec \"$@\""),
         .programs = {"/usr/bin/mount"},
         .err = no_proc_warnings},
        {.name = "pid_namespace_without_its_proc",
         .page = page::other_proc,
         .through = unshared({"--pid", "--fork"}, "\"$@\"; exit $?")},
        {.name = "no_task_can_be_made",
         .page = page::no_task,
         .as_user = true,
         .task_limit = 1,
         .planted = true},
        {.name = "no_room_in_the_cgroup",
         .page = page::no_task,
         .pids_max = {"1"},
         .planted = true},
        {.name = "no_room_in_the_cgroup_above", .page = page::no_task, .pids_max = {"1", "max"}},
        {.name = "a_tracer_attaches_mid_run",
         .page = page::tracer,
         .programs = {"/usr/bin/strace"},
         .tracer_mid_run = true,
         .planted = true},
        {.name = "no_task_left_for_the_helper",
         .page = page::no_task,
         .through = {rule, "helper-clone", "eagain"}},
        {.name = "no_task_left_for_the_helper_with_a_planted_leak",
         .page = page::no_task,
         .through = {rule, "helper-clone", "eagain"},
         .planted = true},
        {.name = "a_memory_error_at_exit_where_no_task_is_left_for_the_helper",
         .page = page::memory_error,
         .through = {rule, "helper-clone", "eagain"},
         .env = {bad_free_dir, bad_free},
         .end = ending::memory_error},
        // Tracers, tasks and memory come and go between start and exit.
        // One run at a time, so that the sampler is as quick as a sampler is.
        {.name = "a_sampling_tracer",
         .page = page::tracer,
         .through = {SAMPLER_PATH},
         .end = leak_if_checked,
         .runs = 120},
        {.name = "tasks_taken_during_the_run_in_a_cgroup",
         .page = page::no_task,
         .pids_max = {"4"},
         .end = leak_if_checked,
         .runs = 240,
         .at_once = 6},
        {.name = "tasks_taken_during_the_run_in_a_cgroup_with_a_planted_leak",
         .page = page::no_task,
         .env = {unsymbolized},
         .pids_max = {"4"},
         .planted = true,
         .end = leak_if_checked,
         .runs = 240,
         .at_once = 6},
        {.name = "tasks_taken_during_the_run_by_the_same_user",
         .page = page::no_task,
         .as_user = true,
         .task_limit = 4,
         .end = leak_if_checked,
         .runs = 120,
         .at_once = 4},
        {.name = "a_memory_error_at_exit_as_tasks_are_taken_in_a_cgroup",
         .page = page::memory_error,
         .env = {bad_free_dir, bad_free, unsymbolized},
         .pids_max = {"5"},
         .end = ending::memory_error,
         .runs = 60,
         .at_once = 6},

        // Asked for, leak detection runs where a filter kept the program
        // from checking, as the run-time makes it, and fails where it
        // cannot run; but never over another process's threads. Elsewhere
        // the program makes the check, as without asking.
        {.name = "asked_for_as_another_user",
         .page = page::room,
         .env = {asked},
         .as_user = true,
         .planted = true,
         .end = leak},
        {.name = "asked_for_under_strace",
         .page = page::tracer,
         .through = {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null"},
         .env = {asked}},
        {.name = "asked_for_where_no_task_can_be_made",
         .page = page::no_task,
         .env = {asked},
         .as_user = true,
         .task_limit = 1},
        {.name = "asked_for_where_ptrace_kills",
         .page = page::ptrace_killed,
         .through = {rule, "ptrace", "kill-process"},
         .env = {asked},
         .end = ending::no_end},
        {.name = "asked_for_with_proc_hidden",
         .page = page::no_proc,
         .through = unshared({"--mount", "--propagation", "private"},
                             "mount -t tmpfs none /proc && exec \"$@\""),
         .programs = {"/usr/bin/mount"},
         .env = {asked},
         .planted = true,
         .err = no_proc_warnings},
        {.name = "asked_for_under_a_tracer_that_attaches_mid_run",
         .page = page::tracer,
         .programs = {"/usr/bin/strace"},
         .env = {asked},
         .tracer_mid_run = true,
         .planted = true},
        // Execute-only, under a filter: the kernel starts it as a process
        // that cannot be dumped, whose environment it cannot read.
        {.name = "asked_for_where_the_program_cannot_be_dumped",
         .page = page::not_dumpable,
         .through = {CONTAINER_RULE_PATH},
         .env = {asked},
         .as_user = true,
         .execute_only = true,
         .planted = true},
        {.name = "asked_for_by_asan_options",
         .page = page::ptrace_refused,
         .through = {rule, "ptrace", "eperm"},
         .env = {asked},
         .end = fatal},
        {.name = "asked_for_by_lsan_options",
         .page = page::ptrace_refused,
         .through = {rule, "ptrace", "eperm"},
         .env = {"LSAN_OPTIONS=detect_leaks=1"},
         .end = fatal},
        {.name = "asked_for_with_ptrace_refused_with_eacces",
         .page = page::ptrace_refused,
         .through = {rule, "ptrace", "eacces"},
         .env = {asked},
         .end = fatal},
        // The program takes the suite's own pid in its namespace, which the
        // host's /proc names: LeakSanitizer would read the suite's threads.
        {.name = "asked_for_in_a_pid_namespace_without_its_proc",
         .page = page::other_proc,
         .through = unshared({"--pid", "--fork"}, taking_pid(getpid())),
         .env = {asked},
         .planted = true},
    };
}

// Attaches strace to the process pid, which goes on; strace's pid, or -1
// where it does not attach within seconds.
pid_t tracer_attached(pid_t pid)
{
    pid_t tracer = fork();
    if (tracer == 0) {
        execl("/usr/bin/strace", "strace", "-qq", "-o", "/dev/null", "-p",
              std::to_string(pid).c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    const std::string status = "/proc/" + std::to_string(pid) + "/status";
    const timespec pause = {0, 10000000};
    for (int k = 0; tracer > 0 && k < 500; k++) {
        if (read_file(status).find("\nTracerPid:\t0\n") == std::string::npos)
            return tracer;
        (void)nanosleep(&pause, nullptr);
    }
    if (tracer > 0) {
        (void)kill(tracer, SIGKILL);
        (void)waitpid(tracer, nullptr, 0);
    }
    return -1;
}

// How the program is started beyond the row's setting: as it is, with
// standard input closed, or with descriptor 3 already open.
enum class start { plain, stdin_closed, fd_3_taken };

std::string start_name(start s)
{
    return s == start::plain ? "" : s == start::stdin_closed ? "_stdin_closed" : "_fd_3_taken";
}

void PrintTo(start s, std::ostream *os)
{
    *os << (s == start::plain ? "plain" : start_name(s).substr(1));
}

// What a run did wrong for its row, or nothing.
std::string fault(const leak_case &c, ending end, const std::string &clean_err, const run_result &r)
{
    const bool reported = holds_one_whole_leak_report(r.err);
    const bool fatal =
        r.err.find("LeakSanitizer has encountered a fatal error") != std::string::npos;
    const bool bad_free = r.err.find(
                              "ERROR: AddressSanitizer: attempting free on address which was not "
                              "malloc()-ed") != std::string::npos;
    const std::string err = without_pids(r.err);
    bool right = false;
    switch (end) {
    case ending::clean:
        right = r.out == line && err == clean_err && r.status == 0;
        break;
    case ending::leak_report:
        right = r.out == line && reported && r.status == c.status;
        break;
    case ending::fatal_error:
        right = r.out == line && fatal && r.status == 1;
        break;
    case ending::memory_error:
        right = r.out == line && bad_free && !fatal && r.status == 1;
        break;
    case ending::killed:
        right = r.out.empty() && r.status == -SIGSYS;
        break;
    case ending::no_end:
        return r.out == line && r.timed_out ? ""
                                            : "an end, " + std::to_string(r.status) + ": " + r.err;
    case ending::leak_if_checked:
        right = (r.out == line && err.empty() && r.status == 0) ||
                (c.planted && r.out == line && reported && r.status == c.status);
        break;
    }
    if (right && !r.timed_out)
        return "";
    return "status " + std::to_string(r.status) + (r.timed_out ? " (timed out)" : "") +
           ", standard output \"" + r.out + "\", standard error:\n" + r.err;
}

// Skips a row, or fails it, where what it starts is not installed.
void needs_its_programs(const leak_case &c)
{
    NEEDS_PTRACE();
    if (c.tracer_mid_run)
        NEEDS_TRACING();
    // The system's programs the row starts, where it names any; the
    // sources, and so the test programs, may lie under /usr too.
    for (const std::string &word : c.through)
        if (word.rfind("/usr/bin/", 0) == 0 || word.rfind("/usr/sbin/", 0) == 0)
            NEEDS_PROGRAM(word);
    for (const std::string &word : c.programs)
        NEEDS_PROGRAM(word);
    if (c.as_user)
        NEEDS_PROGRAM("/usr/bin/setpriv");
    if (c.task_limit > 0)
        NEEDS_PROGRAM("/usr/bin/prlimit");
}

// A row's setting while it lasts: the program it runs, the commands that
// start it there, and what is undone when it goes.
struct setting {
    std::string program;
    std::vector<std::string> through;
    std::string program_dir = temp_dir("leak_check_program");
    std::unique_ptr<spare_uid> user;
    std::unique_ptr<own_cgroups> cgroups;
    setting() = default;
    setting(const setting &) = delete;
    setting &operator=(const setting &) = delete;
    ~setting()
    {
        (void)remove_dir(program_dir);
    }
};

// Makes the row's setting; why it cannot be made here, or nothing.
std::string make_setting(const leak_case &c, setting &s)
{
    const char *built = c.planted ? TAVRIN_SHIM_PATH : TAVRIN_PATH;
    s.program = built;
    // Another user runs a copy in a folder it can reach, wherever the build is.
    if (c.as_user) {
        s.user = std::make_unique<spare_uid>();
        const std::string id = std::to_string(s.user->uid);
        s.program = s.program_dir + "/tavrin";
        if (!write_file(s.program, read_file(built), c.execute_only ? 0711 : 0755) ||
            chmod(s.program_dir.c_str(), 0755) != 0)
            return "no copy of the program for another user: " + std::string(strerror(errno));
        // The limit set once the user is taken on, so that taking it on is
        // not refused.
        s.through = {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"};
        if (c.task_limit > 0)
            s.through.insert(s.through.end(),
                             {"/usr/bin/prlimit", "--nproc=" + std::to_string(c.task_limit)});
    }
    s.cgroups = std::make_unique<own_cgroups>(c.pids_max);
    if (!s.cgroups->made)
        return s.cgroups->why;
    std::vector<std::string> entered = s.cgroups->entered();
    s.through.insert(s.through.begin(), entered.begin(), entered.end());
    s.through.insert(s.through.end(), c.through.begin(), c.through.end());
    // The setting alone, and whether the program can be reached in it.
    if (s.through.empty())
        return "";
    std::vector<std::string> argv = s.through;
    argv.insert(argv.end(),
                {"/bin/sh", "-c", "test -x \"$0\" || { echo \"cannot run $0 there\" >&2; exit 1; }",
                 s.program});
    run_result r = run_process(argv[0], argv, {.host_tool = true});
    return r.status == 0 ? "" : argv[0] + " cannot run a program: " + r.err;
}

// How the row's runs end here: where Yama forbids the helper, the check
// the program makes cannot run, and no leak is reported.
ending end_here(const leak_case &c)
{
    if (c.end == ending::leak_report && !yama_lets_helper_in(!c.as_user && geteuid() == 0))
        return ending::clean;
    return c.end;
}

// Runs argv the row's number of times, a batch of its runs at once at a
// time, each run of a batch started a share of a plain run's time after
// the one before, so that some start as others end; the runs of a batch
// share one CPU, where the race is at its tightest. An emulated machine
// makes fewer.
std::vector<run_result> run_batches(const leak_case &c, const std::vector<std::string> &argv,
                                    const run_options &options)
{
    const int runs = c.runs == 1 ? 1 : std::max(c.runs / time_scale(), 2 * c.at_once);
    std::vector<run_result> results(static_cast<size_t>(runs));
    cpu_set_t all;
    if (sched_getaffinity(0, sizeof all, &all) != 0) {
        ADD_FAILURE() << "sched_getaffinity: " << strerror(errno);
        return {};
    }
    if (c.at_once > 1) {
        cpu_set_t one;
        CPU_ZERO(&one);
        for (size_t cpu = 0; cpu < CPU_SETSIZE; cpu++)
            if (CPU_ISSET(cpu, &all) && CPU_COUNT(&one) == 0)
                CPU_SET(cpu, &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0) {
            ADD_FAILURE() << "sched_setaffinity: " << strerror(errno);
            return {};
        }
    }
    timespec t0;
    timespec t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    if (runs > 1)
        (void)run_process(TAVRIN_PATH, {"tavrin", "abcd", "xy"});
    clock_gettime(CLOCK_MONOTONIC, &t1);
    const long share =
        ((t1.tv_sec - t0.tv_sec) * 1000000000L + t1.tv_nsec - t0.tv_nsec) / c.at_once;
    for (int batch = 0; batch < runs; batch += c.at_once) {
        std::vector<std::thread> runners;
        for (int n = batch; n < std::min(runs, batch + c.at_once); n++)
            runners.emplace_back([&, n] {
                const long after = (n - batch) * share;
                const timespec pause = {after / 1000000000L, after % 1000000000L};
                (void)nanosleep(&pause, nullptr);
                results[static_cast<size_t>(n)] = run_process(argv[0], argv, options);
            });
        for (std::thread &t : runners)
            t.join();
    }
    (void)sched_setaffinity(0, sizeof all, &all);
    return results;
}

class tavrin_leak_check : public testing::TestWithParam<std::tuple<leak_case, start>> {};

TEST_P(tavrin_leak_check, ends_as_its_setting_allows)
{
    const auto &[c, how] = GetParam();
    needs_its_programs(c);
    if (IsSkipped() || HasFailure())
        return;
    setting s;
    if (const std::string why = make_setting(c, s); !why.empty())
        SETTING_NOT_MADE(why);
    // In an empty folder, with core dumps on where the limit allows: a child
    // that a filter kills must leave nothing behind either.
    const std::string dir = temp_dir("leak_check");
    std::vector<std::string> argv = {
        "/bin/sh", "-c", "cd \"$0\" && { ulimit -c unlimited 2>/dev/null; exec \"$@\"; }", dir};
    argv.insert(argv.end(), s.through.begin(), s.through.end());
    argv.insert(argv.end(), {s.program, "abcd", "xy"});
    std::vector<std::string> env = c.env;
    if (c.planted)
        env.emplace_back("SHIM_NO_FREE=1");
    const ending end = end_here(c);
    pid_t tracer = 0;
    run_options options = {.env = env,
                           .host_tool = true,
                           .stdin_closed = how == start::stdin_closed,
                           .fd_3_taken = how == start::fd_3_taken,
                           .timeout = end == ending::no_end ? 3 : 20};
    if (c.tracer_mid_run) {
        options.out = out_to::full_pipe;
        options.while_blocked = [&tracer](pid_t pid) { tracer = tracer_attached(pid); };
    }

    const std::vector<run_result> results = run_batches(c, argv, options);
    if (tracer > 0)
        (void)waitpid(tracer, nullptr, 0);
    if (c.tracer_mid_run) {
        EXPECT_GT(tracer, 0) << "strace did not attach while the program wrote its line";
    }
    int faults = 0;
    for (const run_result &r : results) {
        std::string wrong = fault(c, end, c.err, r);
        if (!wrong.empty() && ++faults <= 3)
            ADD_FAILURE() << "a run ended with " << wrong;
    }
    EXPECT_EQ(faults, 0) << "of " << results.size() << " runs";
    std::vector<std::string> left = remove_dir(dir);
    if (end == ending::killed)
        left.erase(std::remove(left.begin(), left.end(), "core"), left.end());
    EXPECT_EQ(left, std::vector<std::string>{});
}

std::string case_name(const testing::TestParamInfo<std::tuple<leak_case, start>> &row)
{
    return std::get<0>(row.param).name + start_name(std::get<1>(row.param));
}

// Every row as it is; those of a single run also with standard input
// closed and with descriptor 3 taken, where the probe's own files land.
std::vector<std::tuple<leak_case, start>> leak_rows()
{
    std::vector<std::tuple<leak_case, start>> rows;
    for (const leak_case &c : leak_cases())
        for (start s : {start::plain, start::stdin_closed, start::fd_3_taken})
            if (s == start::plain || c.runs == 1)
                rows.emplace_back(c, s);
    return rows;
}

INSTANTIATE_TEST_SUITE_P(rows, tavrin_leak_check, testing::ValuesIn(leak_rows()), case_name);

// The cells of each row of the table of settings in tavrin(1)'s source, as
// a reader sees them: a multi-line cell's lines joined, fonts dropped.
std::vector<std::vector<std::string>> settings_table()
{
    const auto as_read = [](std::string text) {
        for (const char *font : {"\\fB", "\\fI", "\\fP", "\\fR"})
            for (size_t at; (at = text.find(font)) != std::string::npos;)
                text.erase(at, 3);
        for (size_t at; (at = text.find("\\-")) != std::string::npos;)
            text.erase(at, 1);
        return text;
    };
    std::istringstream page(read_file(TAVRIN_PAGE));
    std::string text_line;
    while (std::getline(page, text_line) && text_line != ".SS Settings") {
    }
    while (std::getline(page, text_line) && text_line != ".TS") {
    }
    // The options and the cells' formats, which end with a full stop.
    while (std::getline(page, text_line) && (text_line.empty() || text_line.back() != '.')) {
    }
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string cell;
    bool in_block = false;
    while (std::getline(page, text_line) && text_line != ".TE") {
        if (in_block && text_line.rfind("T}", 0) == 0) {
            row.push_back(as_read(cell));
            in_block = false;
            if (text_line == "T}") {
                rows.push_back(row);
                row.clear();
            } else if (text_line != "T}\tT{") {
                ADD_FAILURE() << "a cell ends in an unknown way: " << text_line;
                return {};
            } else {
                cell.clear();
                in_block = true;
            }
        } else if (in_block) {
            cell += (cell.empty() ? "" : " ") + text_line;
        } else if (text_line == "T{") {
            cell.clear();
            in_block = true;
        } else if (text_line != "_" && text_line.rfind(".\\\"", 0) != 0) {
            std::istringstream cells(text_line);
            for (std::string one; std::getline(cells, one, '\t');)
                row.push_back(as_read(one));
            rows.push_back(row);
            row.clear();
        }
    }
    return rows;
}

// What the second column says of a row's end, where the row runs with
// leak detection asked for: the words after this, where the cell has them.
const char asked_words[] = "with detect_leaks=1, ";

TEST(tavrin_leak_check_page, summarises_every_row_as_it_ends)
{
    const std::vector<std::vector<std::string>> table = settings_table();
    ASSERT_FALSE(table.empty()) << "no table of settings in " << TAVRIN_PAGE;
    EXPECT_EQ(table.front(),
              (std::vector<std::string>{"Setting", "What it does", "What you can do"}));
    for (const auto &row : table)
        EXPECT_EQ(row.size(), 3U) << "a row of " << row.size() << " cells: " << row.front();
    for (const leak_case &c : leak_cases()) {
        SCOPED_TRACE(c.name);
        const auto summary = std::find_if(table.begin(), table.end(), [&](const auto &row) {
            return row.size() == 3 && row[0] == c.page;
        });
        ASSERT_NE(summary, table.end()) << "no row of the page's table is \"" << c.page << '"';
        std::string does = (*summary)[1];
        const bool asked = std::any_of(c.env.begin(), c.env.end(), [](const std::string &e) {
            return e.find("detect_leaks=1") != std::string::npos;
        });
        if (const size_t at = does.find(asked_words); asked && at != std::string::npos)
            does = does.substr(at + sizeof asked_words - 1);
        std::vector<std::string> words;
        switch (c.end) {
        case ending::leak_report:
            words = {"checked at exit"};
            break;
        case ending::leak_if_checked:
            words = {"not checked", "status 0"};
            break;
        case ending::clean:
            words = {c.planted ? "not checked" : "status 0"};
            break;
        case ending::fatal_error:
            words = {"fatal error"};
            break;
        case ending::no_end:
            words = {"no end"};
            break;
        case ending::killed:
            words = {"killed"};
            break;
        case ending::memory_error:
            words = {"reported, status 1"};
            break;
        }
        for (const std::string &w : words)
            EXPECT_NE(does.find(w), std::string::npos)
                << "the page says \"" << does << "\", not \"" << w << '"';
        if (c.end == ending::leak_report) {
            EXPECT_EQ(does.rfind(words[0], 0), 0U) << "the page says \"" << does << '"';
        }
    }
}

// Where the helper cannot be made at exit, the program ends as it chose,
// with nothing more on standard error, whatever its streams are.
TEST(tavrin_leak_check_status, a_check_that_could_not_run_keeps_the_programs_status)
{
    NEEDS_PTRACE();
    const struct {
        std::vector<std::string> args;
        out_to out;
        bool stderr_closed;
        std::string out_text;
        std::string err;
        int status;
    } cases[] = {
        {{"abcd", "xy"}, out_to::pipe, false, line, "", 0},
        {{"abcd"},
         out_to::pipe,
         false,
         "",
         "Usage:<" TAVRIN_PATH "><first string><Second string>\n",
         1},
        {{"abcd", "xy"}, out_to::dev_full, false, "", "Write error: No space left on device\n", 1},
        {{"abcd", "xy"}, out_to::pipe, true, line, "", 0},
    };
    for (const auto &c : cases) {
        std::vector<std::string> argv = {CALL_RULE_PATH, "helper-clone", "eagain", TAVRIN_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        run_result r = run_process(
            argv[0], argv, {.out = c.out, .host_tool = true, .stderr_closed = c.stderr_closed});
        EXPECT_EQ(r.out, c.out_text) << c.args.size() << c.stderr_closed;
        EXPECT_EQ(r.err, c.err) << c.args.size() << c.stderr_closed;
        EXPECT_EQ(r.status, c.status) << c.args.size() << c.stderr_closed;
    }
}

// With standard error closed, a leak found still fails the run.
TEST(tavrin_leak_check_status, a_leak_fails_the_run_with_standard_error_closed)
{
    NEEDS_PTRACE();
    NEEDS_HELPER_LET_IN(geteuid() == 0);
    run_result r = run_process(TAVRIN_SHIM_PATH, {"tavrin", "abcd", "xy"},
                               {.env = {"SHIM_NO_FREE=1"}, .stderr_closed = true});
    EXPECT_EQ(r.out, line);
    EXPECT_EQ(r.status, 1);
}

// Where the user names a log file, the run-time writes there as it would
// without the program's own check: a leak's report once, or where the
// check could not run, its fatal error; never on standard error.
TEST(tavrin_leak_check_status, the_run_time_writes_into_the_users_log_file)
{
    NEEDS_PTRACE();
    NEEDS_HELPER_LET_IN(geteuid() == 0);
    const struct {
        const char *what;
        std::vector<std::string> through;
        int status;
        const char *logged; // what the log holds once
    } cases[] = {
        {"a leak", {}, 1, "ERROR: LeakSanitizer: detected memory leaks"},
        {"a leak where no task is left for the helper",
         {CALL_RULE_PATH, "helper-clone", "eagain"},
         0,
         "LeakSanitizer has encountered a fatal error"},
    };
    for (const auto &c : cases) {
        const std::string dir = temp_dir("leak_check_log");
        std::vector<std::string> argv = c.through;
        argv.insert(argv.end(), {TAVRIN_SHIM_PATH, "abcd", "xy"});
        run_result r =
            run_process(argv[0], argv,
                        {.env = {"SHIM_NO_FREE=1", "ASAN_OPTIONS=log_path=" + dir + "/log"},
                         .host_tool = true});
        std::vector<std::string> logs = names_in(dir);
        std::string log = logs.size() == 1 ? read_file(dir + "/" + logs[0]) : "";
        (void)remove_dir(dir);
        EXPECT_EQ(r.out, line) << c.what;
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_EQ(r.status, c.status) << c.what;
        ASSERT_EQ(logs.size(), 1U) << c.what;
        const size_t first = log.find(c.logged);
        EXPECT_NE(first, std::string::npos) << c.what << ": " << log;
        EXPECT_EQ(log.find(c.logged, first + 1), std::string::npos) << c.what << ": " << log;
    }
}

// Whether a process of the program's user that is not its ancestor may
// trace it: without Yama, or at its scope 0, it may; at 1 only ancestors
// and the exceptions a process names may, at 2 and 3 no such process.
bool strangers_may_trace()
{
    return yama_scope() == '0';
}

// The probe, which runs under a seccomp filter, names its child an
// exception to Yama's scope 1, and takes that back, and it closes what it
// opens: while the program, as another user, under a filter, writes its
// line into a full pipe, a process of that user that is not its ancestor
// tries to trace it, and the program holds only the three descriptors it
// was started with.
TEST(tavrin_trace, the_probe_leaves_no_one_else_able_to_trace_the_program_nor_a_file_open)
{
    NEEDS_PTRACE();
    if (geteuid() != 0)
        SETTING_NOT_MADE("only root can run the program and the stranger as another user");
    NEEDS_TRACING();
    const spare_uid user;
    const std::string id = std::to_string(user.uid);
    const std::string dir = temp_dir("leak_check_trace");
    const std::string program = dir + "/tavrin";
    ASSERT_TRUE(write_file(program, read_file(TAVRIN_PATH), 0755));
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    bool blocked = false;
    std::vector<std::string> open_files;
    int traced = -1;
    const auto stranger = [&](pid_t pid) {
        blocked = true;
        open_files = names_in("/proc/" + std::to_string(pid) + "/fd");
        pid_t child = fork();
        if (child == 0) {
            if (setgroups(0, nullptr) != 0 || setgid(user.uid) != 0 || setuid(user.uid) != 0)
                _exit(125);
            long seized = ptrace(PTRACE_SEIZE, pid, nullptr, nullptr);
            _exit(seized == 0 ? 0 : errno == EPERM ? 1 : 2);
        }
        int status = 0;
        if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status))
            traced = WEXITSTATUS(status);
    };
    run_result r =
        run_process("/usr/bin/setpriv",
                    {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups",
                     CONTAINER_RULE_PATH, program, "abcd", "xy"},
                    {.out = out_to::full_pipe, .host_tool = true, .while_blocked = stranger});
    (void)remove_dir(dir);
    ASSERT_TRUE(blocked) << "the program never blocked writing its line";
    EXPECT_EQ(traced, strangers_may_trace() ? 0 : 1) << "0: attached, 1: refused, else failed";
    EXPECT_EQ(open_files, (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_EQ(r.out, line);
    EXPECT_EQ(r.status, 0) << r.err;
}

} // namespace
