// SPDX-License-Identifier: MIT
// What strace logs of the calls that start programs, read back
// (strace_log.h).
#include "strace_log.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>

namespace {

// The value of a hex or octal digit, or -1.
int digit_value(char c, int base)
{
    const char *digits = "0123456789abcdef";
    const char *at = c == '\0' ? nullptr : strchr(digits, tolower(static_cast<unsigned char>(c)));
    return at != nullptr && at - digits < base ? static_cast<int>(at - digits) : -1;
}

// The string strace printed at text[at], just past its opening quote, with
// its escapes undone: octal bytes (\303), hex with -x (\xc3), the C letters,
// \\ and \". at is left past the closing quote.
std::string unquoted(const std::string &text, size_t &at)
{
    std::string s;
    while (at < text.size() && text[at] != '"') {
        char c = text[at++];
        if (c != '\\' || at == text.size()) {
            s += c;
            continue;
        }
        c = text[at++];
        int base = 0;
        size_t most = 0;
        if (c == 'x') {
            base = 16;
            most = 2;
        } else if (digit_value(c, 8) >= 0) {
            base = 8;
            most = 3;
            at--; // the first digit
        }
        if (base != 0) {
            int value = 0;
            for (size_t n = 0; n < most && at < text.size() && digit_value(text[at], base) >= 0;
                 n++)
                value = value * base + digit_value(text[at++], base);
            s += static_cast<char>(value);
            continue;
        }
        switch (c) {
        case 'n':
            s += '\n';
            break;
        case 't':
            s += '\t';
            break;
        case 'r':
            s += '\r';
            break;
        case 'v':
            s += '\v';
            break;
        case 'f':
            s += '\f';
            break;
        default:
            s += c; // \\ and \"
        }
    }
    at++;
    return s;
}

} // namespace

std::vector<std::pair<std::string, std::string>> execs_in(const std::string &log)
{
    std::vector<std::pair<std::string, std::string>> execs;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        size_t at = std::string::npos;
        for (const char *call : {"execve(\"", "execveat(AT_FDCWD, \""}) {
            size_t found = line.find(call);
            if (found != std::string::npos)
                at = found + strlen(call);
        }
        if (at == std::string::npos)
            continue;
        std::string path = unquoted(line, at);
        execs.emplace_back(path, line.substr(std::min(at, line.size())));
    }
    return execs;
}

std::vector<std::vector<std::string>> lists_in(const std::string &text)
{
    std::vector<std::vector<std::string>> lists(1);
    for (size_t at = 0; at < text.size();) {
        char c = text[at++];
        if (c == '"')
            lists.back().push_back(unquoted(text, at));
        else if (c == ']')
            lists.emplace_back();
    }
    return lists;
}
