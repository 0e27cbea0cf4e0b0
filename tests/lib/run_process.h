// SPDX-License-Identifier: MIT
// The tests' process runner: starts a program, as this build runs it (under
// its emulator where it has one), with its streams and start as a test
// sets them, and captures its standard output and error apart, its status,
// and whether it had to be killed.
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

// A shell that runs script in namespaces of its own (unshare's options),
// as root there; the words after it are the script's "$@".
std::vector<std::string> unshared(const std::vector<std::string> &options,
                                  const std::string &script);

#endif
