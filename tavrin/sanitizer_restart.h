// SPDX-License-Identifier: MIT
#ifndef SANITIZER_RESTART_H
#define SANITIZER_RESTART_H

// The most ranges sanitizer_fixed_ranges fills: the shadow memory and the
// allocator's space.
const int sanitizer_most_ranges = 2;

// Fills ranges with the [begin, end) pairs that the older sanitizer
// run-times map at fixed addresses when they start, and returns their
// count (sanitizer_restart.cpp); the suite holds them against the
// run-time's maps.
extern "C" int sanitizer_fixed_ranges(unsigned long (*ranges)[2]);

#endif
