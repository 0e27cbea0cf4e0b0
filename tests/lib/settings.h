// SPDX-License-Identifier: MIT
// What a test needs of the machine it runs on, a setting it makes or a
// program it starts, and how it ends where that cannot be had: under CI
// (CI=true), which makes every setting and installs every program, as a
// failure; elsewhere as a skip that says why.
#ifndef SETTINGS_H
#define SETTINGS_H

#include <string>

// True where CI runs the suite (CI=true).
bool settings_required();

// Ends a test whose setting cannot be made here.
#define SETTING_NOT_MADE(why)                                                                      \
    do {                                                                                           \
        if (settings_required())                                                                   \
            FAIL() << (why);                                                                       \
        GTEST_SKIP() << "the setting cannot be made here: " << (why);                              \
    } while (0)

// The Debian package that .ci/packages says holds the program at path, or
// nothing where it names none.
std::string package_of(const std::string &path);

// Whether the program at path can be run.
bool installed(const std::string &path);

// Ends a test that needs the program at path where it is not installed,
// naming its package; fails where .ci/packages names no package for it,
// so that every program the tests start is in that list.
#define NEEDS_PROGRAM(path)                                                                        \
    do {                                                                                           \
        if (package_of(path).empty())                                                              \
            FAIL() << (path) << ": no package of .ci/packages names this program";                 \
        if (!installed(path))                                                                      \
            SETTING_NOT_MADE(std::string(path) + " is not installed (Debian package " +            \
                             package_of(path) + ")");                                              \
    } while (0)

#endif
