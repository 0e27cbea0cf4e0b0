// SPDX-License-Identifier: MIT
// The sanitizer options compiled in, which AddressSanitizer reads as it
// starts, before main; ASAN_OPTIONS and LSAN_OPTIONS, parsed after these,
// still override them.
//
// A failed malloc must return null, as it does without instrumentation, so
// that the program's own out-of-memory path runs instead of a sanitizer abort.
//
// LeakSanitizer, at exit, stops the world from a task of its own that
// attaches to the program with ptrace(2) and lists its threads in
// /proc/<pid>/task. Where it cannot, the program has already printed its
// line and would then exit 1 with a fatal error, or spin for ever when the
// helper is killed by a seccomp filter or cannot map its stack. So it is
// asked first, here, whether that can work in this run, and leak detection
// is off where it cannot. The settings where that is so are listed once,
// for users, in tavrin(1) (SANITIZERS); what is asked is whether there is
// a memory limit, whether /proc is this process's, and whether a child of
// the program, as the helper is, can be made and can attach to it.
//
// This runs before the run-time is ready: it is built without
// instrumentation and calls nothing the run-time intercepts (readlink,
// prctl, ptrace and waitpid are): raw system calls only.
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <cerrno>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include "start_parsing.h"

namespace {

// A benchmark build (bench/) never asks: the difference is what asking costs.
#ifdef NEVER_PROBE
const bool ask = false;
#else
const bool ask = true;
#endif

// What the child reports by its exit status.
const int attached = 0;
const int refused = 1; // EPERM, which Yama's exception may lift
const int failed = 2;

// True when resource (RLIMIT_AS, RLIMIT_DATA) has no limit.
bool unlimited(int resource)
{
    rlimit64 limit;
    return syscall(SYS_prlimit64, 0, resource, nullptr, &limit) == 0 &&
           limit.rlim_cur == RLIM64_INFINITY;
}

// True when /proc/self names this process: LeakSanitizer looks for its
// threads under the pid the process has, in whatever /proc is mounted.
bool proc_is_ours(long pid)
{
    // A name cut short by the buffer is too long for decimal too.
    char name[24];
    long n = syscall(SYS_readlinkat, AT_FDCWD, "/proc/self", name, sizeof name);
    return decimal(name, n) == pid;
}

// The child's side: PTRACE_SEIZE neither stops the program nor signals it,
// and the kernel detaches it when the child exits. Killed by a filter, it
// leaves no core.
[[noreturn]] void attach_to(long pid)
{
    (void)syscall(SYS_prctl, PR_SET_DUMPABLE, 0, 0, 0, 0);
    long seized = syscall(SYS_ptrace, PTRACE_SEIZE, pid, 0, 0);
    (void)syscall(SYS_exit, seized == 0 ? attached : errno == EPERM ? refused : failed);
    __builtin_unreachable();
}

// How a child, as LeakSanitizer's helper is, fares attaching to the program.
// It has a copy of the program's memory: before Linux 5.16, a child killed
// by a seccomp filter took down every process sharing its memory as it
// dumped core. It is not followed by a tracer of the program and exits with
// no signal to its parent.
int child_attach(long pid)
{
    long child = syscall(SYS_clone, CLONE_UNTRACED, 0, 0, 0, 0);
    if (child == 0)
        attach_to(pid);
    int status = 0;
    if (child < 0 || syscall(SYS_wait4, child, &status, __WALL, 0) != child)
        return failed;
    return WIFEXITED(status) ? WEXITSTATUS(status) : failed;
}

// Yama's scope 1 lets a process be traced only by its ancestors, unless it
// names an exception, as LeakSanitizer does for its helper.
bool yama_needs_exception()
{
    long fd =
        syscall(SYS_openat, AT_FDCWD, "/proc/sys/kernel/yama/ptrace_scope", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char scope = 0;
    long n = syscall(SYS_read, fd, &scope, 1);
    (void)syscall(SYS_close, fd);
    return n == 1 && scope == '1';
}

bool leaks_can_be_checked()
{
    long pid = syscall(SYS_getpid);
    if (!unlimited(RLIMIT_AS) || !unlimited(RLIMIT_DATA) || !proc_is_ours(pid))
        return false;
    int how = child_attach(pid);
    // An exception that whoever started the program named cannot be read
    // back: it is replaced only where it did not let the child in, and none
    // is left after. While it is named, the program's descendants may trace it.
    if (how == refused && yama_needs_exception() &&
        syscall(SYS_prctl, PR_SET_PTRACER, pid, 0, 0, 0) == 0) {
        how = child_attach(pid);
        (void)syscall(SYS_prctl, PR_SET_PTRACER, 0, 0, 0, 0);
    }
    return how == attached;
}

} // namespace

// The name is the run-time's, reserved as it is.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" const char *__asan_default_options(void)
{
    static const char *options = nullptr;
    if (options == nullptr) {
        int saved = errno;
        options = !ask || leaks_can_be_checked() ? "allocator_may_return_null=1"
                                                 : "allocator_may_return_null=1:detect_leaks=0";
        errno = saved;
    }
    return options;
}
