// SPDX-License-Identifier: MIT
// Cgroups of a test's own, one inside the other, each with a pids.max of
// its own, below the cgroup the suite runs in, where a test runs programs
// that share a task limit.
#ifndef CGROUPS_H
#define CGROUPS_H

#include <string>
#include <vector>

// The cgroups of a row's own, one inside the other, each with its pids.max;
// removed, innermost first, when it goes. made says whether they could be,
// and why, where not.
struct own_cgroups {
    std::vector<std::string> levels;
    bool made = true;
    std::string why;
    explicit own_cgroups(const std::vector<std::string> &pids_max);
    own_cgroups(const own_cgroups &) = delete;
    own_cgroups &operator=(const own_cgroups &) = delete;
    ~own_cgroups();
    // What starts a program in the innermost level.
    std::vector<std::string> entered() const;

  private:
    int lock = -1;
};

#endif
