// SPDX-License-Identifier: MIT
#include "run_process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

// The emulator's command, null-terminated and empty for a native build;
// written by the build into emulator.cpp.
extern const char *const emulator[];

namespace {

// Throws with the text of errno, so a call belongs straight after the system call it tests, before
// anything else can change errno.
void check(bool ok, const char *what)
{
    if (!ok)
        throw std::runtime_error(std::string(what) + ": " + strerror(errno));
}

// The pointers lead into v's own strings, so v must outlive the result and stay unchanged while it
// is in use. The null at the end is what execve needs to find the end of the list.
std::vector<char *> c_strings(std::vector<std::string> &v)
{
    std::vector<char *> p;
    p.reserve(v.size() + 1);
    for (auto &s : v)
        p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// Opens a pseudo-terminal pair in raw mode, so that bytes pass unchanged.
void open_pty(int &master, int &slave)
{
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    check(master >= 0, "posix_openpt");
    check(grantpt(master) == 0 && unlockpt(master) == 0, "grantpt");
    // O_NOCTTY keeps the terminal from becoming this process's own controlling one; the child in
    // run_process claims it after setsid.
    slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    check(slave >= 0, "open pty slave");
    termios t;
    check(tcgetattr(slave, &t) == 0, "tcgetattr");
    cfmakeraw(&t);
    check(tcsetattr(slave, TCSANOW, &t) == 0, "tcsetattr");
}

// The emulator's command, then the program with its own argv[0].
std::vector<std::string> emulated(const std::string &path, const std::vector<std::string> &argv)
{
    std::vector<std::string> args;
    for (const char *const *w = emulator; *w != nullptr; w++)
        args.emplace_back(*w);
    // With an emulator command of {"emu"}, path "/bin/p" and argv {"p", "a"}, the result is emu -0
    // p /bin/p a. argv must hold at least its first element.
    args.insert(args.end(), {"-0", argv[0], path});
    args.insert(args.end(), argv.begin() + 1, argv.end());
    return args;
}

} // namespace

bool under_emulator()
{
    return emulator[0] != nullptr;
}

// Creates the file and leaves it, empty, for the caller to remove. An empty TMPDIR counts as
// unset, and mkostemp writes the unique name over the X's in place.
std::string temp_file(const std::string &stem)
{
    const char *dir = getenv("TMPDIR");
    std::string name =
        std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/" + stem + "_XXXXXX";
    int fd = mkostemp(name.data(), O_CLOEXEC);
    check(fd >= 0, "mkostemp");
    close(fd);
    return name;
}

std::string read_file(const std::string &path)
{
    std::string s;
    FILE *f = fopen(path.c_str(), "rb");
    check(f != nullptr, "fopen");
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    check(fclose(f) == 0, "fclose");
    return s;
}

// Returns once the child has ended and its outputs are drained. The child sees just PATH and
// opt.env, nothing inherited. A setup failure here throws; a failure in the child before or at
// exec shows as status 127.
run_result run_process(const std::string &path, const std::vector<std::string> &argv,
                       const run_options &opt)
{
    // A child that exits without reading its input must not kill us.
    check(signal(SIGPIPE, SIG_IGN) != SIG_ERR, "signal");
    std::string program = path;
    std::vector<std::string> args = argv;
    std::vector<std::string> envs = {"PATH=/usr/bin:/bin"};
    envs.insert(envs.end(), opt.env.begin(), opt.env.end());
    // A host tool runs natively even in an emulated build.
    if (under_emulator() && !opt.host_tool) {
        program = emulator[0];
        args = emulated(path, argv);
    }
    // Built before the fork, since allocating memory in the child would not be async-signal-safe.
    std::vector<char *> c_args = c_strings(args);
    std::vector<char *> c_envs = c_strings(envs);

    int in[2];
    int err[2];
    int out[2] = {-1, -1};
    // Close-on-exec leaves the program just the copies dup2 makes, which lack the flag. Otherwise
    // it would hold the write end of its own input and never read its end.
    check(pipe2(in, O_CLOEXEC) == 0 && pipe2(err, O_CLOEXEC) == 0, "pipe2");
    int file = -1; // what the child wrote to a file, read back through here
    switch (opt.out) {
    case out_to::pipe:
        check(pipe2(out, O_CLOEXEC) == 0, "pipe2");
        break;
    case out_to::file: {
        // Unlinked at once, so that nothing is left behind however this ends.
        std::string name = temp_file("run_process");
        // Opened twice for two separate offsets: the child's writes move the other one, so reading
        // here later starts at byte 0.
        file = open(name.c_str(), O_RDWR | O_CLOEXEC);
        out[1] = open(name.c_str(), O_WRONLY | O_CLOEXEC);
        unlink(name.c_str());
        check(file >= 0 && out[1] >= 0, "open output file");
        break;
    }
    case out_to::pty:
        open_pty(out[0], out[1]);
        break;
    case out_to::hung_up_pty:
        open_pty(out[0], out[1]);
        // With the master closed, the child's terminal is hung up and its writes fail.
        close(out[0]);
        out[0] = -1;
        break;
    case out_to::dev_full:
        out[1] = open("/dev/full", O_WRONLY | O_CLOEXEC);
        check(out[1] >= 0, "open /dev/full");
        break;
    case out_to::closed:
        break;
    }

    pid_t pid = fork();
    check(pid >= 0, "fork");
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        bool ready =
            (opt.out != out_to::pty || (setsid() >= 0 && ioctl(out[1], TIOCSCTTY, 0) == 0)) &&
            signal(SIGPIPE, SIG_DFL) != SIG_ERR && dup2(in[0], 0) == 0 && dup2(err[1], 2) == 2 &&
            (opt.out == out_to::closed ? close(1) == 0 : dup2(out[1], 1) == 1);
        if (ready)
            execve(program.c_str(), c_args.data(), c_envs.data());
        _exit(127);
    }

