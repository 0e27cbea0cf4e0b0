// SPDX-License-Identifier: MIT
// The start-up check of the older sanitizer run-times
// (startup/startup_check.cpp), seen from outside: the ranges it guards,
// how it restarts however the program was started, and what the program's
// own code sees after a restart.
#include <algorithm>
#include <cctype>
#include <cerrno>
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

#include "files.h"
#include "parsing.h"
#include "run_process.h"
#include "sanitizer_text.h"
#include "settings.h"
#include "strace_log.h"

namespace {

const char strace[] = "/usr/bin/strace";

// Seconds a run here may take: one takes milliseconds, and one that
// restarts without end is cut off, its row ending the test at once.
const int start_timeout = 5;

// A run under strace, which logs every exec in full, and that log; with a
// fixed layout, so that nothing but what a test puts there is in the way.
// LeakSanitizer cannot run under it, so leak detection is off.
struct traced_run {
    run_result r;
    std::string log;
};

traced_run traced(const std::vector<std::string> &command, std::vector<std::string> env = {},
                  const std::string &dir = "")
{
    const std::string log_name = temp_file("startup_check");
    std::vector<std::string> argv = {"strace", "-f",          "-qq", "-v",
                                     "-s",     "256",         "-e",  "trace=execve,execveat",
                                     "-e",     "signal=none", "-o",  log_name};
    argv.insert(argv.end(), command.begin(), command.end());
    env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
    traced_run t{run_process(strace, argv,
                             {.env = env,
                              .host_tool = true,
                              .dir = dir,
                              .fixed_layout = true,
                              .timeout = start_timeout}),
                 ""};
    t.log = read_file(log_name);
    (void)unlink(log_name.c_str());
    return t;
}

// LD_SHOW_AUXV makes the loader print the auxiliary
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

const char setarch[] = "/usr/bin/setarch";
// The first start and every restart.
const size_t most_starts = most_restarts + 1;

// What the program says where the ranges stay taken, or where it cannot
// start itself again.
std::string used_up()
{
    return "tavrin: cannot start: the address ranges that the sanitizer run-time maps are still "
           "in use after " +
           std::to_string(most_restarts) + " restarts\n";
}
const char cannot_restart[] =
    "tavrin: cannot start: the address ranges that the sanitizer "
    "run-time maps are in use, and the program cannot start itself "
    "again\n";

// The entry that carries the count to the next start.
std::string count_entry(long restarts)
{
    return std::string(count_name) + std::to_string(restarts);
}

// The environment that preloads the library at path, with LD_SHOW_AUXV. The
// loader splits LD_PRELOAD at blanks, but a library path only at colons: the
// library goes by its file's name, found in its folder, whatever that holds.
std::vector<std::string> preloading(const std::string &path)
{
    size_t slash = path.rfind('/');
    return {"LD_LIBRARY_PATH=" + path.substr(0, slash), "LD_PRELOAD=" + path.substr(slash + 1),
            "LD_SHOW_AUXV=1"};
}

long mmap_rnd_bits()
{
    return strtol(read_file("/proc/sys/vm/mmap_rnd_bits").c_str(), nullptr, 10);
}

// True where the kernel randomises mappings more widely than Debian's
// kernels do, so that a start of the program may land in the run-time's
// ranges.
bool randomises_widely()
{
    return mmap_rnd_bits() > DEBIAN_MMAP_RND_BITS;
}

// Why the check cannot be seen restarting here, or null.
const char *no_restart_here()
{
    if (!STARTUP_CHECK)
        return "this compiler's sanitizer run-time maps nothing at fixed addresses";
    if (under_emulator())
        return "qemu-user lays out the address space itself, its own mappings in it";
    return nullptr;
}

// The same for a run that must land clear of the run-time's ranges, at
// every start: it is started with a fixed layout, which a kernel that
// randomises no more widely than Debian's does not need.
const char *no_clear_start_here()
{
    if (no_restart_here() != nullptr)
        return no_restart_here();
    if (randomises_widely() && !layout_can_be_fixed())
        return "the kernel randomises mappings more widely than Debian's, and this process may not "
               "start programs with a fixed layout";
    return nullptr;
}

// Ends a test that needs the start-up check to restart, or a run that
// lands clear of the run-time's ranges, where there cannot be one.
#define NEEDS_RESTARTS()                                                                           \
    do {                                                                                           \
        if (const char *why = no_restart_here())                                                   \
            GTEST_SKIP() << why;                                                                   \
    } while (0)
#define NEEDS_CLEAR_STARTS()                                                                       \
    do {                                                                                           \
        if (const char *why = no_clear_start_here())                                               \
            GTEST_SKIP() << why;                                                                   \
    } while (0)

using address_range = std::pair<unsigned long, unsigned long>;

// Two numbers in hex, apart by one character ("600000000000-640000000000").
address_range hex_range(const std::string &text)
{
    char *end = nullptr;
    unsigned long begin = strtoul(text.c_str(), &end, 16);
    return {begin, strtoul(end + 1, nullptr, 16)};
}

// The ranges the check guards, [begin, end), in what startup_check_ranges printed.
std::vector<address_range> guarded_in(const std::string &out)
{
    std::vector<address_range> guarded;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("guarded ", 0) == 0)
            guarded.push_back(hex_range(line.substr(8)));
    return guarded;
}

