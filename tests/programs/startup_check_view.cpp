// SPDX-License-Identifier: MIT
// Built as tavrin is, with a check that finds something in the way at the
// first start only (STARTUP_CHECK_ONCE), so that it restarts once. Then it prints
// what its own code sees: each argument ("argv X") and each entry of its
// environment ("env X"); and each entry of /proc/self/environ ("environ
// X"), the environment as the kernel, and the sanitizer run-time, see it.
#include <cstdio>
#include <string>
#include <unistd.h>

int main(int argc, char **argv)
{
    for (int k = 0; k < argc; k++)
        (void)printf("argv %s\n", argv[k]);
    for (char **e = environ; *e != nullptr; e++)
        (void)printf("env %s\n", *e);
    // Written out now, whatever the run-time does at exit; without /proc
    // there is nothing more to show.
    (void)fflush(stdout);
    FILE *f = fopen("/proc/self/environ", "r");
    if (f == nullptr)
        return 0;
    std::string entry;
    for (int c; (c = fgetc(f)) != EOF;) {
        if (c != '\0') {
            entry += static_cast<char>(c);
            continue;
        }
        // An entry cleared to zero bytes reads as empty ones.
        if (!entry.empty())
            (void)printf("environ %s\n", entry.c_str());
        entry.clear();
    }
    (void)fclose(f);
    return 0;
}
