// SPDX-License-Identifier: MIT
// Cgroups of a test's own (cgroups.h).
#include "cgroups.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files.h"

namespace {

// The folder of this process's cgroup in the hierarchy that counts tasks,
// and whether that is the pids controller's own (cgroup v1); empty where
// there is none.
std::string pids_cgroup(bool &own)
{
    std::string cgroups = read_file("/proc/self/cgroup");
    std::string unified;
    size_t at = 0;
    while (at < cgroups.size()) {
        size_t end = cgroups.find('\n', at);
        std::string entry = cgroups.substr(at, end - at);
        at = end == std::string::npos ? cgroups.size() : end + 1;
        size_t colon = entry.find(':');
        size_t second = entry.find(':', colon + 1);
        std::string names = entry.substr(colon + 1, second - colon - 1);
        std::string path = entry.substr(second + 1);
        if (names == "pids") {
            own = true;
            return "/sys/fs/cgroup/pids" + path;
        }
        if (names.empty())
            unified = "/sys/fs/cgroup" + path;
    }
    own = false;
    return unified;
}

const char cgroup_stem[] = "tavrin_leak_check_";

// Removes the cgroups below dir that a run of the suite made and, killed,
// left behind: each is named for its process, which is gone.
void remove_left_over(const std::string &dir)
{
    for (const std::string &name : names_in(dir)) {
        if (name.rfind(cgroup_stem, 0) != 0)
            continue;
        const long pid = strtol(name.c_str() + strlen(cgroup_stem), nullptr, 10);
        if (pid <= 0 || kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
            continue;
        // Innermost first: a level goes once the one inside it has.
        std::string level = dir;
        level += "/";
        level += name;
        std::vector<std::string> levels;
        for (; access(level.c_str(), F_OK) == 0; level += "/inner")
            levels.push_back(level);
        for (auto l = levels.rbegin(); l != levels.rend(); ++l)
            (void)rmdir(l->c_str());
    }
}

// In cgroup v2 a level counts tasks where the one above hands the pids
// controller down. Where the suites find it not handed down, they hand it
// down while any of them needs it, and the last one done takes it back: a
// lock in /tmp, shared while in use, and a mark of whose folder it was,
// both removed by the last one.
const char cgroup_lock[] = "/tmp/tavrin-test-cgroup.lock";
const char cgroup_mark[] = "/tmp/tavrin-test-cgroup.handed-down";

// The lock file at path, made where missing, held alone, and still the
// file of that name: the last holder removes it as it lets go. -1 where
// it cannot be made.
int held_lock(const char *path)
{
    for (;;) {
        int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return -1;
        struct stat held;
        struct stat named;
        if (flock(fd, LOCK_EX) == 0 && fstat(fd, &held) == 0 && stat(path, &named) == 0 &&
            held.st_ino == named.st_ino && held.st_dev == named.st_dev)
            return fd;
        (void)close(fd);
    }
}

} // namespace

own_cgroups::own_cgroups(const std::vector<std::string> &pids_max)
{
    if (pids_max.empty())
        return;
    bool own = false;
    std::string dir = pids_cgroup(own);
    if (!own && !dir.empty()) {
        lock = held_lock(cgroup_lock);
        made = lock >= 0;
        const std::string control = dir + "/cgroup.subtree_control";
        if (made && read_file(control).find("pids") == std::string::npos &&
            write_file(control, "+pids"))
            (void)write_file(cgroup_mark, dir, 0600);
        made = made && flock(lock, LOCK_SH) == 0;
    }
    remove_left_over(dir);
    // Appended a part at a time: GCC 12 for arm64 warns of an overlap
    // in the one expression.
    dir += "/";
    dir += cgroup_stem;
    dir += std::to_string(getpid());
    for (const std::string &max : pids_max) {
        made = made && mkdir(dir.c_str(), 0755) == 0;
        if (made)
            levels.push_back(dir);
        made = made && write_file(dir + "/pids.max", max);
        if (!own && made && &max != &pids_max.back())
            made = write_file(dir + "/cgroup.subtree_control", "+pids");
        dir += "/inner";
    }
    if (!made)
        why = "cannot make a cgroup with a task limit at " + dir + ": " + strerror(errno);
}

own_cgroups::~own_cgroups()
{
    for (auto level = levels.rbegin(); level != levels.rend(); ++level)
        (void)rmdir(level->c_str());
    if (lock < 0)
        return;
    if (flock(lock, LOCK_EX | LOCK_NB) == 0) {
        if (access(cgroup_mark, F_OK) == 0 &&
            write_file(read_file(cgroup_mark) + "/cgroup.subtree_control", "-pids"))
            (void)unlink(cgroup_mark);
        (void)unlink(cgroup_lock);
    }
    (void)close(lock);
}

std::vector<std::string> own_cgroups::entered() const
{
    if (levels.empty())
        return {};
    return {"/bin/sh", "-c", "echo $$ >\"$0/cgroup.procs\" && exec \"$@\"", levels.back()};
}
