// SPDX-License-Identifier: MIT
// What the sanitizer run-times write, as the tests compare it.
#ifndef SANITIZER_TEXT_H
#define SANITIZER_TEXT_H

#include <cctype>
#include <string>

// The text with the process ids that the run-times start their lines with
// ("==1234==") made "==PID==": they differ from run to run.
inline std::string without_pids(const std::string &text)
{
    std::string s;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = at;
        if (text.compare(at, 2, "==") == 0)
            for (end = at + 2; end < text.size() && isdigit(static_cast<unsigned char>(text[end]));)
                end++;
        if (end > at + 2 && text.compare(end, 2, "==") == 0) {
            s += "==PID==";
            at = end + 2;
        } else {
            s += text[at++];
        }
    }
    return s;
}

// Whether the text holds one leak report, whole: the rule that opens it,
// on a line of its own, once, and the summary that closes it as the text's
// last line. The program hands the report on from where it held it aside,
// and must lose none of it nor hand it on twice.
inline bool holds_one_whole_leak_report(const std::string &text)
{
    const std::string opening =
        "\n=================================================================\n"
        "==PID==ERROR: LeakSanitizer: detected memory leaks\n";
    const std::string s = without_pids(text);
    const size_t at = s.find(opening);
    if (at == std::string::npos || s.find(opening, at + 1) != std::string::npos)
        return false;
    const size_t summary = s.rfind("\nSUMMARY: AddressSanitizer: ");
    return summary > at && s.ends_with(" allocation(s).\n") &&
           s.find('\n', summary + 1) == s.size() - 1;
}

// What the run-time writes where /proc is not mounted, before any code of
// the program's own runs: it cannot read the program's name, for the binary
// and again for the process.
constexpr char no_proc_warnings[] =
    "==PID==WARNING: reading executable name failed with errno 2, some stack frames may not be "
    "symbolized\n"
    "==PID==WARNING: reading executable name failed with errno 2, some stack frames may not be "
    "symbolized\n";

#endif
