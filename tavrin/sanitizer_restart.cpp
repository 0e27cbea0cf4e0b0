// SPDX-License-Identifier: MIT
// The sanitizer run-times of GCC 12 and Clang 16 and older map fixed ranges
// of the address space when they start, over whatever is already there:
//   x86-64: the shadow memory, [0x7fff7000, 0x10007fff8000), and the
//     allocator's space, [0x600000000000, 0x640000000000), with its table of
//     regions in the pages just above it;
//   arm64: the shadow memory alone, from a page below 0x1000000000 to an
//     eighth of the address space above that (0x201000000000 with the 48-bit
//     addresses of Debian's kernels); its allocator takes memory wherever
//     the kernel gives it.
// The kernel places a program like this one at two thirds of the address
// space plus up to 2^vm.mmap_rnd_bits pages: on x86-64 from 0x555555554000,
// which at 32 bits (Ubuntu's kernels) lands in the allocator's space in a
// quarter of runs, and the program then crashes at start; on arm64 from
// 0xaaaaaaaaa000, above the shadow at any setting. The loader, the libraries
// and the stack lie above the program, unless the stack's limit is huge.
//
// The linker routes the run-time's start-up entry here (--wrap=__asan_init).
// Before the run-time maps anything, the kernel is asked whether each range
// is free; where something is in one, the program starts itself again, with
// the same arguments and environment, randomisation left on, and the next
// start lands elsewhere (three times in four, there). That needs no
// privilege, no personality change and no /proc.
//
// The count of restarts goes across in the name the program is started by,
// which the kernel hands on (AT_EXECFN) and only this reads: each restart
// doubles the slash before the file's name once more ("/usr/bin//tavrin"),
// which names the same file. After 8 it goes on as it is: all nine starts
// land in the ranges once in 260,000 runs at 32 bits. A privileged
// (set-user-ID) start restarts by /proc/self/exe, never by a name its caller
// could have pointed elsewhere.
//
// This runs before the run-time: it is built without instrumentation and
// calls nothing the run-time intercepts: raw system calls, and getauxval.
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/syscall.h>

#include <cerrno>
#include <unistd.h>

// The __wrap_ and __real_ names are the linker's, reserved as they are.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" void __real___asan_init(void);

#if defined(__x86_64__)
const unsigned long shadow_offset = 0x7fff8000;
#elif defined(__aarch64__)
const unsigned long shadow_offset = 1UL << 36;
#else
// cppcheck-suppress preprocessorErrorDirective
#error "the fixed ranges of this architecture's sanitizer run-time are not known"
#endif

// Fills ranges with the [begin, end) pairs that the run-time will map and
// returns their count; the suite holds them against the run-time's maps.
extern "C" int sanitizer_fixed_ranges(unsigned long (*ranges)[2])
{
    // The run-time sizes its shadow by the highest bit of the stack's address.
    char here = 0;
    unsigned long top = ~0UL >> __builtin_clzl(reinterpret_cast<unsigned long>(&here));
    unsigned long page = getauxval(AT_PAGESZ);
    int n = 0;
    ranges[n][0] = shadow_offset - page; // and a page below
    ranges[n++][1] = (top >> 3) + shadow_offset + 1;
#if defined(__x86_64__)
    ranges[n][0] = 0x600000000000;
    ranges[n++][1] = 0x640000010000;
#endif
#ifdef RESTART_EVERY_TIME
    // A test build: the program's own headers are in the way, wherever it is.
    ranges[n][0] = getauxval(AT_PHDR) & ~(page - 1);
    ranges[n][1] = ranges[n][0] + page;
    n++;
#endif
    return n;
}

namespace {

const long most_restarts = 8;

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

bool in_the_way()
{
    unsigned long ranges[3][2];
    int n = sanitizer_fixed_ranges(ranges);
    for (int k = 0; k < n; k++)
        if (taken(ranges[k][0], ranges[k][1]))
            return true;
    return false;
}

// Appends n bytes of s (n < 0: up to its end) to the name being made in
// next, at; false when it would not fit.
bool append(char *next, long room, long &at, const char *s, long n)
{
    for (long k = 0; n < 0 ? s[k] != '\0' : k < n; k++) {
        if (at == room)
            return false;
        next[at++] = s[k];
    }
    return true;
}

// Starts the program again, one more slash in its name; returns only where
// that is not done.
void restart(char **argv, char **envp)
{
    // The kernel hands the name over as a number.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    const char *name = reinterpret_cast<const char *>(getauxval(AT_EXECFN));
    if (name == nullptr)
        return;
    long dir = 0;  // where the last run of slashes begins
    long file = 0; // where the file's own name begins, after them
    for (long k = 0; name[k] != '\0'; k++) {
        if (name[k] == '/') {
            if (k == 0 || name[k - 1] != '/')
                dir = k;
            file = k + 1;
        }
    }
    long restarts = file > dir ? file - dir - 1 : 0;
    if (restarts >= most_restarts)
        return;

    const char *head = name;
    long head_len = dir;
    const char *tail = name + file;
    if (getauxval(AT_SECURE) != 0) {
        head = "/proc/self";
        head_len = 10;
        tail = "exe";
    } else if (file == 0) {
        head = ".";
        head_len = 1;
    }
    char next[4096 + most_restarts + 2];
    const long room = sizeof next - 1; // and the terminator
    long at = 0;
    bool fits = append(next, room, at, head, head_len);
    for (long k = 0; k < restarts + 2; k++)
        fits = fits && append(next, room, at, "/", 1);
    if (!fits || !append(next, room, at, tail, -1))
        return;
    next[at] = '\0';
    (void)syscall(SYS_execve, next, argv, envp);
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
        if (in_the_way())
            restart(argv, envp);
    }
    __real___asan_init();
}
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
