// SPDX-License-Identifier: MIT
// The options tavrin is built with, but never asking whether leaks can be
// checked: linked in place of tavrin/leak_check_probe.cpp, what the
// difference costs is what asking costs.
#include "sanitizer_options.h"

// The name is the run-time's, reserved as it is.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" const char *__asan_default_options(void)
{
    return BUILT_IN_OPTIONS;
}
