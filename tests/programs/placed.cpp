// SPDX-License-Identifier: MIT
// A library that the suite links at an address worked out from the ranges
// the start-up check guards (tests/cli/startup_check_test.cpp): preloaded,
// it lies in the way of a start, or just clear of it.
extern "C" int placed()
{
    return 0;
}
