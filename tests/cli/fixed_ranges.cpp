// SPDX-License-Identifier: MIT
// Built as tavrin is, check included: prints the ranges that the check
// guards ("guarded BEGIN END", in hex) and then the process's mappings as
// the run-time left them (/proc/self/maps), for the suite to compare.
#include <cstdio>

#include "sanitizer_restart.h"

int main()
{
    unsigned long ranges[sanitizer_most_ranges][2];
    int n = sanitizer_fixed_ranges(ranges);
    for (int k = 0; k < n; k++)
        (void)printf("guarded %lx %lx\n", ranges[k][0], ranges[k][1]);
    FILE *maps = fopen("/proc/self/maps", "r");
    if (maps == nullptr) {
        perror("fixed_ranges: /proc/self/maps");
        return 1;
    }
    char line[4096];
    while (fgets(line, sizeof line, maps) != nullptr)
        (void)fputs(line, stdout);
    (void)fclose(maps);
    return 0;
}