// The ranges the check guards in this machine's processes, asked once.
const std::vector<address_range> &guarded_ranges()
{
    static const std::vector<address_range> guarded = [] {
        run_result r = run_process(STARTUP_CHECK_RANGES_PATH, {"startup_check_ranges"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(guarded_in(r.out).empty()) << r.out;
        return guarded_in(r.out);
    }();
    return guarded;
}

// A library linked at address, a page boundary, which, preloaded, lies
// there. The target's linker links it from its object into the suite's
// folder, once: a test run beside this one that links it too renames the
// same bytes into place.
std::string placed_at(unsigned long address)
{
    char name[64];
    (void)snprintf(name, sizeof name, "/libplaced-%lx.so", address);
    std::string path = PLACED_DIR + std::string(name);
    if (access(path.c_str(), R_OK) == 0)
        return path;
    const std::string part = path + "." + std::to_string(getpid());
    const std::string page = "max-page-size=" + std::to_string(sysconf(_SC_PAGESIZE));
    char text[64];
    (void)snprintf(text, sizeof text, "-Ttext-segment=%#lx", address);
    (void)mkdir(PLACED_DIR, 0755);
    run_result r =
        run_process(TARGET_LD, {"ld", "-shared", "-z", page, text, "-o", part, PLACED_OBJECT},
                    {.host_tool = true});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(rename(part.c_str(), path.c_str()), 0) << path << ": " << strerror(errno);
    return path;
}

// A library in the middle of range, on a page boundary: in the way of
// every start.
std::string placed_in(const address_range &range)
{
    const unsigned long page = static_cast<unsigned long>(sysconf(_SC_PAGESIZE));
    return placed_at((range.first + (range.second - range.first) / 2) & ~(page - 1));
}

// The path of something in the way of every start: a library in the first
// range.
std::string library_in_the_way()
{
    const std::vector<address_range> &guarded = guarded_ranges();
    return guarded.empty() ? std::string("/") : placed_in(guarded.front());
}

TEST(startup_check, the_guarded_ranges_are_those_the_run_time_maps)
{
    NEEDS_RESTARTS();
    // Mappings at the same place in every run are the run-time's fixed ones;
    // the program's own, and the libraries', move with randomisation.
    std::map<std::string, int> seen;
    std::vector<address_range> guarded;
    const int runs = 4;
    for (int k = 0; k < runs; k++) {
        run_result r = run_process(STARTUP_CHECK_RANGES_PATH, {"startup_check_ranges"});
        ASSERT_EQ(r.status, 0) << r.err;
        guarded = guarded_in(r.out);
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("guarded ", 0) != 0 &&
                line.find("[vsyscall]") == std::string::npos) // the kernel's, above all
                seen[line.substr(0, line.find(' '))]++;
    }
    std::vector<address_range> fixed;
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

// A folder of names for the shipped program, in a temporary folder: d/tavrin,
// and one with a space, a dot, a dash and a letter beyond ASCII.
struct names_folder {
    std::string dir = temp_dir("names");
    std::string odd = dir + "/t\xc3\xa4 vrin-0.1";
    names_folder()
    {
        EXPECT_EQ(mkdir((dir + "/d").c_str(), 0700), 0);
        EXPECT_EQ(symlink(TAVRIN_PATH, (dir + "/d/tavrin").c_str()), 0);
        EXPECT_EQ(symlink(TAVRIN_PATH, odd.c_str()), 0);
    }
    names_folder(const names_folder &) = delete;
    names_folder &operator=(const names_folder &) = delete;
    ~names_folder()
    {
        (void)unlink(odd.c_str());
        (void)unlink((dir + "/d/tavrin").c_str());
        (void)rmdir((dir + "/d").c_str());
        (void)rmdir(dir.c_str());
    }
};

TEST(startup_check, restarts_by_the_very_name_it_was_started_by)
{
    // The shipped program, with a library in the shadow's way at every start.
    NEEDS_RESTARTS();
    const std::string path = TAVRIN_PATH;
    const std::string bin = path.substr(0, path.rfind('/'));
    names_folder names;
    std::string dots;
    while (dots.size() < 3990)
        dots += "./";
    struct {
        const char *what;
        std::string folder; // where it is started from
        std::string name;
    } const cases[] = {
        {"an absolute path", "", path},
        {"a bare name from its folder", bin, "tavrin"},
        {"./tavrin", bin, "./tavrin"},
        {"a short folder", names.dir, "d/tavrin"},
        {"a space, a dot, a dash and a letter beyond ASCII", "", names.odd},
        {"a name of about 4,000 bytes", names.dir, dots + "d/tavrin"},
        {"a name that already holds many slashes", "", bin + std::string(40, '/') + "tavrin"},
    };
    for (const auto &c : cases) {
        run_result r = run_process(
            c.name, {c.name, "abcd", "xy"},
            {.env = preloading(library_in_the_way()), .dir = c.folder, .timeout = start_timeout});
        ASSERT_FALSE(r.timed_out) << c.what;
        starts_seen s = starts_in(r.out, file_of(c.name));
        EXPECT_EQ(s.out, "") << c.what;
        EXPECT_EQ(r.err, used_up()) << c.what;
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(s.names, std::vector<std::string>(most_starts, c.name)) << c.what;
    }
}

TEST(startup_check, restarts_by_its_name_in_the_root_folder)
{
    NEEDS_RESTARTS();
    NEEDS_PROGRAM("/usr/bin/unshare");
    NEEDS_PROGRAM("/usr/bin/mount");
    NEEDS_PROGRAM("/usr/sbin/chroot");
    // In a mount namespace of the test's own, a new root (lib/new_root.sh).
    const std::string root = temp_dir("root");
    std::vector<std::string> argv =
        unshared({"--mount", "--propagation", "private"}, "exec \"$@\"");
    argv.insert(argv.end(), {NEW_ROOT_PATH, root, TAVRIN_PATH, library_in_the_way(), "abcd", "xy"});
    run_result r = run_process(argv[0], argv, {.host_tool = true, .timeout = start_timeout});
    (void)run_process("/bin/rm", {"rm", "-rf", "--one-file-system", root}, {.host_tool = true});
    // Where no mount namespace can be made (in a chroot, whose root is no
    // mount point, unshare cannot make it private), nothing is made.
    starts_seen s = starts_in(r.out, "tavrin");
    if (s.out.rfind("made\n", 0) != 0)
        SETTING_NOT_MADE("cannot make a root folder: " + r.err);
    EXPECT_EQ(s.out, "made\n");
    EXPECT_EQ(r.err, used_up());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(s.names, std::vector<std::string>(most_starts, "/tavrin"));
}

TEST(startup_check, sees_something_in_the_middle_of_each_range)
{
    NEEDS_RESTARTS();
    const std::string path = TAVRIN_PATH;
    for (const address_range &range : guarded_ranges()) {
        const std::string placed = placed_in(range);
        run_result r = run_process(path, {"tavrin", "abcd", "xy"},
                                   {.env = preloading(placed), .timeout = start_timeout});
        ASSERT_FALSE(r.timed_out) << placed;
        starts_seen s = starts_in(r.out, "tavrin");
        EXPECT_EQ(s.out, "") << placed;
        EXPECT_EQ(r.err, used_up()) << placed;
        EXPECT_EQ(r.status, 1) << placed;
        EXPECT_EQ(s.names.size(), most_starts) << placed;
    }
}

TEST(startup_check, sees_nothing_past_each_range_nor_where_the_kernel_does_not_answer)
{
    NEEDS_CLEAR_STARTS();
    const std::string path = TAVRIN_PATH;
    // What lies in the first page past a range is not in the way, nor
    // touched by the probe.
    for (const address_range &range : guarded_ranges()) {
        const std::string placed = placed_at(range.second);
        run_result above = run_process(
            path, {"tavrin", "abcd", "xy"},
            {.env = preloading(placed), .fixed_layout = true, .timeout = start_timeout});
        ASSERT_FALSE(above.timed_out) << placed;
        EXPECT_EQ(starts_in(above.out, "tavrin").out, "merge string: axbycd\n") << placed;
        EXPECT_EQ(above.err, "") << placed;
        EXPECT_EQ(above.status, 0) << placed;
        EXPECT_EQ(starts_in(above.out, "tavrin").names.size(), 1U) << placed;
    }
    // Where the kernel's answer is no refusal of the range, the range is
    // taken as free: one start.
    for (const char *rule : {"--no-fixed-mmap", "--unknown-fixed-mmap"}) {
        run_result r = run_process(
            CONTAINER_RULE_PATH, {"container_rule", rule, path, "abcd", "xy"},
            {.env = {"LD_SHOW_AUXV=1"}, .fixed_layout = true, .timeout = start_timeout});
        ASSERT_FALSE(r.timed_out) << rule;
        starts_seen s = starts_in(r.out, "tavrin");
        EXPECT_EQ(s.out, "merge string: axbycd\n") << rule;
        EXPECT_EQ(r.err, "") << rule;
        EXPECT_EQ(r.status, 0) << rule;
        EXPECT_EQ(s.names.size(), 1U) << rule;
    }
}

TEST(startup_check, no_caller_makes_it_restart_without_bound)
{
    // Only a last entry of the count's own form counts, and it only
    // shortens the run of restarts.
    NEEDS_RESTARTS();
    struct {
        std::vector<std::string> env; // the end of the caller's environment
        size_t starts;
    } const cases[] = {
        {{count_entry(most_restarts)}, 1},
        {{count_entry(3)}, most_starts - 3},
        {{"TAVRIN_RESTARTS=3"}, most_starts - 3}, // the name as tavrin(1) gives it
        {{"3"}, most_starts},
        {{count_entry(0)}, most_starts},
        {{count_entry(most_restarts + 1)}, most_starts},
        {{count_entry(18)}, most_starts},
        {{count_name}, most_starts},
        {{std::string(count_name) + "1x"}, most_starts},
        {{std::string(count_name) + "08"}, most_starts},
        {{std::string(count_name) + "3\xc3"}, most_starts},
        {{"XAVRIN_RESTARTS=3"}, most_starts},
        {{"TAVRIN_RESTARTS3"}, most_starts},
        {{"TAVRIN_RESTARTR=3"}, most_starts},
        {{"TAVRIN_RESTARTT=3"}, most_starts},
        {{count_entry(most_restarts), "MARK=1"}, most_starts},
    };
    for (const auto &c : cases) {
        std::vector<std::string> env = preloading(library_in_the_way());
        env.insert(env.end(), c.env.begin(), c.env.end());
        run_result r = run_process(TAVRIN_PATH, {"tavrin", "abcd", "xy"},
                                   {.env = env, .timeout = start_timeout});
        ASSERT_FALSE(r.timed_out) << c.env[0];
        EXPECT_EQ(r.err, used_up()) << c.env[0];
        EXPECT_EQ(r.status, 1) << c.env[0];
        EXPECT_EQ(starts_in(r.out, "tavrin").names.size(), c.starts) << c.env[0];
    }
}

TEST(startup_check, restarts_once_through_each_way_it_is_started)
{
    // A test build that finds something in the way at its first start only.
    NEEDS_CLEAR_STARTS();
    NEEDS_PROGRAM(setarch);
    const std::string path = STARTUP_CHECK_VIEW_PATH;
    const std::string args = "argv " + path + "\nargv abcd\nargv xy\n";
    struct {
        const char *what;
        std::vector<std::string> through; // the commands it is started by
        size_t starts;
        bool runs;
    } const cases[] = {
        {"plainly", {}, 2, true},
        {"under the container engines' rule", {CONTAINER_RULE_PATH}, 2, true},
        {"with randomisation off", {setarch, "-R"}, 2, true},
        {"with another personality flag set", {setarch, "-R", "--uname-2.6"}, 2, true},
        {"with standard input closed", {"/bin/bash", "-c", "exec 0<&- \"$@\"", "bash"}, 2, true},
        {"where execve is refused", {CONTAINER_RULE_PATH, "--no-exec"}, 1, false},
        {"where the environment it restarts with cannot be mapped",
         {CALL_RULE_PATH, "block-mmap", "enomem"},
         1,
         false},
    };
    for (const auto &c : cases) {
        std::vector<std::string> argv = c.through;
        argv.insert(argv.end(), {path, "abcd", "xy"});
        run_result r = run_process(
            argv[0], argv,
            {.env = {"LD_SHOW_AUXV=1"}, .fixed_layout = true, .timeout = start_timeout});
        ASSERT_FALSE(r.timed_out) << c.what;
        starts_seen s = starts_in(r.out, file_of(path));
        EXPECT_EQ(s.out.substr(0, c.runs ? args.size() : 0), c.runs ? args : "") << c.what;
        EXPECT_EQ(r.err, c.runs ? "" : cannot_restart) << c.what;
        EXPECT_EQ(r.status, c.runs ? 0 : 1) << c.what;
        EXPECT_EQ(s.names, std::vector<std::string>(c.starts, path)) << c.what << "; it wrote:\n"
                                                                     << r.out;
    }
}

TEST(startup_check, restarts_with_the_same_arguments_and_environment)
{
    NEEDS_CLEAR_STARTS();
    NEEDS_PROGRAM(strace);
    const std::string path = STARTUP_CHECK_VIEW_PATH;
    // bash starts it under a name of its own, to show that it is kept.
    traced_run t =
        traced({"/bin/bash", "-c", "exec -a 'a name' \"$0\" abcd xy", path}, {"MARK=a b"});
    EXPECT_EQ(t.r.err, "");
    EXPECT_EQ(t.r.status, 0);

    auto execs = execs_in(t.log);
    ASSERT_EQ(execs.size(), 3U) << "bash, then the program twice; strace logged:\n" << t.log;
    auto first = lists_in(execs[1].second);
    auto second = lists_in(execs[2].second);
    ASSERT_GE(first.size(), 2U) << t.log;
    ASSERT_GE(second.size(), 2U) << t.log;
    EXPECT_EQ(execs[1].first, path);
    EXPECT_EQ(execs[2].first, path);
    EXPECT_EQ(first[0], (std::vector<std::string>{"a name", "abcd", "xy"}));
    EXPECT_NE(std::find(first[1].begin(), first[1].end(), "MARK=a b"), first[1].end()) << t.log;
    // The restart hands on the arguments, and the environment with the count.
    EXPECT_EQ(second[0], first[0]);
    std::vector<std::string> counted = first[1];
    counted.push_back(count_entry(1));
    EXPECT_EQ(second[1], counted);

    // The program's own code, and the kernel, see exactly the caller's.
    std::string seen;
    for (const std::string &a : first[0])
        seen += "argv " + a + "\n";
    for (const char *kind : {"env ", "environ "})
        for (const std::string &e : first[1])
            seen += kind + e + "\n";
    EXPECT_EQ(t.r.out, seen);
}

TEST(startup_check, restarts_with_any_environment)
{
    NEEDS_CLEAR_STARTS();
    const std::string path = STARTUP_CHECK_VIEW_PATH;
    const std::string args = "argv " + path + "\nargv abcd\nargv xy\n";
    // So many entries that the count's own, at the end of the new list,
    // spills two bytes into one more page.
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t spilling = (page * 6 - 16) / sizeof(char *) - 2;
    std::vector<std::string> many = {"LD_SHOW_AUXV=1"};
    while (many.size() + 1 < spilling) { // and run_process's PATH
        char entry[24];
        (void)snprintf(entry, sizeof entry, "F%zu=", many.size());
        many.emplace_back(entry);
    }
    // A caller's own count, last, is taken as the restarts already made
    // (this build restarts only at its first start), and taken off.
    struct {
        const char *what;
        std::vector<std::string> env;
        bool count_taken;
    } const cases[] = {
        {"a caller's own entry of the count's name that is no count",
         {"LD_SHOW_AUXV=1", count_entry(0)},
         false},
        {"a caller's own count", {"LD_SHOW_AUXV=1", count_entry(3)}, true},
        {"an environment whose count spills into one more page", many, false},
    };
    for (const auto &c : cases) {
        run_result r = run_process(path, {path, "abcd", "xy"},
                                   {.env = c.env, .fixed_layout = true, .timeout = start_timeout});
        ASSERT_FALSE(r.timed_out) << c.what;
        starts_seen s = starts_in(r.out, file_of(path));
        std::vector<std::string> kept = c.env;
        if (c.count_taken)
            kept.pop_back();
        std::string seen = args + "env PATH=/usr/bin:/bin\n";
        for (const std::string &e : kept)
            seen += "env " + e + "\n";
        EXPECT_EQ(s.out.substr(0, seen.size()), seen) << c.what;
        EXPECT_NE(s.out.find("environ " + kept.back() + "\n"), std::string::npos) << c.what;
        // No entry beyond those, and none left over for the kernel's view.
        EXPECT_EQ(s.out.compare(seen.size(), 8, "environ "), 0) << c.what << ":\n" << s.out;
        if (c.count_taken) {
            EXPECT_EQ(s.out.find("environ " + c.env.back()), std::string::npos) << c.what;
        }
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(s.names.size(), c.count_taken ? 1U : 2U) << c.what;
    }

    // With none at all, seen by strace, as the loader's report needs one.
    NEEDS_PROGRAM(strace);
    traced_run t = traced({"/usr/bin/env", "-i", path, "abcd", "xy"});
    EXPECT_EQ(t.r.out, args);
    EXPECT_EQ(t.r.err, "");
    EXPECT_EQ(t.r.status, 0);
    auto execs = execs_in(t.log);
    ASSERT_EQ(execs.size(), 3U) << "env, then the program twice; strace logged:\n" << t.log;
    auto second = lists_in(execs[2].second);
    ASSERT_GE(second.size(), 2U) << t.log;
    EXPECT_EQ(second[1], std::vector<std::string>{count_entry(1)}) << t.log;
}

TEST(startup_check, a_set_user_id_start_restarts_by_its_own_file)
{
    NEEDS_CLEAR_STARTS();
    if (geteuid() != 0)
        SETTING_NOT_MADE("needs root, to make a set-user-ID copy and run it as another user");
    NEEDS_PROGRAM(strace);
    NEEDS_PROGRAM("/usr/bin/setpriv");
    const std::string dir = temp_dir("setuid");
    struct statvfs fs;
    if (statvfs(dir.c_str(), &fs) == 0 && (fs.f_flag & ST_NOSUID) != 0) {
        (void)rmdir(dir.c_str());
        SETTING_NOT_MADE(dir + " is on a file system mounted nosuid");
    }
    // The copy is root's, 04755. The caller, uid 65534, starts it by a bare
    // name, through a symlink in a folder that also holds an executable exe,
    // which must never run.
    const std::string copy = dir + "/program";
    const std::string caller = dir + "/caller";
    const std::string exe = caller + "/exe";
    std::string image = read_file(STARTUP_CHECK_VIEW_PATH);
    FILE *f = fopen(copy.c_str(), "wb");
    bool made = f != nullptr && fwrite(image.data(), 1, image.size(), f) == image.size();
    made = f != nullptr && fclose(f) == 0 && made && chmod(copy.c_str(), 04755) == 0 &&
           chmod(dir.c_str(), 0755) == 0 && mkdir(caller.c_str(), 0755) == 0 &&
           symlink(copy.c_str(), (caller + "/tavrin").c_str()) == 0;
    f = made ? fopen(exe.c_str(), "w") : nullptr;
    made = f != nullptr && fputs("#!/bin/sh\necho \"the caller's exe ran\" >&2\n", f) >= 0;
    made = f != nullptr && fclose(f) == 0 && made && chmod(exe.c_str(), 0755) == 0;
    traced_run t{{"", "", 0}, ""};
    if (made)
        t = traced({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                    CONTAINER_RULE_PATH, "--no-rule", "tavrin", "abcd", "xy"},
                   {}, caller);
    (void)unlink(exe.c_str());
    (void)unlink((caller + "/tavrin").c_str());
    (void)rmdir(caller.c_str());
    (void)unlink(copy.c_str());
    (void)rmdir(dir.c_str());
    ASSERT_TRUE(made) << "cannot make a set-user-ID copy in " << dir;

    EXPECT_EQ(t.r.out.substr(0, 30), "argv tavrin\nargv abcd\nargv xy\n");
    EXPECT_EQ(t.r.err, "");
    EXPECT_EQ(t.r.status, 0);
    // A set-user-ID start is randomised whatever its caller's layout: where
    // the kernel randomises widely, it may land in the way again, and each
    // restart after the first goes the same way.
    auto execs = execs_in(t.log);
    ASSERT_GE(execs.size(), 4U) << "setpriv, container_rule, then the program, and again; strace "
                                   "logged:\n"
                                << t.log;
    EXPECT_EQ(execs[2].first, "tavrin") << t.log;
    for (size_t k = 3; k < execs.size(); k++)
        EXPECT_EQ(execs[k].first, "/proc/self/exe") << t.log;
}

TEST(startup_check, restarts_without_proc_then_runs_without_leak_detection)
{
    NEEDS_CLEAR_STARTS();
    NEEDS_PROGRAM("/usr/bin/unshare");
    NEEDS_PROGRAM("/usr/bin/mount");
    // /proc hidden in a mount namespace of the test's own.
    const std::string path = STARTUP_CHECK_VIEW_PATH;
    std::vector<std::string> argv = unshared({"--mount", "--propagation", "private"},
                                             "mount -t tmpfs none /proc || exit 125; exec \"$@\"");
    argv.insert(argv.end(), {path, "abcd", "xy"});
    run_result r = run_process(argv[0], argv,
                               {.env = {"LD_SHOW_AUXV=1"},
                                .host_tool = true,
                                .fixed_layout = true,
                                .timeout = start_timeout});
    // Where no mount namespace can be made (in a chroot, whose root is no
    // mount point, unshare cannot make it private), sh never starts.
    if (r.status == 125 || starts_in(r.out, "sh").names.empty())
        SETTING_NOT_MADE("cannot hide /proc: " + r.err);
    starts_seen s = starts_in(r.out, file_of(path));
    EXPECT_EQ(s.out.rfind("argv " + path + "\nargv abcd\nargv xy\n", 0), 0U) << s.out;
    EXPECT_EQ(s.names, std::vector<std::string>(2, path)) << r.out;
    // Without /proc the run-time reads no options and only warns; leak
    // detection, which could not run, is off.
    EXPECT_EQ(without_pids(r.err), no_proc_warnings);
    EXPECT_EQ(r.status, 0);
}

TEST(startup_check, no_restart_where_nothing_is_in_the_way)
{
    NEEDS_TARGET_LAYOUT();
    if (STARTUP_CHECK && no_clear_start_here() != nullptr)
        GTEST_SKIP() << no_clear_start_here();
    NEEDS_PROGRAM(strace);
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

TEST(startup_check, starts_every_time_under_the_container_rule_and_stays_randomised)
{
    NEEDS_TARGET_LAYOUT();
    // CI runs this with the kernel's randomisation raised to its maximum.
    // Leak detection is off: it is checked elsewhere, and costs seconds a
    // run on an emulated machine.
    const int runs = randomises_widely() ? 300 : 30;
    int failed = 0;
    int restarts = 0;
    std::set<std::string> places;
    for (int k = 0; k < runs; k++) {
        run_result r = run_process(
            CONTAINER_RULE_PATH, {"container_rule", TAVRIN_PATH, "abcd", "xy"},
            {.env = {"LD_SHOW_AUXV=1", "ASAN_OPTIONS=detect_leaks=0"}, .timeout = start_timeout});
        ASSERT_FALSE(r.timed_out) << "run " << k;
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
