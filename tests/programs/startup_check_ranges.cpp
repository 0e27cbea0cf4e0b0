// SPDX-License-Identifier: MIT
// Built as tavrin is, check included: prints the ranges that the check
// guards ("guarded BEGIN END", in hex) and then the process's mappings as
// the run-time left them (/proc/self/maps), for the suite to compare.
#include <cstdio>

#include "startup_check.h"

int main()
{
    unsigned long ranges[sanitizer_range_count][2];
    startup_check_ranges(ranges);
    for (const auto &range : ranges)
        (void)printf("guarded %lx %lx\n", range[0], range[1]);
    FILE *maps = fopen("/proc/self/maps", "r");
    if (maps == nullptr) {
        perror("startup_check_ranges: /proc/self/maps");
        return 1;
    }
    char line[4096];
    while (fgets(line, sizeof line, maps) != nullptr)
        (void)fputs(line, stdout);
    (void)fclose(maps);
    return 0;
}
