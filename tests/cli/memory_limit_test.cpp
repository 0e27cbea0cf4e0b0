// SPDX-License-Identifier: MIT
// The merge tool under a limit on its address space or its data segment:
// the sanitizers reserve terabytes as they start, so below what they need
// it stops before the line; at and above it, it runs and ends as without a
// limit, its line then status 0, whatever room the limit leaves for the
// leak check at exit, which is skipped below 64 MiB of it.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "run_process.h"
#include "sanitizer_text.h"
#include "settings.h"

namespace {

const char line[] = "merge string: axbycd\n";
const unsigned long mib = 1024;

// A run of the shipped program, or of the test build whose main leaks,
// with its address space (--as) or data segment (--data) limited to kib
// KiB.
run_result limited_run(const char *limit, unsigned long kib, bool planted = false)
{
    const std::string option = std::string(limit) + "=" + std::to_string(kib * 1024);
    std::vector<std::string> env;
    if (planted)
        env.emplace_back("SHIM_NO_FREE=1");
    return run_process("/usr/bin/prlimit",
                       {"prlimit", option, planted ? TAVRIN_SHIM_PATH : TAVRIN_PATH, "abcd", "xy"},
                       {.env = env, .host_tool = true, .timeout = 10});
}

// The least limit, to a MiB, at which the line comes, found by halving
// between 1 GiB and 1 PiB.
unsigned long least_limit(const char *limit)
{
    unsigned long low = mib * 1024;
    unsigned long high = mib * 1024 * 1024 * 1024;
    EXPECT_EQ(limited_run(limit, high).out, line) << limit;
    while (high - low > mib) {
        unsigned long middle = low + (high - low) / 2;
        (limited_run(limit, middle).out == line ? high : low) = middle;
    }
    return high;
}

// The limits tried above the least, in KiB from it: every half MiB from 4
// MiB below it to 8 above, where the run-times differ, and from 56 to 80
// above, around the room the check at exit needs; every 8 MiB between and
// on to 128 above.
std::vector<long> offsets()
{
    std::vector<long> kib;
    const long half = static_cast<long>(mib) / 2;
    const long m = static_cast<long>(mib);
    for (long k = -4 * m; k <= 8 * m; k += half)
        kib.push_back(k);
    for (long k = 16 * m; k < 56 * m; k += 8 * m)
        kib.push_back(k);
    for (long k = 56 * m; k <= 80 * m; k += half)
        kib.push_back(k);
    for (long k = 88 * m; k <= 128 * m; k += 8 * m)
        kib.push_back(k);
    return kib;
}

// The run-times of GCC 14 and newer, just above the data limit they need,
// may fail to map a block for thread-local storage after the line (seen in
// the Debian 13 and testing roots): their own failure, which tavrin(1)
// names; any other end after the line is a fault.
bool tls_block_failed(const char *limit, const run_result &r)
{
    return r.status == 1 &&
           r.err.find("bytes of DTLS_NextBlock (error code: 12)") != std::string::npos &&
           std::string(limit) == "--data";
}

TEST(tavrin, under_a_memory_limit_prints_its_line_and_exits_0_or_stops_before_it)
{
    NEEDS_TARGET_LAYOUT();
    NEEDS_PROGRAM("/usr/bin/prlimit");
    for (const char *limit : {"--as", "--data"}) {
        const unsigned long least = least_limit(limit);
        int runs = 0;
        int lines = 0;
        for (long offset : offsets()) {
            const unsigned long kib = least + static_cast<unsigned long>(offset);
            run_result r = limited_run(limit, kib);
            runs++;
            lines += r.out == line;
            bool tls_block = tls_block_failed(limit, r);
            EXPECT_FALSE(r.timed_out) << limit << "=" << kib << " KiB";
            if (r.out == line && !tls_block) {
                EXPECT_EQ(r.status, 0) << limit << "=" << kib << " KiB: " << r.err;
                EXPECT_EQ(r.err, "") << limit << "=" << kib << " KiB";
            } else if (r.out != line) {
                EXPECT_TRUE(r.out.empty() && r.status != 0)
                    << limit << "=" << kib << " KiB: status " << r.status << ", " << r.err;
            }
        }
        EXPECT_GT(lines, runs / 2) << limit << ": the program did not run above the least limit";
        // With a leak to report, where the check has little room: it ends,
        // as a correct run where it cannot run, or with the report.
        for (long mib_above :
             {0L, 1L, 2L, 3L, 4L, 5L, 6L, 7L, 8L, 56L, 60L, 62L, 63L, 64L, 65L, 66L, 68L, 72L}) {
            const unsigned long kib = least + static_cast<unsigned long>(mib_above) * mib;
            run_result r = limited_run(limit, kib, true);
            const bool reported = holds_one_whole_leak_report(r.err);
            EXPECT_FALSE(r.timed_out) << limit << "=" << kib << " KiB, a leak planted";
            if (r.out == line && !tls_block_failed(limit, r)) {
                EXPECT_TRUE((r.status == 0 && r.err.empty()) || (r.status == 1 && reported))
                    << limit << "=" << kib << " KiB, a leak planted: status " << r.status << ", "
                    << r.err;
            }
        }
    }
}

} // namespace
