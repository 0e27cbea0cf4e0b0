// SPDX-License-Identifier: MIT
// Runs a program under a tracer that samples it, as a stack sampler does:
// again and again, it attaches to it with PTRACE_SEIZE, stops it with
// PTRACE_INTERRUPT, waits for the stop and lets it go, so that at any
// moment of its run a tracer may or may not be attached. Exits as the
// program did (128 + the signal's number where one ended it).
// Usage: sampler program [argument...]
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int exit_code(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        (void)fputs("usage: sampler program [argument...]\n", stderr);
        return 125;
    }
    pid_t child = fork();
    if (child < 0) {
        perror("sampler: fork");
        return 125;
    }
    if (child == 0) {
        (void)execv(argv[1], argv + 1);
        (void)fprintf(stderr, "sampler: cannot run %s: %s\n", argv[1], strerror(errno));
        _exit(127);
    }
    const timespec pause = {0, 100000};
    for (;;) {
        int status = 0;
        if (ptrace(PTRACE_SEIZE, child, nullptr, nullptr) == 0 &&
            ptrace(PTRACE_INTERRUPT, child, nullptr, nullptr) == 0) {
            if (waitpid(child, &status, __WALL) != child)
                return 125;
            if (!WIFSTOPPED(status))
                return exit_code(status);
            // A signal that stopped it is its own, handed back as it goes.
            int signal = status >> 16 == PTRACE_EVENT_STOP ? 0 : WSTOPSIG(status);
            (void)ptrace(PTRACE_DETACH, child, nullptr, signal);
        }
        pid_t ended = waitpid(child, &status, WNOHANG | __WALL);
        if (ended == child && !WIFSTOPPED(status))
            return exit_code(status);
        (void)nanosleep(&pause, nullptr);
    }
}
