// SPDX-License-Identifier: MIT
// Whole-process timing: starts each pair of commands alternately, many times,
// and prints the median wall time of each and their ratio against a target.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <sys/personality.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct comparison {
    const char *what;
    std::vector<std::string> a; // the command measured, and what it is
    const char *a_name;
    std::vector<std::string> b; // the command it is held against
    const char *b_name;
    std::string out_a; // what each must write on standard output
    std::string out_b;
    double target;        // the largest acceptable median ratio a / b
    bool b_fixed = false; // b starts with randomisation of its mappings off
};

std::vector<char *> c_argv(const std::vector<std::string> &cmd)
{
    std::vector<char *> argv;
    argv.reserve(cmd.size() + 1);
    for (const std::string &s : cmd)
        argv.push_back(const_cast<char *>(s.c_str()));
    argv.push_back(nullptr);
    return argv;
}

void fail(const char *what, const char *program)
{
    (void)fprintf(stderr, "startup: %s %s\n", program, what);
    exit(1);
}

// The rest of the stream, which it then closes.
std::string contents(FILE *f)
{
    std::string s;
    for (int c; (c = fgetc(f)) != EOF;)
        s += static_cast<char>(c);
    (void)fclose(f);
    return s;
}

// Starts the command and waits for it; true when it exits 0. With fixed set,
// it starts with randomisation off: the setting is this process's own, which
// the child inherits, and is put back right after the start.
bool run_cleanly(const std::vector<std::string> &cmd, const posix_spawn_file_actions_t *fa,
                 bool fixed)
{
    std::vector<char *> argv = c_argv(cmd);
    int persona = personality(0xffffffff);
    if (fixed && personality(static_cast<unsigned long>(persona) | ADDR_NO_RANDOMIZE) < 0)
        fail("cannot be started with randomisation off", argv[0]);
    pid_t pid;
    int st;
    int spawned = posix_spawn(&pid, argv[0], fa, nullptr, argv.data(), environ);
    if (fixed)
        (void)personality(static_cast<unsigned long>(persona));
    return spawned == 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// What the command writes on standard output, read through a file; it must
// exit 0.
std::string output_of(const std::vector<std::string> &cmd, bool fixed)
{
    FILE *out = tmpfile();
    if (out == nullptr)
        fail("cannot be captured", cmd[0].c_str());
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fileno(out), 1);
    if (!run_cleanly(cmd, &fa, fixed))
        fail("did not run cleanly", cmd[0].c_str());
    posix_spawn_file_actions_destroy(&fa);
    rewind(out);
    return contents(out);
}

// The contents of a file; empty when there is none, unless required.
std::string read_file(const char *path, bool required = true)
{
    FILE *f = fopen(path, "rb");
    if (f == nullptr) {
        if (required)
            fail("cannot be read", path);
        return "";
    }
    return contents(f);
}

double run_once(const std::vector<std::string> &cmd, bool fixed = false)
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    timespec t0;
    timespec t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    if (!run_cleanly(cmd, &fa, fixed))
        fail("did not run cleanly", cmd[0].c_str());
    clock_gettime(CLOCK_MONOTONIC, &t1);
    posix_spawn_file_actions_destroy(&fa);
    return static_cast<double>(t1.tv_sec - t0.tv_sec) * 1e3 +
           static_cast<double>(t1.tv_nsec - t0.tv_nsec) / 1e6;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

