// SPDX-License-Identifier: MIT
// Runs a program under a seccomp rule for one system call, ptrace(2) or
// wait4(2), as sandboxes set it: refused with EPERM (firejail, Flatpak,
// container profiles) or with ENOSYS (newer profiles, for calls they do not
// know), or answered by SIGSYS, which kills the calling process (systemd's
// default for SystemCallFilter=), kills the calling thread, or is delivered
// to it.
// Usage: call_rule ptrace|wait4 eperm|enosys|kill-process|kill-thread|trap program [argument...]
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>

#include "seccomp_rule.h"

namespace {

struct named {
    const char *name;
    unsigned value;
};

const named calls[] = {
    {"ptrace", SYS_ptrace},
    {"wait4", SYS_wait4},
};

const named answers[] = {
    {"eperm", SECCOMP_RET_ERRNO | EPERM},
    {"enosys", SECCOMP_RET_ERRNO | ENOSYS},
    {"kill-process", SECCOMP_RET_KILL_PROCESS},
    {"kill-thread", SECCOMP_RET_KILL_THREAD},
    {"trap", SECCOMP_RET_TRAP},
};

template <size_t n> const named *find(const named (&table)[n], const char *name)
{
    for (const named &entry : table)
        if (strcmp(name, entry.name) == 0)
            return &entry;
    return nullptr;
}

} // namespace

int main(int argc, char **argv)
{
    const named *call = argc > 3 ? find(calls, argv[1]) : nullptr;
    const named *answer = argc > 3 ? find(answers, argv[2]) : nullptr;
    if (call == nullptr || answer == nullptr) {
        (void)fputs(
            "usage: call_rule ptrace|wait4 eperm|enosys|kill-process|kill-thread|trap "
            "program [argument...]\n",
            stderr);
        return 125;
    }
    sock_filter rule[] = {
        RULE_START,
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, call->value, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, answer->value),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    if (!install_rule(rule, sizeof rule / sizeof rule[0], "call_rule"))
        return 125;
    (void)execv(argv[3], argv + 3);
    (void)fprintf(stderr, "call_rule: cannot run %s: %s\n", argv[3], strerror(errno));
    return 127;
}
