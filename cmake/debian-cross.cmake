# SPDX-License-Identifier: MIT
# Cross-build with one of Debian's cross toolchains (package g++-<triplet>),
# named by its GNU triplet, such as one of cmake/architectures.txt:
# -DCROSS_TRIPLET=<triplet>. Programs built so run under qemu-user with
# -L /usr/<triplet>.
set(CROSS_TRIPLET "${CROSS_TRIPLET}" CACHE STRING "GNU triplet of the Debian cross toolchain")
if(NOT CROSS_TRIPLET MATCHES "^[a-z0-9_]+-linux-gnu[a-z0-9_]*$")
    message(FATAL_ERROR "cmake/debian-cross.cmake: set CROSS_TRIPLET to a GNU triplet, "
        "such as arm-linux-gnueabihf (it is \"${CROSS_TRIPLET}\")")
endif()
# Configure-time test builds read the toolchain file again, without the cache.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CROSS_TRIPLET)

set(CMAKE_SYSTEM_NAME Linux)
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR ${CROSS_TRIPLET})

set(CMAKE_C_COMPILER ${CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${CROSS_TRIPLET}-g++)
include(${CMAKE_CURRENT_LIST_DIR}/compilers_installed.cmake)

# Debian installs the target's libraries and headers here.
set(target_root /usr/${CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH ${target_root})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
