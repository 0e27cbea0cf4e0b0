// SPDX-License-Identifier: MIT
// Runs a program under a seccomp rule for ptrace(2) alone, as sandboxes set
// it: refused with EPERM (firejail, Flatpak, container profiles), or
// answered by SIGSYS, which kills the calling process (systemd's default
// for SystemCallFilter=), kills the calling thread, or is delivered to it.
// Usage: ptrace_rule errno|kill-process|kill-thread|trap program [argument...]
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__x86_64__)
#define RULE_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define RULE_ARCH AUDIT_ARCH_AARCH64
#else
// cppcheck-suppress preprocessorErrorDirective
#error "no seccomp architecture for this machine"
#endif

namespace {

const unsigned nr_at = offsetof(seccomp_data, nr);
const unsigned arch_at = offsetof(seccomp_data, arch);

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
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arch_at),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, RULE_ARCH, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, nr_at),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_ptrace, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, chosen->action),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog prog = {static_cast<unsigned short>(sizeof rule / sizeof rule[0]), rule};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0) {
        (void)fprintf(stderr, "ptrace_rule: cannot install the rule: %s\n", strerror(errno));
        return 125;
    }
    (void)execv(argv[2], argv + 2);
    (void)fprintf(stderr, "ptrace_rule: cannot run %s: %s\n", argv[2], strerror(errno));
    return 127;
}
