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
#include <sys/resource.h>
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

// Reads what the file at path holds, up to size bytes; -1 where it cannot.
long read_whole(const char *path, char *text, long size)
{
    long fd = syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    long n = 0;
    long got = 0;
    while (n < size && (got = syscall(SYS_read, fd, text + n, size - n)) > 0)
        n += got;
    (void)syscall(SYS_close, fd);
    return got < 0 ? -1 : n;
}

// True when text, n bytes, is exactly word.
bool is(const char *text, long n, const char *word)
{
    long k = 0;
    while (k < n && word[k] != '\0' && text[k] == word[k])
        k++;
    return k == n && word[k] == '\0';
}

// The number after field ("\nSeccomp:\t") in text, n bytes; -1 where none.
// The field's length is its array's: a loop that counted it would compile
// to strlen, which is the run-time's before it is ready.
template <size_t size> long field_number(const char *text, long n, const char (&field)[size])
{
    const long field_len = static_cast<long>(size) - 1;
    for (long at = 0; at + field_len < n; at++) {
        long k = 0;
        while (k < field_len && text[at + k] == field[k])
            k++;
        if (k < field_len)
            continue;
        long value = -1;
        for (at += k; at < n && text[at] >= '0' && text[at] <= '9'; at++)
            value = (value < 0 ? 0 : value * 10) + (text[at] - '0');
        return value;
    }
    return -1;
}

// True where the cgroup hierarchy that counts tasks is there to read and
// sets no limit on them, from this process's cgroup up to the top it sees
// (in a cgroup namespace, a container's own): the pids controller's own
// hierarchy where it has one ("N:pids:/path"), else the unified one
// ("0::/path").
bool no_task_limit()
{
    char text[4096];
    long n = read_whole("/proc/self/cgroup", text, sizeof text);
    long path = -1;
    bool own = false; // the pids controller's own hierarchy
    for (long at = 0; at < n;) {
        long first = at;
        while (at < n && text[at] != ':')
            at++;
        long names = ++at;
        while (at < n && text[at] != ':')
            at++;
        bool pids = at - names == 4 && text[names] == 'p' && text[names + 1] == 'i' &&
                    text[names + 2] == 'd' && text[names + 3] == 's';
        bool unified = at == names && names == first + 2 && text[first] == '0';
        if (pids || (unified && !own)) {
            path = at + 1;
            own = pids;
        }
        while (at < n && text[at] != '\n')
            at++;
        at++;
    }
    if (path < 0 || path >= n || text[path] != '/')
        return false;
    const char root[] = "/sys/fs/cgroup/pids";
    const long top = own ? 19 : 14;
    char dir[4096];
    for (long k = 0; k < top; k++)
        dir[k] = root[k];
    // The hierarchy is mounted where it is read.
    const char procs[] = "/cgroup.procs";
    for (long k = 0; k < static_cast<long>(sizeof procs); k++)
        dir[top + k] = procs[k];
    char unused[1];
    if (read_whole(dir, unused, 0) < 0)
        return false;
    long len = top;
    for (long k = path; k < n && text[k] != '\n'; k++) {
        if (len + 16 >= static_cast<long>(sizeof dir))
            return false;
        dir[len++] = text[k];
    }
    if (dir[len - 1] == '/')
        len--;
    // Each level's pids.max, where there is one, is "max".
    for (;;) {
        const char file[] = "/pids.max";
        for (long k = 0; k < static_cast<long>(sizeof file); k++)
            dir[len + k] = file[k];
        char value[8];
        long got = read_whole(dir, value, sizeof value);
        if (got >= 0 && !is(value, got, "max\n"))
            return false;
        if (len == top)
            return true;
        while (dir[len - 1] != '/')
            len--;
        len--;
    }
}

// True where nothing can stand in the helper's way, so that no child need
// try, which is most of what asking costs (a process made and waited for):
// no seccomp filter and no tracer; Yama absent or letting a program name
// its helper, as LeakSanitizer does (scope 0 or 1); no limit on this user's
// processes nor on the cgroup's tasks; and no AppArmor or SELinux
// confinement. Anywhere else a child tries.
bool nothing_in_the_way()
{
    char text[4096];
    long n = read_whole("/proc/self/status", text, sizeof text);
    if (field_number(text, n, "\nSeccomp:\t") != 0 || field_number(text, n, "\nTracerPid:\t") != 0)
        return false;
    char scope[2];
    long got = read_whole("/proc/sys/kernel/yama/ptrace_scope", scope, sizeof scope);
    if (got > 0 && scope[0] != '0' && scope[0] != '1')
        return false;
    // The tasks of the whole machine (/proc/loadavg: running/all) bound this
    // user's: with room for two more, the helper can be made.
    unsigned long limit[2]; // rlim_cur, rlim_max
    if (syscall(SYS_prlimit64, 0, RLIMIT_NPROC, 0, limit) != 0)
        return false;
    got = read_whole("/proc/loadavg", text, sizeof text);
    long tasks = field_number(text, got, "/");
    if (limit[0] != RLIM_INFINITY &&
        (tasks < 0 || static_cast<unsigned long>(tasks) + 2 > limit[0]))
        return false;
    got = read_whole("/proc/self/attr/apparmor/current", text, sizeof text);
    if (got < 0)
        got = read_whole("/proc/self/attr/current", text, sizeof text);
    if (got >= 0 && !is(text, got, "unconfined\n") && !is(text, got, "unconfined"))
        return false;
    return no_task_limit();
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
    if (nothing_in_the_way())
        return true;
    char text[4096];
    long n = read_whole("/proc/self/status", text, sizeof text);
    probe p = {pid, field_number(text, n, "\nSeccomp:\t") != 0};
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
