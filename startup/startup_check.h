// SPDX-License-Identifier: MIT
#ifndef STARTUP_CHECK_H
#define STARTUP_CHECK_H

// What the older sanitizer run-times map at fixed addresses as they start,
// over whatever is already there, on each architecture the start-up check
// knows (cmake/architectures.txt): the shadow memory, from a page below its
// offset to an eighth of the address space above that, and on x86-64 the
// allocator's space, with its table of regions in the pages just above it.
// arm64's allocator takes memory wherever the kernel gives it.
#if defined(__x86_64__)
constexpr unsigned long shadow_offset = 0x7fff8000;
constexpr unsigned long allocator_space[2] = {0x600000000000, 0x640000010000};
#elif defined(__aarch64__)
constexpr unsigned long shadow_offset = 1UL << 36;
constexpr unsigned long allocator_space[2] = {0, 0};
#else
// cppcheck-suppress preprocessorErrorDirective
#error "the fixed ranges of this architecture's sanitizer run-time are not known"
#endif

constexpr int sanitizer_range_count = allocator_space[1] > allocator_space[0] ? 2 : 1;

// Fills ranges with those [begin, end) pairs for this process
// (startup_check.cpp); the suite holds them against the run-time's maps.
void startup_check_ranges(unsigned long (&ranges)[sanitizer_range_count][2]);

#endif
