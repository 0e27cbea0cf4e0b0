// SPDX-License-Identifier: MIT
#ifndef RUN_PROCESS_H
#define RUN_PROCESS_H

#include <string>
#include <vector>

// Where the child's standard output goes. A hung-up terminal is one whose
// other side is closed: the C library line-buffers it, and writes fail. A
// broken pipe is one whose reading end is closed.
enum class out_to { pipe, file, pty, hung_up_pty, dev_full, closed, broken_pipe };

struct run_options {
    std::vector<std::string> env = {}; // added to a minimal PATH-only environment
    std::string input = {};            // fed through a pipe on standard input, then closed
    out_to out = out_to::pipe;
    bool host_tool = false;       // a program of this machine's: never run under the emulator
    std::string dir = {};         // the folder it starts in, when not this one's
    bool sigpipe_ignored = false; // started with SIGPIPE ignored, not at its default
};

struct run_result {
    std::string out; // what reached standard output (empty when not captured)
    std::string err;
    int status; // exit status, or minus the signal number
};

// Runs the program at path with the given argument vector (argv[0] included)
// and waits for it, capturing its standard output and standard error apart.
run_result run_process(const std::string &path, const std::vector<std::string> &argv,
                       const run_options &opt = {});

// True when this build's programs run under an emulator (qemu-user), which
// starts them with leak detection off: LeakSanitizer cannot run there.
bool under_emulator();

// True where CI runs the suite (CI=true): there every setting a test needs
// must be made, and one that cannot is a failure, not a skip.
bool settings_required();

// Makes an empty file of a new name in TMPDIR (or /tmp) and returns its path.
std::string temp_file(const std::string &stem);

// Makes an empty folder of a new name there, mode 0700, and returns its path.
std::string temp_dir(const std::string &stem);

// Whole contents of a file, as bytes; throws where it cannot be read.
std::string read_file(const std::string &path);

#endif
