// SPDX-License-Identifier: MIT
#ifndef SANITIZER_RESTART_H
#define SANITIZER_RESTART_H

// The ranges that the older sanitizer run-times map at fixed addresses when
// they start: the shadow memory, and on x86-64 the allocator's space.
#if defined(__x86_64__)
const int sanitizer_range_count = 2;
#elif defined(__aarch64__)
const int sanitizer_range_count = 1;
#else
// cppcheck-suppress preprocessorErrorDirective
#error "the fixed ranges of this architecture's sanitizer run-time are not known"
#endif

// Fills ranges with those [begin, end) pairs for this process
// (sanitizer_restart.cpp); the suite holds them against the run-time's maps.
void sanitizer_fixed_ranges(unsigned long (&ranges)[sanitizer_range_count][2]);

#endif
