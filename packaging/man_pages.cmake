# SPDX-License-Identifier: MIT
# Both manual pages, configured into man/ of the build with the package,
# the version and the date of the newest changelog entry, and the values
# the build sets that the pages state (the run-times the start-up check is
# for and its restart limit, Debian's randomisation, the architectures outside the release and those
# with the start-up check): sets MAN_PAGES, their paths, in the caller.
get_target_property(NEWEST_GCC startup_headers STARTUP_NEWEST_GCC)
get_target_property(NEWEST_CLANG startup_headers STARTUP_NEWEST_CLANG)
get_target_property(MOST_RESTARTS startup_headers STARTUP_MOST_RESTARTS)
get_target_property(DEBIAN_MMAP_RND_BITS startup_headers DEBIAN_MMAP_RND_BITS)
architectures_where(OTHER_ARCHITECTURES 1 no)
architectures_where(STARTUP_CHECK_ARCHITECTURES 2 yes)
set(MAN_PAGES "")
foreach(page ${PROJECT_SOURCE_DIR}/demo/struct.1.in ${PROJECT_SOURCE_DIR}/tavrin/tavrin.1.in)
    get_filename_component(name ${page} NAME_WLE)
    set(out ${PROJECT_BINARY_DIR}/man/${name})
    configure_file(${page} ${out} @ONLY)
    list(APPEND MAN_PAGES ${out})
endforeach()
