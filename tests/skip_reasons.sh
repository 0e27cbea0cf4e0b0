#!/bin/sh
# SPDX-License-Identifier: MIT
# Prints each test that CTest's last run skipped, with why, from its log:
# CTest names them but shows their output only when asked (-V). Run after
# every test run (CTEST_CUSTOM_POST_TEST, tests/CMakeLists.txt).
# Usage: skip_reasons.sh LAST_TEST_LOG
# While CTest runs this, the run's log is still LAST_TEST_LOG.tmp; the log
# without .tmp is the run before's.
log=$1
[ ! -f "$log.tmp" ] || log=$log.tmp
[ -f "$log" ] || exit 0
awk '
    /^[0-9]+\/[0-9]+ Testing: / { name = substr($0, index($0, ": ") + 2); next }
    # Kept line by line: joined into one string, a long output took minutes.
    /^Output:$/ { getline; n = 0; reading = 1; next }
    /^<end of output>$/ { reading = 0; next }
    reading { lines[++n] = $0; next }
    # A skip is told by the text the test printed: GoogleTest gives the
    # reason between its "Skipped" line and "[  SKIPPED ]", a shell test
    # after "skipped: ".
    /^Skip regular expression found in output/ {
        why = ""; taking = 0
        for (k = 1; k <= n; k++) {
            if (lines[k] ~ /^\[  SKIPPED \]/) taking = 0
            else if (taking) why = why (why == "" ? "" : " ") lines[k]
            else if (lines[k] ~ /: Skipped$/) taking = 1
            else if (index(lines[k], "skipped: ") == 1) why = substr(lines[k], 10)
        }
        if (!shown++) print "Skipped tests, and why:"
        print "  " name ": " why
    }' "$log"
