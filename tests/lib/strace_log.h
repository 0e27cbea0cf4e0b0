// SPDX-License-Identifier: MIT
// What strace logs of the calls that start programs, read back: the path,
// the arguments and the environment of each execve, its strings' escapes
// undone.
#ifndef STRACE_LOG_H
#define STRACE_LOG_H

#include <string>
#include <utility>
#include <vector>

// The path, then the arguments and environment as strace printed them, of
// each execve that strace logged (execveat too, where relative to the
// working folder).
std::vector<std::pair<std::string, std::string>> execs_in(const std::string &log);

// The lists of strings in what strace printed after an exec's path: the
// arguments, then the environment, each string's escapes undone.
std::vector<std::vector<std::string>> lists_in(const std::string &text);

#endif
