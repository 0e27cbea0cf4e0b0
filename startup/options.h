// SPDX-License-Identifier: MIT
#ifndef STARTUP_OPTIONS_H
#define STARTUP_OPTIONS_H

// The sanitizer options built into tavrin, which ASAN_OPTIONS and
// LSAN_OPTIONS, read after them, override: a failed malloc returns null,
// as it does without instrumentation, so that the program's own
// out-of-memory path runs instead of a sanitizer abort.
#define BUILT_IN_OPTIONS "allocator_may_return_null=1"

#endif
