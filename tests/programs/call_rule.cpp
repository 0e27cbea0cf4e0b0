// SPDX-License-Identifier: MIT
// Runs a program under a seccomp rule for one system call, as sandboxes
// set it: refused with EPERM (firejail, Flatpak) or with ENOSYS (newer
// profiles, for calls they do not know), or answered by SIGSYS, which
// kills the calling process (systemd's default for SystemCallFilter=),
// kills the calling thread, or is delivered to it. The calls:
//   ptrace, wait4, clone  any such call
//   helper-clone   clone with CLONE_FS, as LeakSanitizer makes its helper
//                  and nothing else in tavrin does; refused with EAGAIN, it
//                  stands for a task limit reached just before the helper
//                  is made
//   helper-wait4   wait4 with no status to fill, as LeakSanitizer waits for
//                  its helper and nothing else in tavrin does
//   block-mmap     a private anonymous mmap of a length that is no whole
//                  number of pages, as the start-up check maps the
//                  environment it restarts with and the loader never does;
//                  refused with ENOMEM, it stands for memory used up then
// Usage: call_rule ptrace|wait4|clone|helper-clone|helper-wait4|block-mmap
// eperm|eacces|enosys|eagain|enomem|kill-process|kill-thread|trap
//     program [argument...]
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sched.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "seccomp_rule.h"

namespace {

// Where the low and high halves of a call's argument lie (little-endian).
constexpr unsigned low_half(unsigned arg) noexcept
{
    return static_cast<unsigned>(offsetof(seccomp_data, args) + arg * sizeof(__u64));
}

constexpr unsigned high_half(unsigned arg) noexcept
{
    return low_half(arg) + 4;
}

// A test of half an argument: any bit of value set (BPF_JSET), or equal
// to it (BPF_JEQ).
struct arg_test {
    unsigned at;
    unsigned op;
    unsigned value;
};

// A call the rule is for, and the tests all of which its arguments pass.
struct call {
    const char *name;
    unsigned nr;
    __u8 tests;
    arg_test test[2];
};

const call calls[] = {
    {"ptrace", SYS_ptrace, 0, {}},
    {"wait4", SYS_wait4, 0, {}},
    {"clone", SYS_clone, 0, {}},
    {"helper-clone", SYS_clone, 1, {{low_half(0), BPF_JSET, CLONE_FS}}},
    {"helper-wait4", SYS_wait4, 2, {{low_half(1), BPF_JEQ, 0}, {high_half(1), BPF_JEQ, 0}}},
    {"block-mmap",
     SYS_mmap,
     2,
     {{low_half(1), BPF_JSET, 0xfff}, {low_half(3), BPF_JEQ, MAP_PRIVATE | MAP_ANONYMOUS}}},
};

struct answer {
    const char *name;
    unsigned value;
};

const answer answers[] = {
    {"eperm", SECCOMP_RET_ERRNO | EPERM},     {"enosys", SECCOMP_RET_ERRNO | ENOSYS},
    {"eacces", SECCOMP_RET_ERRNO | EACCES},   {"eagain", SECCOMP_RET_ERRNO | EAGAIN},
    {"enomem", SECCOMP_RET_ERRNO | ENOMEM},   {"kill-process", SECCOMP_RET_KILL_PROCESS},
    {"kill-thread", SECCOMP_RET_KILL_THREAD}, {"trap", SECCOMP_RET_TRAP},
};

template <typename entry, size_t n> const entry *find(const entry (&table)[n], const char *name)
{
    for (const entry &e : table)
        if (strcmp(name, e.name) == 0)
            return &e;
    return nullptr;
}

} // namespace

int main(int argc, char **argv)
{
    const call *c = argc > 3 ? find(calls, argv[1]) : nullptr;
    const answer *a = argc > 3 ? find(answers, argv[2]) : nullptr;
    if (c == nullptr || a == nullptr) {
        (void)fputs(
            "usage: call_rule ptrace|wait4|clone|helper-clone|helper-wait4|block-mmap "
            "eperm|eacces|enosys|eagain|enomem|kill-process|kill-thread|trap program "
            "[argument...]\n",
            stderr);
        return 125;
    }
    // The call, then each test: where one fails, the jump lands on the
    // last statement, which allows the call; past them all, the answer.
    std::vector<sock_filter> rule = {RULE_START};
    rule.push_back(
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, c->nr, 0, static_cast<__u8>(2 * c->tests + 1)));
    for (__u8 k = 0; k < c->tests; k++) {
        const arg_test &t = c->test[k];
        rule.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, t.at));
        rule.push_back(BPF_JUMP(BPF_JMP | t.op | BPF_K, t.value, 0,
                                static_cast<__u8>(2 * (c->tests - k) - 1)));
    }
    rule.push_back(BPF_STMT(BPF_RET | BPF_K, a->value));
    rule.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    if (!install_rule(rule.data(), rule.size(), "call_rule"))
        return 125;
    (void)execv(argv[3], argv + 3);
    (void)fprintf(stderr, "call_rule: cannot run %s: %s\n", argv[3], strerror(errno));
    return 127;
}
