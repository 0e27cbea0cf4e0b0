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
    std::vector<std::string> a; // the command measured
    std::vector<std::string> b; // the command it is held against
    std::string out_a;          // what each must write on standard output
    std::string out_b;
    double target = 0;    // the largest acceptable median ratio a / b; 0 for none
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

std::string base_name(const std::string &path)
{
    return path.substr(path.rfind('/') + 1);
}

} // namespace

// The programs come from the build: TAVRIN and STRUCT; TAVRIN_NEVER_PROBED,
// tavrin built never to ask whether leaks can be checked; EMPTY_DEFAULT, an empty
// main with the compiler's default sanitizer options; EMPTY_AS_TAVRIN, an empty
// main built exactly as the merge tool is; WRITE_REPORT, a C program that
// writes the demonstration's report with one write call; STRUCT_REPORT, the
// report that both must write.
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
    const std::string report = read_file(STRUCT_REPORT);
    // Above Debian's bits, as on Ubuntu's kernels, the older sanitizer run-times
    // cannot start reliably: tavrin restarts itself where it lands in their
    // way, and the empty program with the compiler's defaults, which cannot,
    // is started with randomisation off.
    const long bits = strtol(read_file("/proc/sys/vm/mmap_rnd_bits", false).c_str(), nullptr, 10);
    const bool wide = bits > DEBIAN_MMAP_RND_BITS;
    // Each target is the most measured on a quiet machine, one CPU pinned,
    // in five runs of 300, with room for what such a machine varies by;
    // the spread measured stands beside it. The empty programs are figures
    // only: they do no work.
    const comparison comparisons[] = {
        {.what = "tavrin abcd xy vs the same job done plainly, built as tavrin",
         .a = {TAVRIN, "abcd", "xy"},
         .b = {PLAIN_MERGE, "abcd", "xy"},
         .out_a = "merge string: axbycd\n",
         .out_b = "merge string: axbycd\n",
         .target = 1.03}, // measured 0.986 to 1.009
        {.what = "tavrin on two 131071-byte strings vs the same job done plainly, built as tavrin",
         .a = {TAVRIN, big_1, big_2},
         .b = {PLAIN_MERGE, big_1, big_2},
         .out_a = "merge string: " + big_merged + "\n",
         .out_b = "merge string: " + big_merged + "\n",
         .target = 1.00}, // measured 0.943 to 0.955
        // What asking whether leaks can be checked costs, at start and at
        // exit: a child each time, that attaches to the program.
        {.what = "tavrin abcd xy vs the same never asking whether leaks can be checked",
         .a = {TAVRIN, "abcd", "xy"},
         .b = {TAVRIN_NEVER_PROBED, "abcd", "xy"},
         .out_a = "merge string: axbycd\n",
         .out_b = "merge string: axbycd\n",
         .target = 1.03}, // measured 1.012 to 1.022
        // What the check before the run-time costs, and where the kernel
        // randomises widely, its restarts too: started with randomisation
        // off, the program is never in the way.
        {.what = "tavrin abcd xy vs the same started with randomisation off",
         .a = {TAVRIN, "abcd", "xy"},
         .b = {TAVRIN, "abcd", "xy"},
         .out_a = "merge string: axbycd\n",
         .out_b = "merge string: axbycd\n",
         .target = 1.06, // measured 1.002 to 1.012 at Debian's bits
         .b_fixed = true},
        {.what = "struct vs one write of the same report",
         .a = {STRUCT},
         .b = {WRITE_REPORT},
         .out_a = report,
         .out_b = report,
         .target = 1.10}, // measured 1.064 to 1.079
        {.what = "tavrin abcd xy vs empty main built as tavrin",
         .a = {TAVRIN, "abcd", "xy"},
         .b = {EMPTY_AS_TAVRIN},
         .out_a = "merge string: axbycd\n",
         .out_b = ""},
        {.what = "tavrin abcd xy vs empty main, default sanitizers",
         .a = {TAVRIN, "abcd", "xy"},
         .b = {EMPTY_DEFAULT},
         .out_a = "merge string: axbycd\n",
         .out_b = "",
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
        printf("%s\n  %-16s %8.3f ms\n  %-16s %8.3f ms\n  ratio %.3f", c.what,
               base_name(c.a[0]).c_str(), ma, base_name(c.b[0]).c_str(), mb, ratio);
        if (c.target > 0) {
            bool met = ratio <= c.target;
            missed += !met;
            printf(" (target <= %.2f): %s", c.target, met ? "met" : "MISSED");
        }
        printf("\n\n");
    }
    return missed == 0 ? 0 : 1;
}
