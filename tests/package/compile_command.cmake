# SPDX-License-Identifier: MIT
# Prints the compile command of one source, read from a compilation
# database as JSON, whatever its paths hold.
# Usage: cmake -DDATABASE=compile_commands.json -DSOURCE=demo/struct.cpp -P compile_command.cmake
file(READ "${DATABASE}" json)
string(JSON count LENGTH "${json}")
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
    string(JSON file GET "${json}" ${i} file)
    string(LENGTH "${file}" file_length)
    string(LENGTH "/${SOURCE}" source_length)
    if(file_length GREATER_EQUAL source_length)
        math(EXPR at "${file_length} - ${source_length}")
        string(SUBSTRING "${file}" ${at} -1 tail)
        if(tail STREQUAL "/${SOURCE}")
            string(JSON command GET "${json}" ${i} command)
            execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${command}")
            return()
        endif()
    endif()
endforeach()
message(FATAL_ERROR "no compile command for ${SOURCE} in ${DATABASE}")
