// SPDX-License-Identifier: MIT
// Read by AddressSanitizer before main. A failed malloc must return null, as
// it does without instrumentation, so that the program's own out-of-memory
// path runs instead of a sanitizer abort. ASAN_OPTIONS still overrides this.
// The name is the run-time's, reserved as it is.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" const char *__asan_default_options(void)
{
    return "allocator_may_return_null=1";
}
