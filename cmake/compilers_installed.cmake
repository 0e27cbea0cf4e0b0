# SPDX-License-Identifier: MIT
# Stops the configure where a compiler named by name (a preset's, a
# toolchain's) is not installed, before project() looks for it: what
# project() caches where it finds none (no flags for the build types, no
# executable format, the host's binutils) would outlive its install and
# spoil the build folder. Included before project() and by the toolchains.
foreach(lang C CXX)
    if(CMAKE_${lang}_COMPILER AND NOT IS_ABSOLUTE "${CMAKE_${lang}_COMPILER}")
        find_program(compiler ${CMAKE_${lang}_COMPILER} NO_CACHE)
        if(NOT compiler)
            # Stopped inside a toolchain file, CMake has not looked for the
            # generator's build tool yet, and would add that it found none.
            if(CMAKE_GENERATOR MATCHES "Makefiles" AND NOT CMAKE_MAKE_PROGRAM)
                find_program(CMAKE_MAKE_PROGRAM NAMES gmake make)
            elseif(CMAKE_GENERATOR MATCHES "Ninja" AND NOT CMAKE_MAKE_PROGRAM)
                find_program(CMAKE_MAKE_PROGRAM NAMES ninja-build ninja)
            endif()
            mark_as_advanced(CMAKE_MAKE_PROGRAM)
            message(FATAL_ERROR "The ${lang} compiler ${CMAKE_${lang}_COMPILER} is not installed, or "
                "not on PATH: install it (tools/packages names the packages of each preset's group), "
                "then configure again.")
        endif()
    endif()
endforeach()
