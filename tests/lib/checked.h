// SPDX-License-Identifier: MIT
// A system call of the tests' support that fails, as an exception that
// names it and says why: the test that meets one fails, saying so.
#ifndef CHECKED_H
#define CHECKED_H

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

inline void check(bool ok, const char *what)
{
    if (!ok)
        throw std::runtime_error(std::string(what) + ": " + strerror(errno));
}

#endif
