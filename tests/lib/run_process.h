// SPDX-License-Identifier: MIT
#ifndef RUN_PROCESS_H
#define RUN_PROCESS_H

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

// Where the child's standard output goes. A hung-up terminal is one whose
// other side is closed: the C library line-buffers it, and writes fail. A
// broken pipe is one whose reading end is closed. A full pipe is filled
// before the child starts, so that its first write blocks; once it does,
// run_options' while_blocked is called, and then the pipe is read, the
// filling left out.
enum class out_to { pipe, file, pty, hung_up_pty, dev_full, closed, broken_pipe, full_pipe };

struct run_options {
    std::vector<std::string> env = {}; // added to a minimal PATH-only environment
    std::string input = {};            // fed through a pipe on standard input, then closed
    out_to out = out_to::pipe;
    bool host_tool = false;       // a program of this machine's: never run under the emulator
    std::string dir = {};         // the folder it starts in, when not this one's
    bool sigpipe_ignored = false; // started with SIGPIPE ignored, not at its default
    bool stdin_closed = false;    // started with no standard input at all
    bool stderr_closed = false;   // started with no standard error (err is then empty)
    bool fd_3_taken = false;      // started with descriptor 3 open (on /dev/null)
    // Started with the randomisation of its mappings off, so that a
    // program lands where it does on every kernel, whatever its
    // vm.mmap_rnd_bits; a set-user-ID start turns it on again.
    bool fixed_layout = false;
    // Called with the child's pid once it blocks writing into a full pipe.
    std::function<void(pid_t)> while_blocked = {};
    // Seconds it may take, scaled by time_scale(), before it and its
    // process group are killed: a program that never ends fails its test.
    int timeout = 20;
};

struct run_result {
    std::string out; // what reached standard output (empty when not captured)
    std::string err;
    int status;             // exit status, or minus the signal number
    bool timed_out = false; // killed for taking longer than its timeout
};

// Runs the program at path with the given argument vector (argv[0] included)
// and waits for it, capturing its standard output and standard error apart.
run_result run_process(const std::string &path, const std::vector<std::string> &argv,
                       const run_options &opt = {});

// True when this build's programs run under an emulator (qemu-user), which
// starts them with leak detection off: LeakSanitizer cannot run there.
bool under_emulator();

// Ends a test that needs what qemu-user does not give: ptrace(2), which
// LeakSanitizer's check and every tracer need, or the address space laid
// out as the target's kernel lays it out. The tests of the target's kernel
// (kernel_test) run these where it has one.
#define NEEDS_PTRACE()                                                                             \
    do {                                                                                           \
        if (under_emulator())                                                                      \
            GTEST_SKIP() << "qemu-user gives no ptrace(2): LeakSanitizer cannot run there, nor a " \
                            "tracer";                                                              \
    } while (0)
#define NEEDS_TARGET_LAYOUT()                                                                      \
    do {                                                                                           \
        if (under_emulator())                                                                      \
            GTEST_SKIP() << "qemu-user lays out the address space itself, its own mappings in it"; \
    } while (0)

// How many times slower than the machines the timeouts were set on the one
// the tests run on is, as the suite measured it as it began
// (tests/speed.sh); 1 where it was not measured.
int time_scale();

// True where this process may start programs with a fixed layout: container
// profiles refuse it.
bool layout_can_be_fixed();

// True where CI runs the suite (CI=true): there every setting a test needs
// must be made, and one that cannot is a failure, not a skip.
bool settings_required();

// Makes an empty file of a new name in TMPDIR (or /tmp) and returns its path.
std::string temp_file(const std::string &stem);

// Makes an empty folder of a new name there, mode 0700, and returns its path.
std::string temp_dir(const std::string &stem);

// Whole contents of a file, as bytes; throws where it cannot be read.
std::string read_file(const std::string &path);

// Ends a test whose setting cannot be made here: a failure where CI runs
// it (settings_required), a skip elsewhere.
#define SETTING_NOT_MADE(why)                                                                      \
    do {                                                                                           \
        if (settings_required())                                                                   \
            FAIL() << (why);                                                                       \
        GTEST_SKIP() << "the setting cannot be made here: " << (why);                              \
    } while (0)

// Ends a test that needs the program at path where it is not installed,
// naming its Debian package: a failure under CI, a skip elsewhere.
#define NEEDS_PROGRAM(path)                                                                        \
    do {                                                                                           \
        if (!installed(path))                                                                      \
            SETTING_NOT_MADE(not_installed(path));                                                 \
    } while (0)

// Whether the program at path can be run; why not, with its package.
bool installed(const std::string &path);
std::string not_installed(const std::string &path);

// A shell that runs script in namespaces of its own (unshare's options),
// as root there; the words after it are the script's "$@".
std::vector<std::string> unshared(const std::vector<std::string> &options,
                                  const std::string &script);

// A uid that no process has, this suite's alone while it is held: a lock of
// its own keeps other suites on this machine off it, in clean roots too,
// as RLIMIT_NPROC counts a uid's processes machine-wide.
struct spare_uid {
    unsigned uid = 0;
    spare_uid();
    spare_uid(const spare_uid &) = delete;
    spare_uid &operator=(const spare_uid &) = delete;
    ~spare_uid();

  private:
    int lock = -1;
};

#endif
