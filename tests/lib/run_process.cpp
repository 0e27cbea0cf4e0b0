// SPDX-License-Identifier: MIT
// The tests' process runner (run_process.h): the child's streams made
// first, then the child started, then its input fed and its output drained
// together until both ends close or its time is up, then its end.
#include "run_process.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/personality.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "checked.h"
#include "files.h"

namespace {

std::vector<char *> c_strings(std::vector<std::string> &v)
{
    std::vector<char *> p;
    p.reserve(v.size() + 1);
    for (auto &s : v)
        p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// A file descriptor, closed when it goes, whatever path that is on.
struct owned_fd {
    int fd = -1;
    owned_fd() = default;
    owned_fd(const owned_fd &) = delete;
    owned_fd &operator=(const owned_fd &) = delete;
    ~owned_fd()
    {
        reset();
    }
    void reset(int f = -1)
    {
        if (fd >= 0)
            close(fd);
        fd = f;
    }
};

// A child process, killed and reaped when it goes unless it was waited for.
struct owned_child {
    pid_t pid = -1;
    owned_child() = default;
    owned_child(const owned_child &) = delete;
    owned_child &operator=(const owned_child &) = delete;
    ~owned_child()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            int st;
            (void)reap(st);
        }
    }
    // Its wait status; it is then no longer owned.
    int wait()
    {
        int st;
        check(reap(st), "waitpid");
        return st;
    }

  private:
    bool reap(int &st)
    {
        pid_t got;
        while ((got = waitpid(pid, &st, 0)) < 0 && errno == EINTR) {
        }
        pid = -1;
        return got > 0;
    }
};

void make_pipe(owned_fd &read_end, owned_fd &write_end)
{
    int p[2];
    check(pipe2(p, O_CLOEXEC) == 0, "pipe2");
    read_end.reset(p[0]);
    write_end.reset(p[1]);
}

// Opens a pseudo-terminal pair in raw mode, so that bytes pass unchanged.
void open_pty(owned_fd &master, owned_fd &slave)
{
    master.reset(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    check(master.fd >= 0, "posix_openpt");
    check(grantpt(master.fd) == 0 && unlockpt(master.fd) == 0, "grantpt");
    slave.reset(open(ptsname(master.fd), O_RDWR | O_NOCTTY | O_CLOEXEC));
    check(slave.fd >= 0, "open pty slave");
    termios t;
    check(tcgetattr(slave.fd, &t) == 0, "tcgetattr");
    cfmakeraw(&t);
    check(tcsetattr(slave.fd, TCSANOW, &t) == 0, "tcsetattr");
}

// The command that runs this build's programs, handed to the tests by the
// build; none for a native build.
const char *emulator()
{
    const char *e = getenv("EMULATOR");
    return e != nullptr && *e != '\0' ? e : nullptr;
}

// Milliseconds since some fixed point, to measure a timeout by.
long long now_ms()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Waits until the child blocks writing on its standard output, or is
// gone, or the deadline passes; true when it blocks. The kernel names the
// call a sleeping process is in, with its arguments, in /proc/PID/syscall
// (readable by whoever may trace it).
bool blocks_writing(pid_t pid, long long deadline)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    const std::string writing = std::to_string(SYS_write) + " 0x1 ";
    const timespec pause = {0, 10000000};
    while (now_ms() < deadline) {
        std::string stat;
        std::string call;
        try {
            stat = read_file(proc + "/stat");
            call = read_file(proc + "/syscall");
        } catch (const std::runtime_error &) {
            return false;
        }
        // The state follows the name in parentheses, which may hold any bytes.
        size_t state = stat.rfind(") ");
        if (state == std::string::npos || stat[state + 2] == 'Z' || stat[state + 2] == 'X')
            return false;
        if (stat[state + 2] == 'S' && call.rfind(writing, 0) == 0)
            return true;
        (void)nanosleep(&pause, nullptr);
    }
    return false;
}

// The command as it is run: the program itself, or its emulator
// (qemu-user, whose -0 sets argv[0]) with the program and its arguments.
struct command {
    std::string program;
    std::vector<std::string> args;
    std::vector<std::string> env;
};

command command_for(const std::string &path, const std::vector<std::string> &argv,
                    const run_options &opt)
{
    command c{path, argv, {"PATH=/usr/bin:/bin"}};
    c.env.insert(c.env.end(), opt.env.begin(), opt.env.end());
    if (under_emulator() && !opt.host_tool) {
        c.program = emulator();
        c.args = {emulator(), "-0", argv[0], path};
        c.args.insert(c.args.end(), argv.begin() + 1, argv.end());
    }
    return c;
}

