// SPDX-License-Identifier: MIT
// The sanitizer options compiled in, and whether LeakSanitizer can check
// this run for leaks: asked as the program starts, and again just before
// the check at exit. tavrin(1) (SANITIZERS) lists the settings where it
// cannot, and what the program does there.
//
// The start runs before the run-time is ready: this file is built without
// instrumentation, and calls nothing there that the run-time intercepts
// (readlink, prctl, ptrace and waitpid are): raw system calls, and the C
// library's clone, which knows each architecture's order of arguments.
#include <sanitizer/common_interface_defs.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include "sanitizer_options.h"
#include "start_parsing.h"

namespace {

// What a child reports by its exit status.
const int attached = 0;
const int refused = 1; // EPERM, which Yama's exception may lift
const int failed = 2;

// True when /proc/self names this process: LeakSanitizer looks for its
// threads under the pid the process has, in whatever /proc is mounted, and
// would stop another process's.
bool proc_is_ours(long pid)
{
    // A name cut short by the buffer is too long for decimal too.
    char name[24];
    long n = syscall(SYS_readlinkat, AT_FDCWD, "/proc/self", name, sizeof name);
    return decimal(name, n) == pid;
}

// A child shares the program's memory, as the helper does, which costs
// little to make; but under a seccomp filter, which may kill it, it has a
// copy: before Linux 5.16, a child killed by a filter took down every
// process sharing its memory as it dumped core.
struct child_task {
    long program;
    bool sharing;
};

// The child's stack; its parent waits while it runs.
alignas(16) char child_stack[16384];

// The child's side: PTRACE_SEIZE neither stops the program nor signals it,
// and the kernel detaches it when the child exits.
int attach(void *arg)
{
    const child_task *task = static_cast<const child_task *>(arg);
    // Killed by a filter, a copy leaves no core.
    if (!task->sharing)
        (void)syscall(SYS_prctl, PR_SET_DUMPABLE, 0, 0, 0, 0);
    long seized = syscall(SYS_ptrace, PTRACE_SEIZE, task->program, 0, 0);
    return seized == 0 ? attached : errno == EPERM ? refused : failed;
}

// How a child fares attaching to the program. It is not followed by a
// tracer of the program, and exits with no signal to its parent.
int child_attach(child_task task)
{
    // Sharing the files and signal handlers too, which it never touches,
    // makes it faster to make.
    const int shared = CLONE_VM | CLONE_FILES | CLONE_SIGHAND;
    int flags = CLONE_VFORK | CLONE_UNTRACED | (task.sharing ? shared : 0);
    long child = clone(attach, child_stack + sizeof child_stack, flags, &task);
    int status = 0;
    if (child < 0 || syscall(SYS_wait4, child, &status, __WALL, nullptr) != child)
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

bool child_can_attach(child_task task)
{
    int how = child_attach(task);
    // An exception that whoever started the program named cannot be read
    // back: it is replaced only where it did not let the child in, and none
    // is left after. While it is named, the program's descendants may trace it.
    if (how == refused && yama_needs_exception() &&
        syscall(SYS_prctl, PR_SET_PTRACER, task.program, 0, 0, 0) == 0) {
        how = child_attach(task);
        (void)syscall(SYS_prctl, PR_SET_PTRACER, 0, 0, 0, 0);
    }
    return how == attached;
}

// More than the check is seen to take, its helper's stack included: under
// a memory limit that leaves less, it could fail after the line, or hang.
const size_t check_room = 64UL << 20;

bool room_for_check()
{
    const int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
    // An anonymous mapping has no file, which mmap's -1 says.
    // cppcheck-suppress invalidFunctionArg
    void *at = mmap(nullptr, check_room, PROT_READ | PROT_WRITE, flags, -1, 0);
    if (at == MAP_FAILED)
        return false;
    (void)munmap(at, check_room);
    return true;
}

// Whether a child could attach as the program started; then, as the check
// at exit begins, the status the program is exiting with, its pid and its
// children's usage, for the run-time's last call.
bool checkable_at_start = false;
int exit_status = 0;
long exiting_pid = 0;
rusage children_before;

void keep_status(int status, void *)
{
    exit_status = status;
}

// Registered after the run-time's check at exit, so called before it.
__attribute__((constructor)) void watch_exit()
{
    (void)on_exit(keep_status, nullptr);
}

// The run-time's last call before it exits on an error. Where no child has
// ended since the check began, the helper was never made: the check could
// not run, no fault of the program's, which ends with its own status. The
// helper's own failures, and leaks found, are left as they are.
void check_could_not_run()
{
    rusage children;
    if (syscall(SYS_getpid) == exiting_pid && getrusage(RUSAGE_CHILDREN, &children) == 0 &&
        memcmp(&children, &children_before, sizeof children) == 0)
        (void)syscall(SYS_exit_group, exit_status);
}

} // namespace

// The names are the run-time's, reserved as they are.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

// Read by the run-time as it starts. At exit, LeakSanitizer stops the
// program from a helper task that attaches to it with ptrace(2) and lists
// its threads in /proc/<pid>/task; where it cannot, the program would print
// its line and then exit 1 with a fatal error, or spin for ever where a
// filter kills the helper. So where a child of the program, as the helper
// is, cannot attach to it, leak detection is off by default, and
// detect_leaks=1 in the user's options still asks for it.
extern "C" const char *__asan_default_options(void)
{
    static const char *options = nullptr;
    if (options == nullptr) {
        int saved = errno;
        long pid = syscall(SYS_getpid);
        bool filtered = syscall(SYS_prctl, PR_GET_SECCOMP, 0, 0, 0, 0) != 0;
        checkable_at_start = proc_is_ours(pid) && child_can_attach({pid, !filtered});
        options = checkable_at_start ? BUILT_IN_OPTIONS : BUILT_IN_OPTIONS ":detect_leaks=0";
        errno = saved;
    }
    return options;
}

// Called by the run-time at exit, just before it checks for leaks: non-zero
// skips the check. Tasks, tracers and free memory change while the program
// runs, so a child is asked again; the helper, made microseconds later, can
// still find no free task, and then the run-time's fatal error leaves the
// program its own status (check_could_not_run).
extern "C" int __lsan_is_turned_off(void)
{
    int saved = errno;
    exiting_pid = syscall(SYS_getpid);
    int off = 0;
    // Never another process's threads, whatever the options.
    if (!proc_is_ours(exiting_pid))
        off = 1;
    // Off at start and asked for by the options, the check runs as asked.
    else if (checkable_at_start)
        off = !room_for_check() || !child_can_attach({exiting_pid, true});
    if (off == 0 && checkable_at_start && getrusage(RUSAGE_CHILDREN, &children_before) == 0)
        __sanitizer_set_death_callback(check_could_not_run);
    errno = saved;
    return off;
}
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
