# SPDX-License-Identifier: MIT
# Reads the newest entry of the Debian changelog (packaging/changelog),
# which names the package on its first line, "package (0.1.0) unstable;
# urgency=medium", and in its trailer line " -- name <address>  Tue, 22 Dec
# 2026 12:00:00 +0000" the maintainer and the date: sets PACKAGE_NAME,
# PACKAGE_MAINTAINER and PACKAGE_DATE (2026-12-22) in the caller, and
# configures again when the changelog changes.
set(changelog ${CMAKE_CURRENT_LIST_DIR}/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog})
file(STRINGS ${changelog} headers REGEX "^[a-z0-9][a-z0-9.+-]* \\(" LIMIT_COUNT 1)
string(REGEX REPLACE " .*" "" PACKAGE_NAME "${headers}")
file(STRINGS ${changelog} trailers REGEX "^ -- .*  [A-Z][a-z][a-z], [0-9]+ [A-Z][a-z][a-z] [0-9]+ ")
list(GET trailers 0 newest)
string(REGEX REPLACE "^ -- (.*)  .*" "\\1" PACKAGE_MAINTAINER "${newest}")
string(REGEX REPLACE ".*  [A-Z][a-z][a-z], ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) .*" "\\3;\\2;\\1"
    date_parts "${newest}")
list(GET date_parts 0 year)
list(GET date_parts 1 month_name)
list(GET date_parts 2 day)
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND months ${month_name} month)
if(month LESS 0)
    message(FATAL_ERROR "packaging/changelog: no date in its newest entry: ${newest}")
endif()
math(EXPR month "${month} + 1")
string(LENGTH "${day}" day_digits)
if(month LESS 10)
    set(month 0${month})
endif()
if(day_digits LESS 2)
    set(day 0${day})
endif()
set(PACKAGE_DATE ${year}-${month}-${day})
