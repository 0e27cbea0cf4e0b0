// SPDX-License-Identifier: MIT
// What a test needs of the machine (settings.h). The programs' packages are
// read from .ci/packages (PACKAGES_LIST, as the build gives it), whose
// lines name a package, its groups, and, as programs=NAME,..., the programs
// of it that the tests start.
#include "settings.h"

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <unistd.h>

#include "files.h"

bool settings_required()
{
    const char *ci = getenv("CI");
    return ci != nullptr && strcmp(ci, "true") == 0;
}

std::string package_of(const std::string &path)
{
    const std::string name = path.substr(path.rfind('/') + 1);
    std::istringstream lines(read_file(PACKAGES_LIST));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string package;
        words >> package;
        if (package.empty() || package[0] == '#')
            continue;
        for (std::string word; words >> word;) {
            if (word.rfind("programs=", 0) != 0)
                continue;
            std::istringstream programs(word.substr(9));
            for (std::string program; std::getline(programs, program, ',');)
                if (program == name)
                    return package;
        }
    }
    return "";
}

bool installed(const std::string &path)
{
    return access(path.c_str(), X_OK) == 0;
}
