// SPDX-License-Identifier: MIT
// Read by AddressSanitizer as it starts, before main; ASAN_OPTIONS and
// LSAN_OPTIONS, parsed after these, still override them.
//
// A failed malloc must return null, as it does without instrumentation, so
// that the program's own out-of-memory path runs instead of a sanitizer abort.
//
// LeakSanitizer, at exit, stops the world from a task of its own that
// attaches to the program with ptrace(2) and lists its threads in
// /proc/<pid>/task. Where it cannot, the program has already printed its
// line and would then exit 1 with a fatal error, or spin for ever when the
// helper is killed by a seccomp filter. So it is asked first, here, whether
// that can work in this run, and leak detection is off where it cannot:
// /proc is missing or another PID namespace's; no task can be made; or a
// child of the program cannot attach to it (already traced, Yama, seccomp).
//
// This runs before the run-time is ready: it is built without
// instrumentation and calls nothing the run-time intercepts (readlink, prctl,
// ptrace and waitpid are): raw system calls, and the C library's clone.
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <cerrno>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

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

// True when /proc/self names this process: LeakSanitizer looks for its
// threads under the pid the process has, in whatever /proc is mounted.
bool proc_is_ours(long pid)
{
    char name[24];
    long n = syscall(SYS_readlinkat, AT_FDCWD, "/proc/self", name, sizeof name);
    if (n <= 0 || n == static_cast<long>(sizeof name))
        return false;
    long named = 0;
    for (long k = 0; k < n; k++) {
        if (name[k] < '0' || name[k] > '9')
            return false;
        named = named * 10 + (name[k] - '0');
    }
    return named == pid;
}

// The seccomp mode /proc/self/status gives, 0 where no filter is in force;
// -1 where it cannot be read.
long seccomp_mode()
{
    char text[4096];
    long fd = syscall(SYS_openat, AT_FDCWD, "/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    long n = 0;
    long got = 0;
    while (n < static_cast<long>(sizeof text) &&
           (got = syscall(SYS_read, fd, text + n, sizeof text - static_cast<size_t>(n))) > 0)
        n += got;
    (void)syscall(SYS_close, fd);
    const char field[] = "\nSeccomp:\t";
    const long field_len = sizeof field - 1;
    for (long at = 0; at + field_len < n; at++) {
        long k = 0;
        while (k < field_len && text[at + k] == field[k])
            k++;
        if (k == field_len)
            return text[at + k] >= '0' && text[at + k] <= '9' ? text[at + k] - '0' : -1;
    }
    return -1;
}

struct probe {
    long pid;
    bool own_memory;
};

// The child's side: PTRACE_SEIZE neither stops the program nor signals it,
// and the kernel detaches it when the child exits.
int attach_to_parent(void *arg)
{
    const probe *p = static_cast<const probe *>(arg);
    if (p->own_memory)
        (void)syscall(SYS_prctl, PR_SET_DUMPABLE, 0, 0, 0, 0); // killed, it leaves no core
    long seized = syscall(SYS_ptrace, PTRACE_SEIZE, p->pid, 0, 0);
    (void)syscall(SYS_exit, seized == 0 ? attached : errno == EPERM ? refused : failed);
    return failed;
}

// How a child, as LeakSanitizer's helper is, fares attaching to the program.
// It is not followed by a tracer of the program and exits with no signal to
// its parent. Where no seccomp filter is in force, nothing can answer with a
// signal, and the child shares the program's memory, on a small stack of its
// own, while the program waits: that costs least. Where one is, it gets a
// copy instead: killed by the filter, it dumps core, and before Linux 5.16
// that took down every process sharing its memory.
int child_attach(probe &p)
{
    long child = 0;
    if (p.own_memory) {
        child = syscall(SYS_clone, CLONE_UNTRACED, 0, 0, 0, 0);
        if (child == 0)
            (void)attach_to_parent(&p);
    } else {
        alignas(16) char stack[4096];
        child = clone(attach_to_parent, stack + sizeof stack,
                      CLONE_VM | CLONE_VFORK | CLONE_UNTRACED, &p);
    }
    if (child < 0)
        return failed;
    int status = 0;
    while (syscall(SYS_wait4, child, &status, __WALL, 0) < 0)
        if (errno != EINTR)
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

bool world_can_stop()
{
    long pid = syscall(SYS_getpid);
    if (!proc_is_ours(pid))
        return false;
    probe p = {pid, seccomp_mode() != 0};
    int how = child_attach(p);
    // An exception that whoever started the program named cannot be read
    // back: it is replaced only where it did not let the child in, and none
    // is left after. While it is named, the program's descendants may trace it.
    if (how == refused && yama_needs_exception() &&
        syscall(SYS_prctl, PR_SET_PTRACER, pid, 0, 0, 0) == 0) {
        how = child_attach(p);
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
        options = !ask || world_can_stop() ? "allocator_may_return_null=1"
                                           : "allocator_may_return_null=1:detect_leaks=0";
        errno = saved;
    }
    return options;
}
