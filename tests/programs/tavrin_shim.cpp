// SPDX-License-Identifier: MIT
// Linked into a test build of the merge tool's main with
// -Wl,--wrap=main,--wrap=malloc,--wrap=free,--wrap=strlen,--wrap=printf.
// Driven by the environment:
//   SHIM_LOG=path        record each malloc (size, null when failed), each
//                        free (which allocation, by number) and each printf
//   SHIM_FAIL_MALLOC=n   the n-th malloc returns null
//   SHIM_STRLEN=a,b      strlen of the first and second string reports a and b
//   SHIM_NO_FREE=1       free releases nothing (so that a leak must be reported)
//   SHIM_ARGC_ZERO=1     main is entered with no arguments at all
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// The __wrap_ and __real_ names are the linker's, reserved as they are.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" {
int __real_main(int argc, char **argv);
void *__real_malloc(size_t size);
void __real_free(void *p);
size_t __real_strlen(const char *s);
}

namespace {

int log_fd = -1;
long fail_at = 0;
long mallocs = 0;
// Blocks are remembered disguised: a plain pointer here would keep a leaked
// block reachable and hide it from LeakSanitizer.
uintptr_t blocks[8];
const uintptr_t disguise = 0xa5a5a5a5a5a5a5a5u;
const char *fake_str[2];
size_t fake_len[2];
bool no_free = false;

void log_line(const char *line)
{
    size_t n = __real_strlen(line);
    if (log_fd >= 0 && write(log_fd, line, n) != static_cast<ssize_t>(n))
        abort();
}

} // namespace

extern "C" int __wrap_main(int argc, char **argv)
{
    if (const char *path = getenv("SHIM_LOG")) {
        // Kept clear of the standard streams, even when one is closed. A case
        // that expects an empty log must not pass for want of one.
        int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || (log_fd = fcntl(fd, F_DUPFD_CLOEXEC, 3)) < 0) {
            (void)fprintf(stderr, "shim: cannot open SHIM_LOG %s: %s\n", path, strerror(errno));
            _exit(125);
        }
        close(fd);
    }
    if (const char *n = getenv("SHIM_FAIL_MALLOC"))
        fail_at = strtol(n, nullptr, 10);
    if (const char *l = getenv("SHIM_STRLEN"); l != nullptr && argc == 3) {
        char *end;
        fake_len[0] = strtoull(l, &end, 10);
        fake_len[1] = strtoull(end + 1, nullptr, 10);
        fake_str[0] = argv[1];
        fake_str[1] = argv[2];
    }
    no_free = getenv("SHIM_NO_FREE") != nullptr;
    if (getenv("SHIM_ARGC_ZERO") != nullptr) {
        char *none[] = {nullptr};
        return __real_main(0, none);
    }
    return __real_main(argc, argv);
}

extern "C" void *__wrap_malloc(size_t size)
{
    mallocs++;
    void *p = mallocs == fail_at ? nullptr : __real_malloc(size);
    char line[64];
    if (snprintf(line, sizeof line, "malloc %zu%s\n", size, p == nullptr ? " null" : "") > 0)
        log_line(line);
    if (mallocs <= 8)
        blocks[mallocs - 1] = reinterpret_cast<uintptr_t>(p) ^ disguise;
    return p;
}

extern "C" void __wrap_free(void *p)
{
    int which = 0;
    for (int k = 0; k < 8; k++)
        if (p != nullptr && (blocks[k] ^ disguise) == reinterpret_cast<uintptr_t>(p))
            which = k + 1;
    char line[64];
    if (snprintf(line, sizeof line, "free %d\n", which) > 0)
        log_line(line);
    if (!no_free)
        __real_free(p);
}

extern "C" size_t __wrap_strlen(const char *s)
{
    for (int k = 0; k < 2; k++)
        if (s != nullptr && s == fake_str[k])
            return fake_len[k];
    return __real_strlen(s);
}

// It stands in for printf, so it takes what printf takes.
// NOLINTNEXTLINE(cert-dcl50-cpp)
extern "C" int __wrap_printf(const char *fmt, ...)
{
    log_line("printf\n");
    va_list ap;
    va_start(ap, fmt);
    int n = vprintf(fmt, ap); // NOLINT(clang-analyzer-valist.Uninitialized): started above
    va_end(ap);
    return n;
}
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
