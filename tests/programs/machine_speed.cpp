// SPDX-License-Identifier: MIT
// Measures how much slower than the machines the suite's timeouts were set
// on the machine that runs the tests is: starts the program given, which
// must exit 0, a few times, and writes into FILE the median time of a run
// over what such a run takes on those machines, rounded up, at least 1.
// The suite scales every timeout by it (time_scale in tests/lib), and an
// emulated machine, or a busy one, gets the time it needs.
// Usage: machine_speed FILE program [argument...]
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// What the shipped tavrin takes from start to exit on the machines the
// timeouts were set on (x86-64, Debian 12, measured at 25 to 45 ms).
const double reference_ms = 50;

double now_ms()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// One run's wall time in milliseconds, its output discarded; -1 where it
// did not exit 0.
double run_once(char **argv)
{
    double start = now_ms();
    pid_t child = fork();
    if (child == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, 1) != 1 || dup2(null, 2) != 2)
            _exit(127);
        (void)execv(argv[0], argv);
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return -1;
    return now_ms() - start;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        (void)fputs("usage: machine_speed FILE program [argument...]\n", stderr);
        return 2;
    }
    std::vector<double> times;
    for (int k = 0; k < 5; k++) {
        double t = run_once(argv + 2);
        if (t < 0) {
            (void)fprintf(stderr, "machine_speed: %s did not run cleanly\n", argv[2]);
            return 1;
        }
        times.push_back(t);
    }
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    const long scale = std::max(1L, static_cast<long>(std::ceil(median / reference_ms)));
    FILE *f = fopen(argv[1], "w");
    if (f == nullptr || fprintf(f, "%ld\n", scale) < 0 || fclose(f) != 0) {
        (void)fprintf(stderr, "machine_speed: cannot write %s: %s\n", argv[1], strerror(errno));
        return 1;
    }
    printf("a run of %s takes %.1f ms here: timeouts scaled by %ld\n", argv[2], median, scale);
    return 0;
}