// The child's three streams, as this side holds them: the ends it feeds,
// reads and, for a file, reads back, and the ends the child gets.
struct streams {
    owned_fd in_read;
    owned_fd in_write;
    owned_fd err_read;
    owned_fd err_write;
    owned_fd out_read;
    owned_fd out_write;
    owned_fd file;     // what the child wrote to a file, read back through here
    size_t filled = 0; // bytes put into a full pipe beforehand
};

// Makes the child's standard output as opt.out says.
void open_output(streams &s, out_to out)
{
    switch (out) {
    case out_to::pipe:
        make_pipe(s.out_read, s.out_write);
        break;
    case out_to::full_pipe: {
        make_pipe(s.out_read, s.out_write);
        // As small as the kernel allows, filled until a write would block.
        (void)fcntl(s.out_write.fd, F_SETPIPE_SZ, 4096);
        check(fcntl(s.out_write.fd, F_SETFL, O_NONBLOCK) == 0, "fcntl");
        const char fill[4096] = {};
        for (ssize_t n; (n = write(s.out_write.fd, fill, sizeof fill)) > 0;)
            s.filled += static_cast<size_t>(n);
        check(errno == EAGAIN && fcntl(s.out_write.fd, F_SETFL, 0) == 0, "fill pipe");
        break;
    }
    case out_to::file: {
        // Unlinked at once, so that nothing is left behind however this ends.
        std::string name = temp_file("run_process");
        s.file.reset(open(name.c_str(), O_RDWR | O_CLOEXEC));
        s.out_write.reset(open(name.c_str(), O_WRONLY | O_CLOEXEC));
        unlink(name.c_str());
        check(s.file.fd >= 0 && s.out_write.fd >= 0, "open output file");
        break;
    }
    case out_to::pty:
        open_pty(s.out_read, s.out_write);
        break;
    case out_to::hung_up_pty:
        open_pty(s.out_read, s.out_write);
        s.out_read.reset();
        break;
    case out_to::dev_full:
        s.out_write.reset(open("/dev/full", O_WRONLY | O_CLOEXEC));
        check(s.out_write.fd >= 0, "open /dev/full");
        break;
    case out_to::broken_pipe:
        make_pipe(s.out_read, s.out_write);
        s.out_read.reset();
        break;
    case out_to::closed:
        break;
    }
}

// The child's side, from fork to exec: only async-signal-safe calls. A
// process group of its own, so that a timeout ends whatever it started
// too; no descriptor but those asked for, whatever this process inherited.
[[noreturn]] void start_child(const streams &s, const run_options &opt, int persona,
                              const command &c, char *const *args, char *const *env)
{
    int devnull = opt.fd_3_taken ? open("/dev/null", O_RDONLY) : -1;
    bool ready = (opt.out == out_to::pty ? setsid() >= 0 && ioctl(s.out_write.fd, TIOCSCTTY, 0) == 0
                                         : setpgid(0, 0) == 0) &&
                 signal(SIGPIPE, opt.sigpipe_ignored ? SIG_IGN : SIG_DFL) != SIG_ERR &&
                 (opt.stdin_closed ? close(0) == 0 : dup2(s.in_read.fd, 0) == 0) &&
                 (opt.stderr_closed ? close(2) == 0 : dup2(s.err_write.fd, 2) == 2) &&
                 (opt.out == out_to::closed ? close(1) == 0 : dup2(s.out_write.fd, 1) == 1) &&
                 (!opt.fd_3_taken || (devnull >= 0 && dup2(devnull, 3) == 3)) &&
                 close_range(opt.fd_3_taken ? 4 : 3, ~0U, 0) == 0 &&
                 (opt.dir.empty() || chdir(opt.dir.c_str()) == 0) &&
                 (!opt.fixed_layout ||
                  personality(static_cast<unsigned long>(persona) | ADDR_NO_RANDOMIZE) != -1);
    if (ready)
        execve(c.program.c_str(), args, env);
    _exit(127);
}

