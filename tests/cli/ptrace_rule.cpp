// SPDX-License-Identifier: MIT
// Runs a program under a seccomp rule for ptrace(2) alone, as sandboxes set
// it: refused with EPERM (firejail, Flatpak, container profiles), or
// answered by SIGSYS, which kills the calling process (systemd's default
// for SystemCallFilter=), kills the calling thread, or is delivered to it.
// Usage: ptrace_rule errno|kill-process|kill-thread|trap program [argument...]
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>

#include "seccomp_rule.h"

namespace {

struct answer {
    const char *name;
    unsigned action;
};

const answer answers[] = {
    {"errno", SECCOMP_RET_ERRNO | EPERM},
    {"kill-process", SECCOMP_RET_KILL_PROCESS},
    {"kill-thread", SECCOMP_RET_KILL_THREAD},
    {"trap", SECCOMP_RET_TRAP},
};

} // namespace

int main(int argc, char **argv)
{
    const answer *chosen = nullptr;
    for (const answer &a : answers)
        if (argc > 2 && strcmp(argv[1], a.name) == 0)
            chosen = &a;
    if (chosen == nullptr) {
        (void)fputs(
            "usage: ptrace_rule errno|kill-process|kill-thread|trap program [argument...]\n",
            stderr);
        return 125;
    }
    sock_filter rule[] = {
        RULE_START,
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_ptrace, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, chosen->action),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    if (!install_rule(rule, sizeof rule / sizeof rule[0], "ptrace_rule"))
        return 125;
    (void)execv(argv[2], argv + 2);
    (void)fprintf(stderr, "ptrace_rule: cannot run %s: %s\n", argv[2], strerror(errno));
    return 127;
}
