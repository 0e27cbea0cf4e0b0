// SPDX-License-Identifier: MIT
// A library linked at a fixed address (tests/CMakeLists.txt): preloaded, it
// lies where the older sanitizer run-times map their ranges.
extern "C" int placed()
{
    return 0;
}
