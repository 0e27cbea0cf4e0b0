// SPDX-License-Identifier: MIT
// Yama, the kernel's module that limits ptrace(2): its scope decides
// whether LeakSanitizer's helper, or any tracer, may attach to a program.
// The scope is the machine's, which a test cannot change: a test that
// needs what it forbids is skipped, with why, at any scope and under CI
// too; where CI sets the scope itself, it checks that nothing was skipped
// for Yama where the scope allows it (.ci/arm64-machine).
#ifndef YAMA_H
#define YAMA_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

// Yama's ptrace scope, its digit; '0' where there is no Yama.
inline char yama_scope()
{
    char scope = '0';
    int fd = open("/proc/sys/kernel/yama/ptrace_scope", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        if (read(fd, &scope, 1) != 1)
            scope = '0';
        (void)close(fd);
    }
    return scope;
}

// True where LeakSanitizer's helper can attach to a program that runs as
// root or not: Yama, where there is one, lets it at scope 1 (the helper is
// named an exception) and, for root only, at scope 2.
inline bool yama_lets_helper_in(bool root)
{
    char scope = yama_scope();
    return scope == '0' || scope == '1' || (scope == '2' && root);
}

// Ends a test that needs LeakSanitizer's helper to attach to a program run
// as root or not, where Yama forbids it.
#define NEEDS_HELPER_LET_IN(root)                                                                  \
    do {                                                                                           \
        if (!yama_lets_helper_in(root))                                                            \
            GTEST_SKIP() << "Yama's ptrace scope " << yama_scope()                                 \
                         << " lets no helper attach here: no leak can be found";                   \
    } while (0)

// Ends a test that needs to attach to a program, or to see where it waits,
// where Yama's scope 3 lets no one.
#define NEEDS_TRACING()                                                                            \
    do {                                                                                           \
        if (yama_scope() == '3')                                                                   \
            GTEST_SKIP() << "Yama's ptrace scope 3 lets no one attach to a program, nor see "      \
                            "where it waits";                                                      \
    } while (0)

#endif
