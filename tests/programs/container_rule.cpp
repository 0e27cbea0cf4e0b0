// SPDX-License-Identifier: MIT
// Runs a program under the rule that container engines' default seccomp
// profiles (Docker's, podman's) set for personality(2): only the values 0,
// 0x8, 0x20000, 0x20008 and the query 0xffffffff are allowed, any other
// fails with EPERM. With --no-exec, execve(2) fails with EPERM as well, as
// in sandboxes that forbid starting programs; this program itself starts
// the one it runs with execveat(2), which the rule leaves alone, by the name
// given (relative to the working folder, never searched for). With
// --no-fixed-mmap, mmap(2) with MAP_FIXED_NOREPLACE fails with EPERM, as a
// filter may refuse what it does not know, and with --unknown-fixed-mmap
// with ENOSYS, as newer profiles answer calls they do not know. With --no-rule, nothing is
// refused and privileges can still be gained: the program is only started
// by its name.
// Usage: container_rule [--no-exec | --no-fixed-mmap | --unknown-fixed-mmap | --no-rule]
//     program [argument...]
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "seccomp_rule.h"

namespace {

// The personality argument, low and high halves (little-endian).
const unsigned arg_low_at = offsetof(seccomp_data, args);
const unsigned arg_high_at = offsetof(seccomp_data, args) + 4;
// mmap's flags, its fourth argument, low half.
const unsigned flags_at = offsetof(seccomp_data, args) + 3 * sizeof(__u64);

const unsigned allow = SECCOMP_RET_ALLOW;
const unsigned refuse = SECCOMP_RET_ERRNO | EPERM;

} // namespace

int main(int argc, char **argv)
{
    const char *option = argc > 1 && strncmp(argv[1], "--", 2) == 0 ? argv[1] : "";
    bool no_exec = strcmp(option, "--no-exec") == 0;
    bool no_fixed_mmap = strcmp(option, "--no-fixed-mmap") == 0;
    bool unknown_fixed_mmap = strcmp(option, "--unknown-fixed-mmap") == 0;
    bool no_rule = strcmp(option, "--no-rule") == 0;
    int first = option[0] != '\0' ? 2 : 1;
    if (argc <= first ||
        (first == 2 && !no_exec && !no_fixed_mmap && !unknown_fixed_mmap && !no_rule)) {
        (void)fputs(
            "usage: container_rule [--no-exec | --no-fixed-mmap | --unknown-fixed-mmap | "
            "--no-rule] program "
            "[argument...]\n",
            stderr);
        return 125;
    }
    // A jump's two offsets count the statements it skips where its test
    // holds and where it does not: 0 goes on to the next one.
    sock_filter rule[] = {
        RULE_START,
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_execve, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, no_exec ? refuse : allow),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_mmap, 0, 4),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, flags_at),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, MAP_FIXED_NOREPLACE, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, no_fixed_mmap        ? refuse
                                  : unknown_fixed_mmap ? SECCOMP_RET_ERRNO | ENOSYS
                                                       : allow),
        BPF_STMT(BPF_RET | BPF_K, allow),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_personality, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, allow),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arg_high_at),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, refuse),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arg_low_at),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0x0, 5, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0x8, 4, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0x20000, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0x20008, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0xffffffff, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, refuse),
        BPF_STMT(BPF_RET | BPF_K, allow),
    };
    if (!no_rule && !install_rule(rule, sizeof rule / sizeof rule[0], "container_rule"))
        return 125;
    (void)syscall(SYS_execveat, AT_FDCWD, argv[first], argv + first, environ, 0);
    (void)fprintf(stderr, "container_rule: cannot run %s: %s\n", argv[first], strerror(errno));
    return 127;
}
