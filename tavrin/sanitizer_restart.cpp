// SPDX-License-Identifier: MIT
// The sanitizer run-times of GCC 12 and Clang 16 and older reserve fixed
// address ranges (the shadow memory, the allocator's space) and crash at
// start when the kernel randomises mappings so widely that the program lands
// in one: vm.mmap_rnd_bits at 32, as on Ubuntu's kernels, does so in about a
// quarter of runs. The linker routes the run-time's start-up entry here
// (--wrap=__asan_init), so that on such a kernel the program starts itself
// again, once, with randomisation off, before the run-time maps anything.
// This runs before the run-time: it is built without instrumentation and
// calls nothing the run-time intercepts: raw system calls, and getauxval.
#include <sys/auxv.h>
#include <sys/personality.h>
#include <sys/syscall.h>

#include <fcntl.h>
#include <unistd.h>

// The __wrap_ and __real_ names are the linker's, reserved as they are.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" void __real___asan_init(void);

namespace {

// What Debian's kernels use, and what every run-time lives with.
const long safe_rnd_bits = 28;

bool randomises_too_widely()
{
    long fd = syscall(SYS_openat, AT_FDCWD, "/proc/sys/vm/mmap_rnd_bits", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[16];
    long n = syscall(SYS_read, fd, text, sizeof text);
    (void)syscall(SYS_close, fd);
    long bits = 0;
    for (long i = 0; i < n && text[i] >= '0' && text[i] <= '9'; i++)
        bits = bits * 10 + (text[i] - '0');
    return bits > safe_rnd_bits;
}

// Returns only when no restart is needed or it could not be made.
void restart_if_randomised(char **argv, char **envp)
{
    long persona = syscall(SYS_personality, 0xffffffffUL);
    // A privileged start loses the setting at exec; it would restart again.
    if (persona < 0 || (persona & ADDR_NO_RANDOMIZE) != 0 || getauxval(AT_SECURE) != 0 ||
        !randomises_too_widely())
        return;
    // Some sandboxes refuse the change, some ignore it: read it back, so
    // that the restarted program cannot restart again.
    (void)syscall(SYS_personality, static_cast<unsigned long>(persona) | ADDR_NO_RANDOMIZE);
    long now = syscall(SYS_personality, 0xffffffffUL);
    if (now >= 0 && (now & ADDR_NO_RANDOMIZE) != 0)
        (void)syscall(SYS_execve, "/proc/self/exe", argv, envp);
    (void)syscall(SYS_personality, static_cast<unsigned long>(persona));
}

} // namespace

// The first call comes from .preinit_array, which glibc calls with argc,
// argv and envp; the instrumented modules' constructors call again, with
// nothing, and only reach the run-time.
extern "C" void __wrap___asan_init(int argc, char **argv, char **envp)
{
    static bool started = false;
    if (!started) {
        started = true;
        if (argc > 0)
            restart_if_randomised(argv, envp);
    }
    __real___asan_init();
}
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
