// SPDX-License-Identifier: MIT
// Sanitizer options that tavrin's run-time cannot parse: it stops before
// the program runs. The options built in are read off the binary, as it
// runs, by tests/package/tavrin_build_test.sh.
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "run_process.h"

namespace {

TEST(tavrin_options, malformed_options_stop_it_before_the_line)
{
    const std::string not_a_bool =
        "ERROR: Invalid value for bool option: 'maybe'\n"
        "AddressSanitizer: ERROR: Flag parsing failed.\n";
    const struct {
        const char *env;
        std::string err;
    } cases[] = {
        {"ASAN_OPTIONS=garbage", "AddressSanitizer: ERROR: expected '=' in ASAN_OPTIONS\n"},
        {"LSAN_OPTIONS=garbage", "AddressSanitizer: ERROR: expected '=' in LSAN_OPTIONS\n"},
        {"ASAN_OPTIONS=detect_leaks=maybe", not_a_bool},
        {"LSAN_OPTIONS=detect_leaks=maybe", not_a_bool},
    };
    for (const auto &c : cases) {
        // Under qemu-user the emulator's command sets LSAN_OPTIONS itself.
        if (under_emulator() && strncmp(c.env, "LSAN_OPTIONS=", 13) == 0)
            continue;
        run_result r = run_process(TAVRIN_PATH, {"tavrin", "abcd", "xy"}, {.env = {c.env}});
        EXPECT_EQ(r.out, "") << c.env;
        EXPECT_EQ(r.err, c.err) << c.env;
        EXPECT_EQ(r.status, 1) << c.env;
    }
}

} // namespace
