// SPDX-License-Identifier: MIT
// The sanitizer options compiled in, and the leak check at exit, which the
// program makes itself, through the run-time's documented calls, so that a
// check that cannot run leaves the program its own status and writes
// nothing. tavrin(1) (SANITIZERS) gives the settings and what each does.
//
// The options are chosen before the run-time is ready: this file is built
// without instrumentation, and what runs then calls nothing the run-time
// intercepts (readlink, prctl, ptrace and waitpid are): raw system calls,
// the C library's clone, which knows each architecture's order of
// arguments, and its on_exit. The check at exit runs with the run-time
// ready.
#include <sanitizer/common_interface_defs.h>
#include <sanitizer/lsan_interface.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include "options.h"
#include "parsing.h"

namespace {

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

// What a child reports by its exit status.
const int attached = 0;
const int refused = 1; // EPERM, which Yama's exception may lift
const int failed = 2;

// The child's stack; its parent waits while it runs.
alignas(16) char child_stack[16384];

// The child's side, in a copy of the program that cannot be dumped: a
// child that a filter kills leaves no core, and before Linux 5.16 one
// that shared the program's memory took the program down as it dumped.
// PTRACE_SEIZE neither stops the program nor signals it, and the kernel
// detaches it when the child exits.
int attach(void *program)
{
    (void)syscall(SYS_prctl, PR_SET_DUMPABLE, 0, 0, 0, 0);
    long seized = syscall(SYS_ptrace, PTRACE_SEIZE, *static_cast<long *>(program), 0, 0);
    return seized == 0 ? attached : errno == EPERM ? refused : failed;
}

// How a child fares attaching to the program. It is not followed by a
// tracer of the program, and exits with no signal to its parent. It is
// reaped as the run-time reaps its helper, with no status to fill: where a
// filter refuses that, the run-time would go on while its helper still
// runs, on a stack the run-time frees, and could garble its report or hang.
int child_attach(long program)
{
    long child =
        clone(attach, child_stack + sizeof child_stack, CLONE_VFORK | CLONE_UNTRACED, &program);
    siginfo_t end;
    if (child < 0 ||
        syscall(SYS_waitid, P_PID, child, &end, WEXITED | WNOWAIT | __WALL, nullptr) != 0 ||
        syscall(SYS_wait4, child, nullptr, __WALL, nullptr) != child)
        return failed;
    return end.si_code == CLD_EXITED ? end.si_status : failed;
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

bool child_can_attach(long program)
{
    int how = child_attach(program);
    // An exception that whoever started the program named cannot be read
    // back: it is replaced only where it did not let the child in, and none
    // is left after. While it is named, the program's descendants may trace it.
    if (how == refused && yama_needs_exception() &&
        syscall(SYS_prctl, PR_SET_PTRACER, program, 0, 0, 0) == 0) {
        how = child_attach(program);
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

// Whether the check can be left to the program at exit: false only where
// a seccomp filter stops a child attaching, or being reaped, as it would
// stop the helper.
bool checked_by_program = true;

// While the program's own check runs: the status the program is exiting
// with, its pid, and standard error as it was, held aside (-1 where it
// was closed), as the check's text goes elsewhere.
int exit_status = 0;
long exiting_pid = 0;
int saved_stderr = -1;

// A file in memory, clear of the standard streams, which may be closed; -1
// where none can be made.
int memory_file()
{
    int fd = static_cast<int>(syscall(SYS_memfd_create, "leak check", MFD_CLOEXEC));
    if (fd < 0 || fd > 2)
        return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    (void)close(fd);
    return moved;
}

bool hold_stderr_aside(int text)
{
    saved_stderr = fcntl(2, F_DUPFD_CLOEXEC, 3);
    if (saved_stderr < 0 && errno != EBADF)
        return false;
    if (dup2(text, 2) == 2)
        return true;
    if (saved_stderr >= 0)
        (void)close(saved_stderr);
    return false;
}

void put_back_stderr()
{
    if (saved_stderr >= 0)
        (void)dup2(saved_stderr, 2);
    else
        (void)close(2);
}

// The run-time's last call before it ends the program, here only where
// its check cannot run (its helper cannot be made, attach or stop the
// program): no fault of the program's, which ends as it would have, its
// streams flushed, since nothing but that is left of its exit. Another
// process calls it as well: the helper, and a child of the run-time's own.
void check_could_not_run()
{
    if (syscall(SYS_getpid) != exiting_pid)
        return;
    put_back_stderr();
    (void)fflush(nullptr);
    (void)syscall(SYS_exit_group, exit_status);
}

// Copies what the file at fd holds to standard error.
void copy_to_stderr(int fd)
{
    char text[4096];
    off_t at = 0;
    ssize_t n;
    while ((n = pread(fd, text, sizeof text, at)) > 0 &&
           write(2, text, static_cast<size_t>(n)) == n)
        at += n;
}

// The check where the program was found able to be checked: its text held
// aside in a file in memory, and copied to standard error only where it
// found leaks. A leak report has then gone where the run-time reports; the
// run-time's own check ends the program as it does for leaks, its text
// discarded. A check that found none, or could not run, leaves nothing:
// what the run-time said on its way, such as a warning that a fork it
// tried failed, is no fault of the program's. Where nothing can be held
// aside, the run-time's own check runs as it would.
void checked_as_the_program_allows(int status)
{
    int text = memory_file();
    if (text < 0 || !hold_stderr_aside(text)) {
        if (text >= 0)
            (void)close(text);
        __lsan_do_leak_check();
        return;
    }
    exit_status = status;
    exiting_pid = syscall(SYS_getpid);
    __sanitizer_set_death_callback(check_could_not_run);
    int leaks = __lsan_do_recoverable_leak_check();
    __sanitizer_set_death_callback(nullptr);
    put_back_stderr();
    if (saved_stderr >= 0)
        (void)close(saved_stderr);
    if (leaks != 0) {
        copy_to_stderr(text);
        // The run-time takes the descriptor as a pointer's value.
        // NOLINTNEXTLINE(performance-no-int-to-ptr)
        __sanitizer_set_report_fd(reinterpret_cast<void *>(static_cast<long>(text)));
        (void)fflush(nullptr);
        __lsan_do_leak_check();
    }
    (void)close(text);
}

// The program's last exit handler, registered before any other: where the
// run-time's own check would run. Never another process's threads, nor
// where there is too little room left; where the program was found at
// start unable to be checked, only what the user's options ask for, as the
// run-time does it.
void check_at_exit(int status, void *)
{
    int saved = errno;
    if (proc_is_ours(syscall(SYS_getpid))) {
        if (!checked_by_program)
            __lsan_do_leak_check();
        else if (room_for_check())
            checked_as_the_program_allows(status);
    }
    errno = saved;
}

} // namespace

// The name is the run-time's, reserved as it is.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

// Read by the run-time as it starts, before it sets up its own check at
// exit, which the options leave to the program (check_at_exit). At exit,
// LeakSanitizer stops the program from a helper task that attaches to it
// with ptrace(2); a seccomp filter may kill that helper, and the run-time
// would then wait for ever, or keep it from reaping the helper. So under a
// filter a child of the program's asks first, and where it cannot attach
// or be reaped, leak detection is off by default, and detect_leaks=1 in
// the user's options asks for it.
extern "C" const char *__asan_default_options(void)
{
    static const char *options = nullptr;
    if (options == nullptr) {
        int saved = errno;
        (void)on_exit(check_at_exit, nullptr);
        if (syscall(SYS_prctl, PR_GET_SECCOMP, 0, 0, 0, 0) != 0)
            checked_by_program = child_can_attach(syscall(SYS_getpid));
        options = checked_by_program ? BUILT_IN_OPTIONS ":leak_check_at_exit=0"
                                     : BUILT_IN_OPTIONS ":leak_check_at_exit=0:detect_leaks=0";
        errno = saved;
    }
    return options;
}
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