// The programs come from the build: TAVRIN and STRUCT; TAVRIN_RUNTIME_CHECK,
// tavrin with the run-time's own leak check at exit in place of the
// program's; EMPTY_DEFAULT, an empty main with the compiler's default
// sanitizer options; EMPTY_AS_TAVRIN, an empty main built exactly as the
// merge tool is; PLAIN_MERGE, the merge tool's job done plainly, built as
// tavrin is; SECCOMP_FILTER, which runs a program under a seccomp filter
// as container engines set one; WRITE_REPORT, a C program that writes the
// demonstration's report with one write call; STRUCT_REPORT, the report
// that both must write.
int main(int argc, char **argv)
{
    long runs = argc > 1 ? strtol(argv[1], nullptr, 10) : 300;
    if (runs < 1) {
        (void)fputs("usage: bench_startup [runs]\n", stderr);
        return 2;
    }
    const std::string big_1(131071, 'a');
    const std::string big_2(131071, 'b');
    std::string big_merged;
    for (size_t k = 0; k < big_1.size(); k++)
        big_merged += "ab";
    const std::string line = "merge string: axbycd\n";
    const std::string big_line = "merge string: " + big_merged + "\n";
    const std::string report = read_file(STRUCT_REPORT);
    // Above Debian's bits, as on Ubuntu's kernels, the older sanitizer run-times
    // cannot start reliably: tavrin restarts itself where it lands in their
    // way, and the empty program with the compiler's defaults, which cannot,
    // is started with randomisation off.
    const long bits = strtol(read_file("/proc/sys/vm/mmap_rnd_bits", false).c_str(), nullptr, 10);
    const bool wide = bits > DEBIAN_MMAP_RND_BITS;
    // Each target is the most measured on a quiet machine, one CPU pinned,
    // in three to six runs of 300, with room for what such a machine varies
    // by; the spread measured stands beside it.
    const comparison comparisons[] = {
        {.what = "The merge tool against its job done plainly, built as it is",
         .a = {TAVRIN, "abcd", "xy"},
         .a_name = "tavrin abcd xy",
         .b = {PLAIN_MERGE, "abcd", "xy"},
         .b_name = "plain merge abcd xy",
         .out_a = line,
         .out_b = line,
         .target = 1.03}, // measured 0.986 to 1.009
        {.what = "The same on the longest strings Linux passes",
         .a = {TAVRIN, big_1, big_2},
         .a_name = "tavrin, 2 x 131071 bytes",
         .b = {PLAIN_MERGE, big_1, big_2},
         .b_name = "plain merge, the same",
         .out_a = big_line,
         .out_b = big_line,
         .target = 1.00}, // measured 0.943 to 0.986
        // What the program's own leak check at exit costs against the
        // run-time's, without a filter and under one, where it asks first
        // whether a child can attach.
        {.what = "The program's own leak check against the run-time's",
         .a = {TAVRIN, "abcd", "xy"},
         .a_name = "tavrin abcd xy",
         .b = {TAVRIN_RUNTIME_CHECK, "abcd", "xy"},
         .b_name = "with the run-time's check",
         .out_a = line,
         .out_b = line,
         .target = 1.02}, // measured 1.009 to 1.018
        {.what = "The same under a seccomp filter, where the program asks first",
         .a = {SECCOMP_FILTER, TAVRIN, "abcd", "xy"},
         .a_name = "tavrin abcd xy",
         .b = {SECCOMP_FILTER, TAVRIN_RUNTIME_CHECK, "abcd", "xy"},
         .b_name = "with the run-time's check",
         .out_a = line,
         .out_b = line,
         .target = 1.06}, // measured 1.045 to 1.052
        // What the check before the run-time costs, and where the kernel
        // randomises widely, its restarts too: started with randomisation
        // off, the program is never in the way.
        {.what = "The merge tool against itself started with randomisation off",
         .a = {TAVRIN, "abcd", "xy"},
         .a_name = "tavrin abcd xy",
         .b = {TAVRIN, "abcd", "xy"},
         .b_name = "the same, randomisation off",
         .out_a = line,
         .out_b = line,
         .target = 1.06, // measured 1.002 to 1.012 at Debian's bits
         .b_fixed = true},
        {.what = "The demonstration against one write of its report",
         .a = {STRUCT},
         .a_name = "struct",
         .b = {WRITE_REPORT},
         .b_name = "one write",
         .out_a = report,
         .out_b = report,
         .target = 1.15}, // measured 1.064 to 1.123
        // What the merge costs beyond starting the run-time, and what
        // tavrin's build costs beyond the compiler's defaults.
        {.what = "The merge tool against an empty main built as it is",
         .a = {TAVRIN, "abcd", "xy"},
         .a_name = "tavrin abcd xy",
         .b = {EMPTY_AS_TAVRIN},
         .b_name = "empty main, as tavrin",
         .out_a = line,
         .out_b = "",
         .target = 1.10}, // measured 1.045 to 1.049
        {.what = "The merge tool against an empty main with the default sanitizers",
         .a = {TAVRIN, "abcd", "xy"},
         .a_name = "tavrin abcd xy",
         .b = {EMPTY_DEFAULT},
         .b_name = "empty main, defaults",
         .out_a = line,
         .out_b = "",
         .target = 1.10, // measured 0.634 to 0.637 at Debian's bits
         .b_fixed = wide},
    };

    // A stale copy or a broken build is not worth timing.
    for (const comparison &c : comparisons) {
        if (output_of(c.a, false) != c.out_a)
            fail("does not write what it should", c.a[0].c_str());
        if (output_of(c.b, c.b_fixed) != c.out_b)
            fail("does not write what it should", c.b[0].c_str());
    }

    // On one CPU, where the targets were measured: the ratios vary less.
    cpu_set_t allowed;
    cpu_set_t one;
    CPU_ZERO(&one);
    int cpu = -1;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        for (size_t k = 0; k < CPU_SETSIZE && cpu < 0; k++)
            if (CPU_ISSET(k, &allowed))
                cpu = static_cast<int>(k);
    if (cpu < 0)
        fail("cannot be pinned to a CPU", "bench_startup");
    CPU_SET(static_cast<size_t>(cpu), &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0)
        fail("cannot be pinned to a CPU", "bench_startup");

    printf("%ld runs of each, alternating, on CPU %d; medians of whole-process wall time\n", runs,
           cpu);
    printf("vm.mmap_rnd_bits: %ld\n", bits);
    printf("\n");
    int missed = 0;
    for (const comparison &c : comparisons) {
        for (int k = 0; k < 20; k++) { // warm the page cache and the CPU
            run_once(c.a);
            run_once(c.b, c.b_fixed);
        }
        std::vector<double> ta;
        std::vector<double> tb;
        // Alternate which goes first, so that neither always follows the other.
        for (long k = 0; k < runs; k++) {
            if (k % 2 == 0) {
                ta.push_back(run_once(c.a));
                tb.push_back(run_once(c.b, c.b_fixed));
            } else {
                tb.push_back(run_once(c.b, c.b_fixed));
                ta.push_back(run_once(c.a));
            }
        }
        double ma = median(ta);
        double mb = median(tb);
        double ratio = ma / mb;
        bool met = ratio <= c.target;
        missed += !met;
        printf("%s\n  %-28s %8.3f ms\n  %-28s %8.3f ms\n  ratio %.3f, target at most %.2f: %s\n\n",
               c.what, c.a_name, ma, c.b_name, mb, ratio, c.target, met ? "met" : "MISSED");
    }
    // A figure, not a verdict: a machine busy with other work misses
    // targets that a quiet one meets.
    if (missed > 0)
        printf(
            "%d of %zu targets missed; measure again on a quiet machine before reading "
            "anything into it\n",
            missed, sizeof comparisons / sizeof comparisons[0]);
    else
        printf("every target met\n");
    return 0;
}
