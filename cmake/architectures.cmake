# SPDX-License-Identifier: MIT
# Reads the row of cmake/architectures.txt for a processor as CMake names
# it (x86_64, aarch64, ...): sets PREFIX_debian, PREFIX_triplet,
# PREFIX_release, PREFIX_startup_check, PREFIX_emulator, PREFIX_tavrin and
# PREFIX_packages in the caller, each empty where the table has no such
# processor.
# Sets OUT to the Debian names of the architectures whose COLUMN (1 for
# release, 2 for startup-check, counted after the triplet) is VALUE, as
# prose: "a, b and c".
function(architectures_where out column value)
    file(STRINGS ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/architectures.txt rows REGEX "^[a-z]")
    math(EXPR column "${column} + 1")
    set(names "")
    foreach(row IN LISTS rows)
        string(REGEX REPLACE " +" ";" row "${row}")
        list(GET row 0 debian)
        list(GET row ${column} field)
        if(field STREQUAL value)
            list(APPEND names ${debian})
        endif()
    endforeach()
    list(POP_BACK names last)
    list(JOIN names ", " prose)
    if(prose)
        set(prose "${prose} and ${last}")
    else()
        set(prose ${last})
    endif()
    set(${out} "${prose}" PARENT_SCOPE)
endfunction()

function(architecture_of processor prefix)
    set(columns debian triplet release startup_check emulator tavrin packages)
    foreach(column IN LISTS columns)
        set(${prefix}_${column} "" PARENT_SCOPE)
    endforeach()
    file(STRINGS ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/architectures.txt rows REGEX "^[a-z]")
    foreach(row IN LISTS rows)
        string(REGEX REPLACE " +" ";" row "${row}")
        list(GET row 1 triplet)
        if(triplet MATCHES "^${processor}-")
            foreach(column IN LISTS columns)
                list(POP_FRONT row value)
                set(${prefix}_${column} ${value} PARENT_SCOPE)
            endforeach()
            return()
        endif()
    endforeach()
endfunction()
