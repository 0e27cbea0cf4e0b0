# SPDX-License-Identifier: MIT
# Small programs built at configure time, to learn what the binaries of this
# toolchain will show (the checking variants of library calls they import):
#
# PRINTF_FORTIFIED: compiled as struct is, with _FORTIFY_SOURCE, printf goes
#   through a checking variant. glibc does that in C++ through GCC's
#   __builtin_va_arg_pack, and for Clang only in newer releases, through the
#   v-variants.
# RUNTIME_CALLS_CHECKED: the sanitizer run-times, linked in as tavrin links
#   them, call checking variants themselves, so that lintian does not take
#   tavrin (whose own calls are not fortified) for an unfortified binary.

# Sets result to ON when the program built from source with the given
# compile and link options imports (leaves undefined, for the C library) a
# name matching regex, as its dynamic symbol table shows.
function(probe_imports result regex source compile_options link_options)
    set(dir ${PROJECT_BINARY_DIR}/probes/${result})
    try_compile(${result}_built ${dir} ${source}
        COMPILE_DEFINITIONS ${compile_options}
        LINK_OPTIONS ${link_options}
        COPY_FILE ${dir}/program)
    set(found OFF)
    if(${result}_built)
        execute_process(COMMAND ${target_readelf} -W --dyn-syms ${dir}/program
            OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
        string(REGEX MATCHALL " UND ${regex}(@|\n)" imports "${symbols}")
        if(imports)
            set(found ON)
        endif()
    endif()
    set(${result} ${found} PARENT_SCOPE)
    message(STATUS "${result}: ${found}")
endfunction()

# As struct is compiled (demo/), and as tavrin links the sanitizers
# (tavrin/).
get_target_property(struct_options struct COMPILE_OPTIONS)
get_target_property(struct_definitions struct COMPILE_DEFINITIONS)
list(TRANSFORM struct_definitions PREPEND -D)
get_target_property(sanitizers instrumented SANITIZERS)
get_target_property(sanitizer_link instrumented SANITIZER_LINK)
probe_imports(PRINTF_FORTIFIED "__v?f?printf_chk" ${CMAKE_CURRENT_LIST_DIR}/fortified_printf.cpp
    "${struct_options};${struct_definitions}" "")
# Any checking variant but the stack protector's.
probe_imports(RUNTIME_CALLS_CHECKED "__[a-z0-9_]+_chk" ${CMAKE_CURRENT_LIST_DIR}/fortified_printf.cpp
    "${sanitizers}" "${sanitizer_link}")
