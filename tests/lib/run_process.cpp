// SPDX-License-Identifier: MIT
#include "run_process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/personality.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

void check(bool ok, const char *what)
{
    if (!ok)
        throw std::runtime_error(std::string(what) + ": " + strerror(errno));
}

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
    explicit owned_fd(int f) : fd(f)
    {
    }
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

// The emulator (qemu-user, whose -0 sets argv[0]), then the program with
// its own argv[0].
std::vector<std::string> emulated(const std::string &path, const std::vector<std::string> &argv)
{
    std::vector<std::string> args = {emulator(), "-0", argv[0], path};
    args.insert(args.end(), argv.begin() + 1, argv.end());
    return args;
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

// Where temporary files and folders go: TMPDIR, or /tmp.
std::string temp_base()
{
    const char *dir = getenv("TMPDIR");
    return dir != nullptr && *dir != '\0' ? dir : "/tmp";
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

bool settings_required()
{
    const char *ci = getenv("CI");
    return ci != nullptr && strcmp(ci, "true") == 0;
}

std::string temp_dir(const std::string &stem)
{
    std::string name = temp_base() + "/" + stem + "_XXXXXX";
    check(mkdtemp(name.data()) != nullptr, "mkdtemp");
    return name;
}

std::string temp_file(const std::string &stem)
{
    std::string name = temp_base() + "/" + stem + "_XXXXXX";
    int fd = mkostemp(name.data(), O_CLOEXEC);
    check(fd >= 0, "mkostemp");
    close(fd);
    return name;
}

std::string read_file(const std::string &path)
{
    owned_fd f(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    check(f.fd >= 0, ("open " + path).c_str());
    std::string s;
    char buf[65536];
    ssize_t n;
    while ((n = read(f.fd, buf, sizeof buf)) != 0) {
        if (n < 0 && errno == EINTR)
            continue;
        check(n > 0, ("read " + path).c_str());
        s.append(buf, static_cast<size_t>(n));
    }
    return s;
}

run_result run_process(const std::string &path, const std::vector<std::string> &argv,
                       const run_options &opt)
{
    // A child that exits without reading its input must not kill us.
    check(signal(SIGPIPE, SIG_IGN) != SIG_ERR, "signal");
    std::string program = path;
    std::vector<std::string> args = argv;
    std::vector<std::string> envs = {"PATH=/usr/bin:/bin"};
    envs.insert(envs.end(), opt.env.begin(), opt.env.end());
    if (under_emulator() && !opt.host_tool) {
        program = emulator();
        args = emulated(path, argv);
    }
    std::vector<char *> c_args = c_strings(args);
    std::vector<char *> c_envs = c_strings(envs);

    owned_fd in_read;
    owned_fd in_write;
    owned_fd err_read;
    owned_fd err_write;
    owned_fd out_read;
    owned_fd out_write;
    make_pipe(in_read, in_write);
    make_pipe(err_read, err_write);
    owned_fd file;     // what the child wrote to a file, read back through here
    size_t filled = 0; // bytes put into a full pipe beforehand
    switch (opt.out) {
    case out_to::pipe:
        make_pipe(out_read, out_write);
        break;
    case out_to::full_pipe: {
        make_pipe(out_read, out_write);
        // As small as the kernel allows, filled until a write would block.
        (void)fcntl(out_write.fd, F_SETPIPE_SZ, 4096);
        check(fcntl(out_write.fd, F_SETFL, O_NONBLOCK) == 0, "fcntl");
        const char fill[4096] = {};
        for (ssize_t n; (n = write(out_write.fd, fill, sizeof fill)) > 0;)
            filled += static_cast<size_t>(n);
        check(errno == EAGAIN && fcntl(out_write.fd, F_SETFL, 0) == 0, "fill pipe");
        break;
    }
    case out_to::file: {
        // Unlinked at once, so that nothing is left behind however this ends.
        std::string name = temp_file("run_process");
        file.reset(open(name.c_str(), O_RDWR | O_CLOEXEC));
        out_write.reset(open(name.c_str(), O_WRONLY | O_CLOEXEC));
        unlink(name.c_str());
        check(file.fd >= 0 && out_write.fd >= 0, "open output file");
        break;
    }
    case out_to::pty:
        open_pty(out_read, out_write);
        break;
    case out_to::hung_up_pty:
        open_pty(out_read, out_write);
        out_read.reset();
        break;
    case out_to::dev_full:
        out_write.reset(open("/dev/full", O_WRONLY | O_CLOEXEC));
        check(out_write.fd >= 0, "open /dev/full");
        break;
    case out_to::broken_pipe:
        make_pipe(out_read, out_write);
        out_read.reset();
        break;
    case out_to::closed:
        break;
    }
    // Input goes in as the child takes it, never in one blocking write.
    check(fcntl(in_write.fd, F_SETFL, O_NONBLOCK) == 0, "fcntl");

    const long long deadline = now_ms() + opt.timeout * 1000LL * time_scale();
    const int persona = personality(0xffffffff);
    owned_child child;
    child.pid = fork();
    check(child.pid >= 0, "fork");
    if (child.pid == 0) {
        // Only async-signal-safe calls from here to exec. A process group of
        // its own, so that a timeout ends whatever it started too; no
        // descriptor but those asked for, whatever this process inherited.
        int devnull = opt.fd_3_taken ? open("/dev/null", O_RDONLY) : -1;
        bool ready =
            (opt.out == out_to::pty ? setsid() >= 0 && ioctl(out_write.fd, TIOCSCTTY, 0) == 0
                                    : setpgid(0, 0) == 0) &&
            signal(SIGPIPE, opt.sigpipe_ignored ? SIG_IGN : SIG_DFL) != SIG_ERR &&
            (opt.stdin_closed ? close(0) == 0 : dup2(in_read.fd, 0) == 0) &&
            (opt.stderr_closed ? close(2) == 0 : dup2(err_write.fd, 2) == 2) &&
            (opt.out == out_to::closed ? close(1) == 0 : dup2(out_write.fd, 1) == 1) &&
            (!opt.fd_3_taken || (devnull >= 0 && dup2(devnull, 3) == 3)) &&
            close_range(opt.fd_3_taken ? 4 : 3, ~0U, 0) == 0 &&
            (opt.dir.empty() || chdir(opt.dir.c_str()) == 0) &&
            (!opt.fixed_layout ||
             personality(static_cast<unsigned long>(persona) | ADDR_NO_RANDOMIZE) != -1);
        if (ready)
            execve(program.c_str(), c_args.data(), c_envs.data());
        _exit(127);
    }
    in_read.reset();
    err_write.reset();
    out_write.reset();

    run_result r{"", "", 0};
    if (opt.out == out_to::full_pipe && blocks_writing(child.pid, deadline) && opt.while_blocked)
        opt.while_blocked(child.pid);
    // Feed input and drain both outputs together, so that no pipe fills up.
    size_t fed = 0;
    if (opt.input.empty() || opt.stdin_closed)
        in_write.reset();
    owned_fd *const ends[3] = {&out_read, &err_read, &in_write};
    while (out_read.fd >= 0 || err_read.fd >= 0 || in_write.fd >= 0) {
        pollfd p[3] = {
            {out_read.fd, POLLIN, 0}, {err_read.fd, POLLIN, 0}, {in_write.fd, POLLOUT, 0}};
        long long left = deadline - now_ms();
        if (left <= 0 && !r.timed_out) {
            r.timed_out = true;
            (void)kill(-child.pid, SIGKILL);
            (void)kill(child.pid, SIGKILL);
        }
        // What it started outside its group may hold the pipes: a moment
        // more, then they are let go.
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
                n = write(in_write.fd, opt.input.data() + fed, opt.input.size() - fed);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n > 0)
                fed += static_cast<size_t>(n);
            // Done, or the child will take no more (it closed its side).
            if (n <= 0 || fed == opt.input.size())
                in_write.reset();
        }
    }
    if (r.timed_out)
        (void)kill(child.pid, SIGKILL);
    int st = child.wait();
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
    if (file.fd >= 0) {
        char buf[65536];
        ssize_t n;
        while ((n = read(file.fd, buf, sizeof buf)) > 0)
            r.out.append(buf, static_cast<size_t>(n));
        check(n == 0, "read output file");
    }
    r.out.erase(0, std::min(filled, r.out.size()));
    return r;
}

bool installed(const std::string &path)
{
    return access(path.c_str(), X_OK) == 0;
}

std::string not_installed(const std::string &path)
{
    // The packages of the programs the tests start that a minimal Debian
    // root may lack; .ci/packages puts each in the group test.
    const struct {
        const char *name;
        const char *package;
    } packages[] = {
        {"strace", "strace"},      {"mount", "mount"},        {"unshare", "util-linux"},
        {"setpriv", "util-linux"}, {"prlimit", "util-linux"}, {"setarch", "util-linux"},
        {"chroot", "coreutils"},   {"timeout", "coreutils"},
    };
    const std::string name = path.substr(path.rfind('/') + 1);
    for (const auto &p : packages)
        if (name == p.name)
            return path + " is not installed (Debian package " + p.package + ")";
    return path + " is not installed";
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
        close(lock);
        lock = -1;
    }
    throw std::runtime_error("no spare uid from 54321 to 55320");
}

spare_uid::~spare_uid()
{
    close(lock);
}