    // While the parent held a write end of the child's outputs, the loop below would never see
    // them end.
    close(in[0]);
    close(err[1]);
    if (out[1] >= 0)
        close(out[1]);

    run_result r{"", "", 0};
    // Feed input and drain both outputs together, so that no pipe fills up.
    size_t fed = 0;
    // A finished descriptor becomes -1, which poll skips; the loop ends when all three are.
    int fds[3] = {out[0], err[0], in[1]};
    if (opt.input.empty()) {
        close(fds[2]);
        fds[2] = -1;
    }
    while (fds[0] >= 0 || fds[1] >= 0 || fds[2] >= 0) {
        pollfd p[3] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}, {fds[2], POLLOUT, 0}};
        int ready = poll(p, 3, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        check(ready >= 0, "poll");
        for (int k = 0; k < 2; k++) {
            // Any event leads to a read, as a hang-up may come without POLLIN and the read then
            // reports the end.
            if (p[k].fd < 0 || p[k].revents == 0)
                continue;
            char buf[65536];
            ssize_t n = read(p[k].fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            // A pty master reads EIO once the child's side is closed: its end.
            check(n >= 0 || (errno == EIO && k == 0 && opt.out == out_to::pty), "read");
            if (n > 0) {
                (k == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
            } else {
                close(p[k].fd);
                fds[k] = -1;
            }
        }
        if (p[2].fd >= 0 && p[2].revents != 0) {
            ssize_t n = -1;
            if (p[2].revents & POLLOUT)
                n = write(fds[2], opt.input.data() + fed, opt.input.size() - fed);
            if (n > 0)
                fed += static_cast<size_t>(n);
            // A short write resumes from fed at the next turn. Closing gives the child its end of
            // input; a failed write, as when the child has stopped reading, just ends the feeding.
            if (n <= 0 || fed == opt.input.size()) {
                close(fds[2]);
                fds[2] = -1;
            }
        }
    }
    int st;
    check(waitpid(pid, &st, 0) == pid, "waitpid");
    // An exit code stays as it is, and death by a signal is its negative: SIGKILL gives -9.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
    // Read after the wait, when the child has written all its output.
    if (file >= 0) {
        char buf[65536];
        ssize_t n;
        while ((n = read(file, buf, sizeof buf)) > 0)
            r.out.append(buf, static_cast<size_t>(n));
        close(file);
        check(n == 0, "read output file");
    }
    return r;
}
