// SPDX-License-Identifier: MIT
// Runs a program under a seccomp rule for one system call, ptrace(2),
// wait4(2) or clone(2), as sandboxes set it: refused with EPERM (firejail,
// Flatpak) or with ENOSYS (newer profiles, for calls they do not know), or
// answered by SIGSYS, which kills the calling process (systemd's default
// for SystemCallFilter=), kills the calling thread, or is delivered to it.
// helper-clone is clone with CLONE_FS, as LeakSanitizer makes its helper
// and nothing else in tavrin does; refused with EAGAIN, it stands for a
// task limit reached just before the helper is made. helper-wait4 is
// wait4 with no status to fill, as LeakSanitizer waits for its helper and
// nothing else in tavrin does.
// Usage: call_rule ptrace|wait4|clone|helper-clone|helper-wait4
// eperm|eacces|enosys|eagain|kill-process|kill-thread|trap
//     program [argument...]
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "seccomp_rule.h"

namespace {

struct named {
    const char *name;
    unsigned value;
};

const named calls[] = {
    {"ptrace", SYS_ptrace},      {"wait4", SYS_wait4},        {"clone", SYS_clone},
    {"helper-clone", SYS_clone}, {"helper-wait4", SYS_wait4},
};

// clone's flags, its first argument on these machines, low half; wait4's
// status, its second, low and high halves (little-endian).
const unsigned clone_flags_at = offsetof(seccomp_data, args);
const unsigned wait_status_at = offsetof(seccomp_data, args) + sizeof(__u64);

const named answers[] = {
    {"eperm", SECCOMP_RET_ERRNO | EPERM},
    {"enosys", SECCOMP_RET_ERRNO | ENOSYS},
    {"eacces", SECCOMP_RET_ERRNO | EACCES},
    {"eagain", SECCOMP_RET_ERRNO | EAGAIN},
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
            "usage: call_rule ptrace|wait4|clone|helper-clone|helper-wait4 "
            "eperm|eacces|enosys|eagain|kill-process|kill-thread|trap program [argument...]\n",
            stderr);
        return 125;
    }
    sock_filter any_call[] = {
        RULE_START,
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, call->value, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, answer->value),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_filter helper_clone[] = {
        RULE_START,
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, clone_flags_at),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_FS, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, answer->value),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_filter helper_wait4[] = {
        RULE_START,
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_wait4, 0, 5),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, wait_status_at),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, wait_status_at + 4),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, answer->value),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    bool rule_ok = false;
    if (strcmp(call->name, "helper-clone") == 0)
        rule_ok =
            install_rule(helper_clone, sizeof helper_clone / sizeof helper_clone[0], "call_rule");
    else if (strcmp(call->name, "helper-wait4") == 0)
        rule_ok =
            install_rule(helper_wait4, sizeof helper_wait4 / sizeof helper_wait4[0], "call_rule");
    else
        rule_ok = install_rule(any_call, sizeof any_call / sizeof any_call[0], "call_rule");
    if (!rule_ok)
        return 125;
    (void)execv(argv[3], argv + 3);
    (void)fprintf(stderr, "call_rule: cannot run %s: %s\n", argv[3], strerror(errno));
    return 127;
}
