// SPDX-License-Identifier: MIT
#ifndef REFERENCE_MERGE_H
#define REFERENCE_MERGE_H

#include <cstddef>

// The obvious definition of the merge, which the unit tests and the fuzz
// target hold fusion against: byte k of each string in turn, first string
// first, and the longer one's rest; n_a + n_b bytes and a terminator in out.
inline void reference_merge(const char *a, size_t n_a, const char *b, size_t n_b, char *out)
{
    size_t at = 0;
    for (size_t k = 0; k < n_a || k < n_b; k++) {
        if (k < n_a)
            out[at++] = a[k];
        if (k < n_b)
            out[at++] = b[k];
    }
    out[at] = '\0';
}

#endif
