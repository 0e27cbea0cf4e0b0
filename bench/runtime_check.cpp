// SPDX-License-Identifier: MIT
// The options tavrin is built with, and the run-time's own leak check at
// exit in place of the program's: linked in place of startup/leak_check.cpp,
// the difference is what the program's own check, and asking under a
// seccomp filter, cost.
#include "options.h"

// The name is the run-time's, reserved as it is.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" const char *__asan_default_options(void)
{
    return BUILT_IN_OPTIONS;
}
