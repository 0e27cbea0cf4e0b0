// SPDX-License-Identifier: MIT
// A library that, preloaded, frees a pointer into the middle of a block as
// the program exits, after the program's own code has run: a memory error
// at exit, which the run-time must report, and fail, as it does any.
#include <cstdlib>

namespace {

char *block = nullptr;

__attribute__((constructor)) void allocate()
{
    block = static_cast<char *>(malloc(16));
}

__attribute__((destructor)) void free_inside()
{
    // Through a volatile, so that the compiler cannot see the fault coming.
    char *volatile inside = block + 1;
    free(inside);
}

} // namespace
