// SPDX-License-Identifier: MIT
// What the code before the sanitizer run-time reads and writes without a
// system call. Each file that includes it has a copy of its own: the
// start-up code an uninstrumented one, which calls nothing of the C
// library's (whose functions are the run-time's then) and whose loops are
// kept from becoming memcpy or strlen (-fno-builtin); a unit test an
// instrumented one, where a read or a write past what it was given is
// AddressSanitizer's report.
#ifndef STARTUP_PARSING_H
#define STARTUP_PARSING_H

// The most restarts the start-up check makes (startup_check.cpp), as
// the build gives it.
#ifndef MOST_RESTARTS
// cppcheck-suppress preprocessorErrorDirective
#error "the build gives the restart limit, MOST_RESTARTS"
#endif
const long most_restarts = MOST_RESTARTS;
static_assert(most_restarts >= 1 && most_restarts <= 9,
              "the count of restarts goes across as one digit");

// The start of the environment entry that carries the count of restarts
// to the next start.
const char count_name[] = "TAVRIN_RESTARTS=";

// The number that text, n bytes, spells in decimal; -1 where it is empty,
// holds anything but digits, or is too long to be a process id.
static inline long decimal(const char *text, long n)
{
    // Eighteen digits cannot overflow; no process id has half as many.
    if (n <= 0 || n > 18)
        return -1;
    long value = 0;
    for (long k = 0; k < n; k++) {
        if (text[k] < '0' || text[k] > '9')
            return -1;
        value = value * 10 + (text[k] - '0');
    }
    return value;
}

// The count of restarts before this start, taken off the end of envp: only
// a last entry that is exactly count_name and one digit from 1 to
// most_restarts counts, and only that one goes, its bytes cleared; 0
// otherwise, envp as it was.
static inline long take_count(char **envp)
{
    long n = 0;
    while (envp[n] != nullptr)
        n++;
    if (n == 0)
        return 0;
    char *last = envp[n - 1];
    long k = 0;
    while (count_name[k] != '\0' && last[k] == count_name[k])
        k++;
    if (count_name[k] != '\0' || last[k] < '1' || last[k] > '0' + most_restarts ||
        last[k + 1] != '\0')
        return 0;
    long count = last[k] - '0';
    for (k = 0; last[k] != '\0'; k++)
        last[k] = '\0';
    envp[n - 1] = nullptr;
    return count;
}

// The bytes that an environment of n entries takes with the count added:
// the list of n entries, the count's and the terminator, then the count's
// text, which is its name, one digit and a zero byte.
static inline unsigned long counted_size(long n)
{
    return (static_cast<unsigned long>(n) + 2) * sizeof(char *) + sizeof count_name + 1;
}

// Lays out in block, counted_size(n) bytes aligned for pointers, the list of
// envp's n entries, an entry that carries count, and the terminator;
// returns the list.
static inline char **add_count(char *const *envp, long n, long count, char *block)
{
    char **list = reinterpret_cast<char **>(block);
    char *entry = block + (n + 2) * static_cast<long>(sizeof(char *));
    for (long k = 0; k < n; k++)
        list[k] = envp[k];
    long k = 0;
    for (; count_name[k] != '\0'; k++)
        entry[k] = count_name[k];
    entry[k++] = static_cast<char>('0' + count);
    entry[k] = '\0';
    list[n] = entry;
    list[n + 1] = nullptr;
    return list;
}

#endif
