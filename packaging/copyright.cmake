# SPDX-License-Identifier: MIT
# What depends on the compiler: the copyright file, which gives the terms of
# the sanitizer run-times that tavrin carries (users need not have the
# compiler's packages), and the lintian overrides that only some builds
# need, each file of them with its reasons. Both are made in this folder of
# the build, from LICENSE, copyright.in and the files read here, which are
# read at configure time, so that an edit configures again.
string(REGEX MATCH "^[0-9]+" compiler_major ${CMAKE_CXX_COMPILER_VERSION})
set(override_files lintian-overrides)
if(NOT PRINTF_FORTIFIED)
    list(APPEND override_files lintian-overrides-unfortified-printf)
endif()
if(NOT RUNTIME_CALLS_CHECKED)
    list(APPEND override_files lintian-overrides-unfortified-tavrin)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(runtime_terms copyright-clang)
else()
    set(runtime_terms copyright-gcc)
    if(compiler_major LESS 12)
        list(APPEND override_files lintian-overrides-misspelt-runtime)
    endif()
endif()
# The copyright line and the terms are LICENSE's, the terms laid out as
# the copyright format has them: each line indented, a blank one a dot.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE ${runtime_terms})
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
string(REGEX MATCH "\nCopyright \\(c\\) ([^\n]*)\n" copyright_line "${license}")
set(copyright ${CMAKE_MATCH_1})
string(FIND "${license}" "\nPermission is hereby granted" terms_at)
if(NOT copyright OR terms_at LESS 0)
    message(FATAL_ERROR "LICENSE: no copyright line or no terms")
endif()
string(SUBSTRING "${license}" ${terms_at} -1 license_terms)
string(STRIP "${license_terms}" license_terms)
string(REPLACE "\n\n" "\n.\n" license_terms " ${license_terms}")
string(REPLACE "\n" "\n " license_terms "${license_terms}")
file(READ ${runtime_terms} runtime_terms)
string(CONFIGURE "${runtime_terms}" runtime_terms @ONLY)
set(maintainer ${PACKAGE_MAINTAINER})
configure_file(copyright.in copyright @ONLY)
set(overrides "")
foreach(file IN LISTS override_files)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
    file(READ ${file} text)
    string(APPEND overrides "${text}")
endforeach()
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/lintian-overrides CONTENT "${overrides}" @ONLY)