// Feeds the child's input and drains both its outputs together, so that no
// pipe fills up, until every end is closed; past the deadline, kills it and
// its process group, and lets the pipes go a moment later, as what it
// started outside its group may hold them.
void exchange(streams &s, const run_options &opt, pid_t child, long long deadline, run_result &r)
{
    size_t fed = 0;
    if (opt.input.empty() || opt.stdin_closed)
        s.in_write.reset();
    owned_fd *const ends[3] = {&s.out_read, &s.err_read, &s.in_write};
    while (s.out_read.fd >= 0 || s.err_read.fd >= 0 || s.in_write.fd >= 0) {
        pollfd p[3] = {
            {s.out_read.fd, POLLIN, 0}, {s.err_read.fd, POLLIN, 0}, {s.in_write.fd, POLLOUT, 0}};
        long long left = deadline - now_ms();
        if (left <= 0 && !r.timed_out) {
            r.timed_out = true;
            (void)kill(-child, SIGKILL);
            (void)kill(child, SIGKILL);
        }
        if (r.timed_out && left <= -5000)
            break;
        int ready = poll(p, 3, static_cast<int>(left > 0 ? left : left + 5000));
        if (ready < 0 && errno == EINTR)
            continue;
        check(ready >= 0, "poll");
        for (int k = 0; k < 2; k++) {
            if (p[k].fd < 0 || p[k].revents == 0)
                continue;
            char buf[65536];
            ssize_t n = read(p[k].fd, buf, sizeof buf);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            // A pty master reads EIO once the child's side is closed: its end.
            check(n >= 0 || (errno == EIO && k == 0 && opt.out == out_to::pty), "read");
            if (n > 0)
                (k == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
            else
                ends[k]->reset();
        }
        if (p[2].fd >= 0 && p[2].revents != 0) {
            ssize_t n = -1;
            if (p[2].revents & POLLOUT)
                n = write(s.in_write.fd, opt.input.data() + fed, opt.input.size() - fed);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n > 0)
                fed += static_cast<size_t>(n);
            // Done, or the child will take no more (it closed its side).
            if (n <= 0 || fed == opt.input.size())
                s.in_write.reset();
        }
    }
}

// What the child wrote to a file, and its standard output without what
// filled a full pipe beforehand.
void read_back(const streams &s, run_result &r)
{
    if (s.file.fd >= 0) {
        char buf[65536];
        ssize_t n;
        while ((n = read(s.file.fd, buf, sizeof buf)) > 0)
            r.out.append(buf, static_cast<size_t>(n));
        check(n == 0, "read output file");
    }
    r.out.erase(0, std::min(s.filled, r.out.size()));
}

} // namespace

int time_scale()
{
    static const int scale = [] {
        std::string text;
        try {
            text = read_file(SPEED_FILE);
        } catch (const std::runtime_error &) {
            // Not measured: a test started by hand, on a machine like the
            // ones the timeouts were set on.
        }
        long n = strtol(text.c_str(), nullptr, 10);
        return n > 0 && n < 100000 ? static_cast<int>(n) : 1;
    }();
    return scale;
}

bool layout_can_be_fixed()
{
    const int persona = personality(0xffffffff);
    bool can =
        persona != -1 && personality(static_cast<unsigned long>(persona) | ADDR_NO_RANDOMIZE) != -1;
    if (can)
        (void)personality(static_cast<unsigned long>(persona));
    return can;
}

bool under_emulator()
{
    return emulator() != nullptr;
}

run_result run_process(const std::string &path, const std::vector<std::string> &argv,
                       const run_options &opt)
{
    // A child that exits without reading its input must not kill us.
    check(signal(SIGPIPE, SIG_IGN) != SIG_ERR, "signal");
    command c = command_for(path, argv, opt);
    std::vector<char *> c_args = c_strings(c.args);
    std::vector<char *> c_env = c_strings(c.env);
    streams s;
    make_pipe(s.in_read, s.in_write);
    make_pipe(s.err_read, s.err_write);
    open_output(s, opt.out);
    // Input goes in as the child takes it, never in one blocking write.
    check(fcntl(s.in_write.fd, F_SETFL, O_NONBLOCK) == 0, "fcntl");

    const long long deadline = now_ms() + opt.timeout * 1000LL * time_scale();
    const int persona = personality(0xffffffff);
    owned_child child;
    child.pid = fork();
    check(child.pid >= 0, "fork");
    if (child.pid == 0)
        start_child(s, opt, persona, c, c_args.data(), c_env.data());
    s.in_read.reset();
    s.err_write.reset();
    s.out_write.reset();

    run_result r{"", "", 0};
    if (opt.out == out_to::full_pipe && blocks_writing(child.pid, deadline) && opt.while_blocked)
        opt.while_blocked(child.pid);
    exchange(s, opt, child.pid, deadline, r);
    if (r.timed_out)
        (void)kill(child.pid, SIGKILL);
    int st = child.wait();
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
    read_back(s, r);
    return r;
}

std::vector<std::string> unshared(const std::vector<std::string> &options,
                                  const std::string &script)
{
    std::vector<std::string> argv = {"/usr/bin/unshare"};
    argv.insert(argv.end(), options.begin(), options.end());
    if (geteuid() != 0)
        argv.emplace_back("--map-root-user");
    argv.insert(argv.end(), {"/bin/sh", "-c", script, "sh"});
    return argv;
}
