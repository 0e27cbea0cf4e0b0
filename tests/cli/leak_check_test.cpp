// SPDX-License-Identifier: MIT
// Leak detection where LeakSanitizer can stop the world at exit (it
// attaches to the program with ptrace(2) from a task of its own and reads
// /proc/<pid>/task) and where it cannot. Where it can, a planted leak is
// reported, however the program is started; where it cannot, the program
// runs without it and ends as it should, with its line, status 0 and
// nothing else; leak detection asked for by the user's options runs
// wherever, as it always did.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "run_process.h"
#include "sanitizer_text.h"

namespace {

const char line[] = "merge string: axbycd\n";

// How a row's run ends.
enum class ending {
    clean,       // the line, status 0, standard error as the row gives it
    leak_report, // where leaks can be checked, the planted leak's report and status 1
    fatal_error, // LeakSanitizer's fatal error, status 1
};

struct leak_case {
    const char *name;
    std::vector<std::string> through; // the commands the program is started by
    std::vector<std::string> env;
    // The uid the program runs as, another user's (setpriv), or 0 for the
    // suite's own; it then runs a copy of its own that the user can reach.
    int uid;
    // The pids.max of each level of a cgroup of the row's own, outermost
    // first, which the program runs in; none for the suite's.
    std::vector<std::string> pids_max;
    bool planted; // the test build whose main leaks, or the program as shipped
    ending end;
    std::string err; // all of standard error for a clean end, its pids made ==PID==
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

// A pid that no process has on this machine, the highest below from, for a
// namespace's program to take: the host's /proc then has nothing under it.
long free_pid(long from)
{
    long pid = from - 1;
    while (pid > 2 && access(("/proc/" + std::to_string(pid)).c_str(), F_OK) == 0)
        pid--;
    return pid;
}

// A shell that makes its next child, the program, take pid in its
// namespace.
std::string taking_pid(long pid)
{
    return "echo " + std::to_string(pid - 1) +
           " >/proc/sys/kernel/ns_last_pid || exit 125; \"$@\"; exit $?";
}

// Runs what follows as user uid, none of the suite's groups kept.
std::vector<std::string> as_user(int uid)
{
    const std::string id = std::to_string(uid);
    return {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"};
}

std::vector<leak_case> leak_cases()
{
    const char *rule = CALL_RULE_PATH;
    // Above and below the pid the program has on the host, which the
    // host's /proc names.
    const long pid_max = strtol(read_file("/proc/sys/kernel/pid_max").c_str(), nullptr, 10);
    const std::string above = taking_pid(free_pid(pid_max));
    const std::string below = taking_pid(free_pid(getpid()));
    std::vector<std::string> few_tasks = {"/usr/bin/prlimit", "--nproc=3"};
    std::vector<std::string> no_task = {"/usr/bin/prlimit", "--nproc=1"};
    for (auto *limited : {&few_tasks, &no_task}) {
        std::vector<std::string> user = as_user(limited == &few_tasks ? 54322 : 54323);
        limited->insert(limited->end(), user.begin(), user.end());
    }
    const ending leak = ending::leak_report;
    const ending clean = ending::clean;
    return {
        // Where leaks can be checked, the probe's child attaches, whoever
        // runs it and whatever else limits it.
        {"a_planted_leak_is_reported", {}, {}, 0, {}, true, leak, ""},
        {"as_another_user", as_user(54321), {}, 54321, {}, true, leak, ""},
        {"under_a_filter_that_leaves_ptrace_alone",
         {CONTAINER_RULE_PATH},
         {},
         0,
         {},
         true,
         leak,
         ""},
        {"with_room_in_the_task_limit", few_tasks, {}, 54322, {}, true, leak, ""},
        {"in_a_cgroup_with_room_for_tasks", {}, {}, 0, {"8"}, true, leak, ""},
        // Where they cannot, leak detection is off.
        {"ptrace_refused", {rule, "ptrace", "eperm"}, {}, 0, {}, false, clean, ""},
        {"ptrace_unknown", {rule, "ptrace", "enosys"}, {}, 0, {}, false, clean, ""},
        {"ptrace_kills_the_process", {rule, "ptrace", "kill-process"}, {}, 0, {}, false, clean, ""},
        {"ptrace_kills_the_thread", {rule, "ptrace", "kill-thread"}, {}, 0, {}, false, clean, ""},
        {"ptrace_trapped", {rule, "ptrace", "trap"}, {}, 0, {}, false, clean, ""},
        {"wait4_refused", {rule, "wait4", "eperm"}, {}, 0, {}, false, clean, ""},
        {"under_strace",
         {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null"},
         {},
         0,
         {},
         false,
         clean,
         ""},
        // The run-time itself warns, before anything of the program's runs.
        {"proc_hidden",
         unshared({"--mount", "--propagation", "private"},
                  "mount -t tmpfs none /proc && exec \"$@\""),
         {},
         0,
         {},
         false,
         clean,
         no_proc_warnings},
        // The shell is the namespace's first process; the program, its child,
        // takes a pid that no process has on the host. (At the pids a new
        // namespace hands out first, the host's are single-threaded kernel
        // threads, whose one thread has the same number: LeakSanitizer then
        // finds the program by chance.)
        {"pid_namespace_without_its_proc",
         unshared({"--pid", "--fork"}, above.c_str()),
         {},
         0,
         {},
         false,
         clean,
         ""},
        {"pid_namespace_without_its_proc_at_a_lower_pid",
         unshared({"--pid", "--fork"}, below.c_str()),
         {},
         0,
         {},
         false,
         clean,
         ""},
        // A user with no other process, allowed one.
        {"no_task_can_be_made", no_task, {}, 54323, {}, false, clean, ""},
        {"no_room_in_the_cgroup", {}, {}, 0, {"1"}, false, clean, ""},
        {"no_room_in_the_cgroup_above", {}, {}, 0, {"1", "max"}, false, clean, ""},
        // Limits so large that the helper would have room: with the
        // planted leak, a report would show that leaks were checked.
        {"address_space_limited",
         {"/usr/bin/prlimit", "--as=1125899906842624"},
         {},
         0,
         {},
         true,
         clean,
         ""},
        {"data_limited",
         {"/usr/bin/prlimit", "--data=1125899906842624"},
         {},
         0,
         {},
         true,
         clean,
         ""},
        // Asked for, leak detection runs where it cannot.
        {"asked_for_by_asan_options",
         {rule, "ptrace", "eperm"},
         {"ASAN_OPTIONS=detect_leaks=1"},
         0,
         {},
         false,
         ending::fatal_error,
         ""},
        {"asked_for_by_lsan_options",
         {rule, "ptrace", "eperm"},
         {"LSAN_OPTIONS=detect_leaks=1"},
         0,
         {},
         false,
         ending::fatal_error,
         ""},
    };
}

// The names in a folder, sorted.
std::vector<std::string> names_in(const std::string &dir)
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
    std::sort(names.begin(), names.end());
    return names;
}

// The names in a folder, which is then removed with them.
std::vector<std::string> remove_dir(const std::string &dir)
{
    std::vector<std::string> names = names_in(dir);
    for (const std::string &name : names) {
        std::string path = dir;
        path.append("/").append(name);
        (void)unlink(path.c_str());
    }
    (void)rmdir(dir.c_str());
    return names;
}

// Yama's ptrace scope, its digit; '0' where there is no Yama.
char yama_scope()
{
    char scope = '0';
    int fd = open("/proc/sys/kernel/yama/ptrace_scope", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        (void)read(fd, &scope, 1);
        (void)close(fd);
    }
    return scope;
}

// True where LeakSanitizer's helper can attach to a program that runs as
// root or not: Yama, where there is one, lets it at scope 1 (the helper is
// named an exception) and, for root only, at scope 2.
bool yama_lets_in(bool root)
{
    char scope = yama_scope();
    return scope == '0' || scope == '1' || (scope == '2' && root);
}

// The folder of this process's cgroup in the hierarchy that counts tasks,
// and whether that is the pids controller's own (cgroup v1); empty where
// there is none.
std::string pids_cgroup(bool &own)
{
    std::string cgroups = read_file("/proc/self/cgroup");
    std::string unified;
    size_t at = 0;
    while (at < cgroups.size()) {
        size_t end = cgroups.find('\n', at);
        std::string entry = cgroups.substr(at, end - at);
        at = end == std::string::npos ? cgroups.size() : end + 1;
        size_t colon = entry.find(':');
        size_t second = entry.find(':', colon + 1);
        std::string names = entry.substr(colon + 1, second - colon - 1);
        std::string path = entry.substr(second + 1);
        if (names == "pids") {
            own = true;
            return "/sys/fs/cgroup/pids" + path;
        }
        if (names.empty())
            unified = "/sys/fs/cgroup" + path;
    }
    own = false;
    return unified;
}

// Writes text into the file at path, which is made with mode where given.
bool write_file(const std::string &path, const std::string &text, mode_t mode = 0)
{
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | (mode != 0 ? O_CREAT | O_EXCL : 0), mode);
    if (fd < 0)
        return false;
    bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return close(fd) == 0 && written;
}

// The cgroups of a row's own, one inside the other, each with its pids.max;
// removed, innermost first, when it goes. made says whether they could be.
struct own_cgroups {
    std::vector<std::string> levels;
    bool made = true;
    std::string why;
    explicit own_cgroups(const std::vector<std::string> &pids_max)
    {
        if (pids_max.empty())
            return;
        bool own = false;
        std::string dir = pids_cgroup(own);
        // In cgroup v2, a level counts tasks where the one above hands the
        // controller down.
        if (!own && !dir.empty() &&
            read_file(dir + "/cgroup.subtree_control").find("pids") == std::string::npos)
            (void)write_file(dir + "/cgroup.subtree_control", "+pids");
        dir += "/tavrin_leak_check_" + std::to_string(getpid());
        for (const std::string &max : pids_max) {
            made = made && mkdir(dir.c_str(), 0755) == 0;
            if (made)
                levels.push_back(dir);
            made = made && write_file(dir + "/pids.max", max);
            if (!own && made && &max != &pids_max.back())
                made = write_file(dir + "/cgroup.subtree_control", "+pids");
            dir += "/inner";
        }
        if (!made)
            why = "cannot make a cgroup with a task limit at " + dir + ": " + strerror(errno);
    }
    own_cgroups(const own_cgroups &) = delete;
    own_cgroups &operator=(const own_cgroups &) = delete;
    ~own_cgroups()
    {
        for (auto level = levels.rbegin(); level != levels.rend(); ++level)
            (void)rmdir(level->c_str());
    }
    // What starts a program in the innermost level.
    std::vector<std::string> entered() const
    {
        if (levels.empty())
            return {};
        return {"/bin/sh", "-c", "echo $$ >\"$0/cgroup.procs\" && exec \"$@\"", levels.back()};
    }
};

class tavrin_leak_check : public testing::TestWithParam<leak_case> {};

TEST_P(tavrin_leak_check, ends_with_the_line_and_its_status)
{
    const leak_case &c = GetParam();
    if (under_emulator())
        GTEST_SKIP() << "LeakSanitizer cannot run under qemu-user, which gives no ptrace: leak "
                        "detection is off in every run there";
    // Another user runs a copy in a folder it can reach, wherever the build is.
    const std::string program_dir = temp_dir("leak_check_program");
    std::string program = c.planted ? TAVRIN_SHIM_PATH : TAVRIN_PATH;
    if (c.uid != 0) {
        program = program_dir + "/tavrin";
        ASSERT_TRUE(
            write_file(program, read_file(c.planted ? TAVRIN_SHIM_PATH : TAVRIN_PATH), 0755));
        ASSERT_EQ(chmod(program_dir.c_str(), 0755), 0);
    }
    own_cgroups cgroups(c.pids_max);
    std::vector<std::string> through = cgroups.entered();
    through.insert(through.end(), c.through.begin(), c.through.end());
    // The setting alone, and whether the program can be reached in it.
    std::string why = cgroups.why;
    if (cgroups.made && !through.empty()) {
        std::vector<std::string> argv = through;
        argv.insert(argv.end(),
                    {"/bin/sh", "-c",
                     "test -x \"$0\" || { echo \"cannot run $0 there\" >&2; exit 1; }", program});
        run_result r = run_process(argv[0], argv, {.host_tool = true});
        if (r.status != 0)
            why = argv[0] + " cannot run a program: " + r.err;
    }
    if (!why.empty()) {
        (void)remove_dir(program_dir);
        if (settings_required())
            FAIL() << why;
        GTEST_SKIP() << "the setting cannot be made here: " << why;
    }
    // In an empty folder, with core dumps on where the limit allows: a child
    // that a filter kills must leave nothing behind either.
    const std::string dir = temp_dir("leak_check");
    std::vector<std::string> argv = {
        "/bin/sh", "-c", "cd \"$0\" && { ulimit -c unlimited 2>/dev/null; exec \"$@\"; }", dir};
    argv.insert(argv.end(), through.begin(), through.end());
    argv.insert(argv.end(), {program, "abcd", "xy"});
    std::vector<std::string> env = c.env;
    if (c.planted)
        env.emplace_back("SHIM_NO_FREE=1");
    run_result r = run_process(argv[0], argv, {.env = env, .host_tool = true});
    ending end = c.end;
    if (end == ending::leak_report && !yama_lets_in(c.uid == 0 && geteuid() == 0))
        end = ending::clean;
    EXPECT_EQ(r.out, line);
    switch (end) {
    case ending::clean:
        EXPECT_EQ(without_pids(r.err), c.err);
        EXPECT_EQ(r.status, 0);
        break;
    case ending::leak_report:
        EXPECT_NE(r.err.find("ERROR: LeakSanitizer: detected memory leaks"), std::string::npos)
            << r.err;
        EXPECT_EQ(r.status, 1);
        break;
    case ending::fatal_error:
        EXPECT_NE(r.err.find("LeakSanitizer has encountered a fatal error"), std::string::npos)
            << r.err;
        EXPECT_EQ(r.status, 1);
        break;
    }
    EXPECT_EQ(remove_dir(dir), std::vector<std::string>{});
    (void)remove_dir(program_dir);
}

std::string case_name(const testing::TestParamInfo<leak_case> &row)
{
    return row.param.name;
}

INSTANTIATE_TEST_SUITE_P(rows, tavrin_leak_check, testing::ValuesIn(leak_cases()), case_name);

// Whether a process of the program's user that is not its ancestor may
// trace it: without Yama, or at its scope 0, it may; at 1 only ancestors
// and the exceptions a process names may, at 2 and 3 no such process.
bool strangers_may_trace()
{
    return yama_scope() == '0';
}

// Becomes user uid, none of the suite's groups kept; in a child, before it
// runs or calls anything else.
void become(uid_t uid)
{
    if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)
        _exit(125);
}

// The probe names its child an exception to Yama's scope 1, and takes that
// back, and it closes what it opens: while the program, as another user,
// writes its line into a full pipe, a process of that user that is not its
// ancestor tries to trace it, and the program holds only the three
// descriptors it was started with.
TEST(tavrin_trace, the_probe_leaves_no_one_else_able_to_trace_the_program_nor_a_file_open)
{
    if (under_emulator())
        GTEST_SKIP() << "qemu-user gives no ptrace";
    if (geteuid() != 0) {
        if (settings_required())
            FAIL() << "only root can run the program and the stranger as another user";
        GTEST_SKIP() << "the setting cannot be made here: only root can run the program and the "
                        "stranger as another user";
    }
    const uid_t uid = 54321;
    const std::string dir = temp_dir("leak_check_trace");
    const std::string program = dir + "/tavrin";
    ASSERT_TRUE(write_file(program, read_file(TAVRIN_PATH), 0755));
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC | O_NONBLOCK), 0);
    (void)fcntl(out[1], F_SETPIPE_SZ, 4096);
    std::string filled;
    while (write(out[1], "x", 1) == 1)
        filled += 'x';
    ASSERT_EQ(fcntl(out[0], F_SETFL, 0), 0);
    ASSERT_EQ(fcntl(out[1], F_SETFL, 0), 0);
    pid_t pid = fork();
    if (pid == 0) {
        (void)dup2(out[1], STDOUT_FILENO);
        (void)close_range(3, ~0U, 0);
        become(uid);
        execl(program.c_str(), "tavrin", "abcd", "xy", static_cast<char *>(nullptr));
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    (void)close(out[1]);
    // Blocked writing into the pipe, the probe long done. (Its wchan, unlike
    // its syscall file, can be read where Yama forbids root to attach.)
    const std::string wchan = "/proc/" + std::to_string(pid) + "/wchan";
    const timespec pause = {0, 10000000};
    bool writing = false;
    for (int k = 0; k < 12000 && !writing; k++) {
        writing = read_file(wchan).find("pipe_write") != std::string::npos;
        if (!writing)
            (void)nanosleep(&pause, nullptr);
    }
    const std::vector<std::string> open_files = names_in("/proc/" + std::to_string(pid) + "/fd");
    int traced = -1;
    if (writing) {
        pid_t stranger = fork();
        if (stranger == 0) {
            become(uid);
            long seized = ptrace(PTRACE_SEIZE, pid, nullptr, nullptr);
            _exit(seized == 0 ? 0 : errno == EPERM ? 1 : 2);
        }
        int status = 0;
        if (stranger > 0 && waitpid(stranger, &status, 0) == stranger && WIFEXITED(status))
            traced = WEXITSTATUS(status);
    }
    std::string got;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        got.append(buffer, static_cast<size_t>(n));
    (void)close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    (void)remove_dir(dir);
    ASSERT_TRUE(writing) << "the program never blocked writing its line";
    EXPECT_EQ(traced, strangers_may_trace() ? 0 : 1) << "0: attached, 1: refused, else failed";
    EXPECT_EQ(open_files, (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_TRUE(got == filled + line)
        << "after the filling: " << got.substr(std::min(filled.size(), got.size()));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

} // namespace
