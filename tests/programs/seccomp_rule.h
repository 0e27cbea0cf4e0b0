// SPDX-License-Identifier: MIT
// What the tests' seccomp launchers (container_rule, call_rule) share: a
// filter's start, which holds calls of another architecture's numbering to
// be foreign and loads the call's number, and its installation.
#ifndef SECCOMP_RULE_H
#define SECCOMP_RULE_H

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>

#if defined(__x86_64__)
#define RULE_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define RULE_ARCH AUDIT_ARCH_AARCH64
#else
// cppcheck-suppress preprocessorErrorDirective
#error "no seccomp architecture for this machine"
#endif

// The offsets into the data that a seccomp filter reads.
const unsigned rule_nr_at = offsetof(seccomp_data, nr);
const unsigned rule_arch_at = offsetof(seccomp_data, arch);

// The first statements of every rule: a call of another architecture kills
// the process; the call's number is loaded for the rest.
#define RULE_START                                                                                 \
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, rule_arch_at),                                              \
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, RULE_ARCH, 1, 0),                                      \
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),                                       \
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, rule_nr_at)

// Installs the rule of n statements for this process and what it runs,
// which then gains no privileges; false, and who says why, where it cannot.
inline bool install_rule(sock_filter *rule, size_t n, const char *who)
{
    sock_fprog prog = {static_cast<unsigned short>(n), rule};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0)
        return true;
    (void)fprintf(stderr, "%s: cannot install the rule: %s\n", who, strerror(errno));
    return false;
}

#endif
