// SPDX-License-Identifier: MIT
#ifndef LOST_OUTPUT_H
#define LOST_OUTPUT_H

#include <csignal>

#include "run_process.h"

// Where both programs' output is lost, and how each then ends: a reader
// that is gone ends it by SIGPIPE, as it ends any filter, unless that is
// ignored; any other lost write is a failure that says why.
struct lost_output {
    out_to out;
    bool sigpipe_ignored;
    const char *err;
    int status;
};

constexpr lost_output lost_outputs[] = {
    {out_to::dev_full, false, "Write error: No space left on device\n", 1},
    {out_to::closed, false, "Write error: Bad file descriptor\n", 1},
    {out_to::hung_up_pty, false, "Write error: Input/output error\n", 1},
    {out_to::broken_pipe, false, "", -SIGPIPE},
    {out_to::broken_pipe, true, "Write error: Broken pipe\n", 1},
};

#endif
