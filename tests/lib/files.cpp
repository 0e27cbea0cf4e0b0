// SPDX-License-Identifier: MIT
// Files and folders of the tests' own (files.h).
#include "files.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "checked.h"

namespace {

// Where temporary files and folders go: TMPDIR, or /tmp.
std::string temp_base()
{
    const char *dir = getenv("TMPDIR");
    // A TMPDIR that is set but empty counts as unset; otherwise names would start at the root
    // folder.
    return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

} // namespace

std::string temp_dir(const std::string &stem)
{
    std::string name = temp_base() + "/" + stem + "_XXXXXX";
    // mkdtemp replaces the six X's in name's own buffer, so name holds the folder's real path
    // afterwards.
    check(mkdtemp(name.data()) != nullptr, "mkdtemp");
    return name;
}

std::string temp_file(const std::string &stem)
{
    std::string name = temp_base() + "/" + stem + "_XXXXXX";
    // The file is created here, not just named, so the name stays taken after the descriptor is
    // closed; the caller unlinks it.
    int fd = mkostemp(name.data(), O_CLOEXEC);
    check(fd >= 0, "mkostemp");
    (void)close(fd);
    return name;
}

std::string read_file(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    check(fd >= 0, ("open " + path).c_str());
    std::string s;
    char buf[65536];
    ssize_t n;
    // Reads until end of file instead of trusting a size, since files under /proc report a size of
    // 0.
    while ((n = read(fd, buf, sizeof buf)) != 0) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // close may overwrite errno, which check turns into the exception's text.
            int failed = errno;
            (void)close(fd);
            errno = failed;
        }
        check(n > 0, ("read " + path).c_str());
        s.append(buf, static_cast<size_t>(n));
    }
    (void)close(fd);
    return s;
}

bool write_file(const std::string &path, const std::string &text, mode_t mode)
{
    // Mode 0 opens only a file that exists, such as a cgroup's control file; any other mode must
    // create it, and fails if the name is taken.
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | (mode != 0 ? O_CREAT | O_EXCL : 0), mode);
    if (fd < 0)
        return false;
    // One write carries the whole text, and a short count is reported as failure, not continued.
    bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return close(fd) == 0 && written;
}

std::vector<std::string> names_in(const std::string &dir)
{
    std::vector<std::string> names;
    // A folder that cannot be opened gives an empty list, not an exception.
    if (DIR *d = opendir(dir.c_str())) {
        // One thread reads it; readdir_r is the deprecated one.
        // cppcheck-suppress readdirCalled
        while (const dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.emplace_back(e->d_name);
        (void)closedir(d);
    }
    // readdir promises no order.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> remove_dir(const std::string &dir)
{
    // Listed before anything is removed, so the caller learns what the folder held. Subfolders are
    // not descended into: unlink fails on one, and the folder then stays.
    std::vector<std::string> names = names_in(dir);
    for (const std::string &name : names) {
        // Appended a part at a time: GCC 12 for arm64 warns of an overlap
        // in the one expression.
        std::string path = dir;
        path.append("/").append(name);
        (void)unlink(path.c_str());
    }
    (void)rmdir(dir.c_str());
    return names;
}
