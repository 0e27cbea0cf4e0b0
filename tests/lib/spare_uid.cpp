// SPDX-License-Identifier: MIT
// A spare uid of the suite's own (spare_uid.h).
#include "spare_uid.h"

#include <cstddef>
#include <dirent.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "checked.h"
#include "files.h"

namespace {

// True when some process has uid as its real uid.
bool uid_in_use(unsigned uid)
{
    DIR *proc = opendir("/proc");
    check(proc != nullptr, "opendir /proc");
    bool used = false;
    const std::string wanted = "\nUid:\t" + std::to_string(uid) + "\t";
    // One thread reads it; readdir_r is the deprecated one.
    // cppcheck-suppress readdirCalled
    while (const dirent *e = readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        try {
            used = used || read_file(std::string("/proc/") + e->d_name + "/status").find(wanted) !=
                               std::string::npos;
        } catch (const std::runtime_error &) {
            // Gone since it was listed.
        }
    }
    (void)closedir(proc);
    return used;
}

} // namespace

spare_uid::spare_uid()
{
    for (unsigned candidate = 54321; candidate < 54321 + 1000; candidate++) {
        // A socket's name in the abstract namespace is one process's at a
        // time, in every root of this network namespace, and goes with it.
        const std::string name = "tavrin-test-uid-" + std::to_string(candidate);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        name.copy(address.sun_path + 1, sizeof address.sun_path - 1);
        const auto length =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        lock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        check(lock >= 0, "socket");
        if (bind(lock, reinterpret_cast<const sockaddr *>(&address), length) == 0 &&
            !uid_in_use(candidate)) {
            uid = candidate;
            return;
        }
        (void)close(lock);
        lock = -1;
    }
    throw std::runtime_error("no spare uid from 54321 to 55320");
}

spare_uid::~spare_uid()
{
    (void)close(lock);
}
