# SPDX-License-Identifier: MIT
# Cross-build for arm64 with Debian's g++-aarch64-linux-gnu; programs and
# tests built for the target run under qemu-user (package qemu-user), the
# emulator cmake/architectures.txt names. On an arm64 machine the same
# names are its native tools.
# Compilers, processor and the target root (target_root) as for Debian's
# other cross toolchains.
set(CROSS_TRIPLET aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)

# LeakSanitizer cannot run under qemu-user (its stop-the-world needs ptrace,
# which the emulator does not give), so emulated runs go without it. It is
# turned off through LSAN_OPTIONS, which leaves ASAN_OPTIONS to the caller;
# the sanitizers read the real environment, so qemu's -E would not do.
# The target's loader, from the target root, finds its libraries there
# first: where the target's multiarch C library is installed too (packaging
# needs it), the host's loader cache would hand it that one, of another
# build, which the loader cannot work with.
# On an arm64 machine, or for a build whose tests run only on one
# (-DARM64_NATIVE_TESTS=ON, as .ci/arm64-machine builds), programs run as
# they are.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ARM64_NATIVE_TESTS)
if(NOT CMAKE_HOST_SYSTEM_PROCESSOR STREQUAL "aarch64" AND NOT ARM64_NATIVE_TESTS)
    include(${CMAKE_CURRENT_LIST_DIR}/architectures.cmake)
    architecture_of(${CMAKE_SYSTEM_PROCESSOR} arm64)
    find_program(qemu_aarch64 ${arm64_emulator} REQUIRED)
    set(CMAKE_CROSSCOMPILING_EMULATOR
        /usr/bin/env LSAN_OPTIONS=detect_leaks=0
        ${qemu_aarch64} -L ${target_root} -E LD_LIBRARY_PATH=/lib)
endif()

# The host's GoogleTest is for the host: build the target's from Debian's
# sources (package googletest).
set(GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources to build for the target")
