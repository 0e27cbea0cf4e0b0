// SPDX-License-Identifier: MIT
// The start-up check of the older sanitizer run-times (startup/CMakeLists.txt
// says which), which map fixed ranges of the address space as they start, over
// whatever is already there (startup_check.h): the linker routes the
// run-time's start here (--wrap=__asan_init), and where something lies in
// one of those ranges, the program starts itself again, by the name it was
// started by, and lands elsewhere. tavrin(1) says when, and what it prints
// where it cannot.
//
// This runs before the run-time: it is built without instrumentation and
// calls nothing the run-time intercepts: raw system calls, and getauxval.
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/syscall.h>

#include <cerrno>
#include <unistd.h>

#include "parsing.h"
#include "startup_check.h"

// The __wrap_ and __real_ names are the linker's, reserved as they are.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" void __real___asan_init(void);

void startup_check_ranges(unsigned long (&ranges)[sanitizer_range_count][2])
{
    // The run-time sizes its shadow by the highest bit of the stack's address.
    char here = 0;
    unsigned long top = ~0UL >> __builtin_clzl(reinterpret_cast<unsigned long>(&here));
    ranges[0][0] = shadow_offset - getauxval(AT_PAGESZ); // and a page below
    ranges[0][1] = (top >> 3) + shadow_offset + 1;
    if constexpr (sanitizer_range_count == 2) {
        ranges[sanitizer_range_count - 1][0] = allocator_space[0];
        ranges[sanitizer_range_count - 1][1] = allocator_space[1];
    }
}

namespace {

// True when something is mapped in [begin, end): the kernel refuses a new
// mapping there (or, before Linux 4.17, puts it elsewhere).
bool taken(unsigned long begin, unsigned long end)
{
    long at = syscall(SYS_mmap, begin, end - begin, PROT_NONE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    if (at == -1)
        return errno == EEXIST;
    (void)syscall(SYS_munmap, at, end - begin);
    return static_cast<unsigned long>(at) != begin;
}

// The kernel places a program like this one at two thirds of the address
// space plus up to 2^vm.mmap_rnd_bits pages: on x86-64 from 0x555555554000,
// which at 32 bits (Ubuntu's kernels) lands in the allocator's space in a
// quarter of runs, and the program would crash at start; on arm64 from
// 0xaaaaaaaaa000, above the shadow at any setting. The loader, the
// libraries and the stack lie above the program, unless the stack's limit
// is huge.
bool in_the_way([[maybe_unused]] long restarts)
{
#ifdef STARTUP_CHECK_ONCE
    // The one test hook of the shipped sources (tests/CMakeLists.txt): a
    // test build finds something in the way at its first start only, so
    // that what its own code sees after a restart can be shown. Nothing in
    // the way can be made to go between two starts.
    if (restarts == 0)
        return true;
#endif
    unsigned long ranges[sanitizer_range_count][2];
    startup_check_ranges(ranges);
    for (const auto &range : ranges)
        if (taken(range[0], range[1]))
            return true;
    return false;
}

// Starts the program again by the very name it was started by (AT_EXECFN,
// from the same folder), with the same arguments and environment and
// randomisation left on, so that the next start lands elsewhere, three
// times in four there; no privilege, personality change or /proc is needed.
// A privileged (set-user-ID) start restarts by /proc/self/exe instead,
// never by a name its caller could have pointed elsewhere. The count goes
// across as one entry added at the end of the environment,
// TAVRIN_RESTARTS=N, which the next start takes off again before the
// run-time or the program's own code looks (parsing.h). Returns only
// where the restart cannot be made.
void restart(char **argv, char **envp, long count)
{
    // The kernel always gives AT_EXECFN, as a number; without it, the exec of
    // a null name fails and the program gives up as where it cannot restart.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    const char *name = reinterpret_cast<const char *>(getauxval(AT_EXECFN));
    if (getauxval(AT_SECURE) != 0)
        name = "/proc/self/exe";
    long n = 0;
    while (envp[n] != nullptr)
        n++;
    const unsigned long size = counted_size(n);
    long at =
        syscall(SYS_mmap, 0, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == -1)
        return;
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    char **next = add_count(envp, n, count, reinterpret_cast<char *>(at));
    (void)syscall(SYS_execve, name, argv, next);
    (void)syscall(SYS_munmap, at, size);
}

// The message where the ranges stay in use, its N the count of restarts,
// filled in as it is compiled.
constexpr char used_up_form[] =
    "tavrin: cannot start: the address ranges that the sanitizer "
    "run-time maps are still in use after N restarts\n";
struct used_up_text {
    char text[sizeof used_up_form];
};

constexpr used_up_text used_up_message()
{
    used_up_text t{};
    for (unsigned long k = 0; k < sizeof used_up_form; k++)
        t.text[k] =
            used_up_form[k] == 'N' ? static_cast<char>('0' + most_restarts) : used_up_form[k];
    return t;
}

// Ends the program before the run-time can crash over what is in the way:
// after most_restarts restarts, or where no restart can be made.
[[noreturn]] void give_up(long restarts)
{
    static constexpr used_up_text after = used_up_message();
    static const char cannot[] =
        "tavrin: cannot start: the address ranges that the sanitizer run-time maps are in use, "
        "and the program cannot start itself again\n";
    const char *text = restarts == most_restarts ? after.text : cannot;
    unsigned long size = restarts == most_restarts ? sizeof after.text - 1 : sizeof cannot - 1;
    (void)syscall(SYS_write, 2, text, size);
    (void)syscall(SYS_exit_group, 1);
    __builtin_unreachable();
}

} // namespace

// The first call comes from .preinit_array, which glibc calls with argc,
// argv and envp; the instrumented modules' constructors call again, with
// nothing, and only reach the run-time.
extern "C" void __wrap___asan_init(int, char **argv, char **envp)
{
    static bool started = false;
    if (!started) {
        started = true;
        long restarts = take_count(envp);
        if (in_the_way(restarts)) {
            if (restarts < most_restarts)
                restart(argv, envp, restarts + 1);
            give_up(restarts);
        }
    }
    __real___asan_init();
}
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
