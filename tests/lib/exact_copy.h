// SPDX-License-Identifier: MIT
#ifndef EXACT_COPY_H
#define EXACT_COPY_H

#include <cstdlib>
#include <cstring>
#include <string>

// A heap block holding exactly the bytes of s, and its terminator unless
// told not to: built instrumented, a read or a write past it is
// AddressSanitizer's report. Aborts where memory runs out.
inline char *exact_copy(const std::string &s, bool terminated = true)
{
    char *p = static_cast<char *>(malloc(s.size() + (terminated ? 1 : 0)));
    if (p == nullptr)
        abort();
    (void)s.copy(p, s.size());
    if (terminated)
        p[s.size()] = '\0';
    return p;
}

#endif
