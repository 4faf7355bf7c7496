# SPDX-License-Identifier: MIT
# korvalt.1 from korvalt.1.in, with the version and, as its date, the day of
# debian/changelog's top entry: the date changes with each release and with
# nothing else.  That entry's trailer line ends in an RFC 5322 date.
set(changelog "${PROJECT_SOURCE_DIR}/debian/changelog")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${changelog}")
file(STRINGS "${changelog}" trailer REGEX "^ -- " LIMIT_COUNT 1)
if(NOT trailer MATCHES ">  [A-Z][a-z][a-z], ([0-9][0-9]?) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
    message(FATAL_ERROR "${changelog}: the top entry's trailer line has no date: '${trailer}'")
endif()
set(day "${CMAKE_MATCH_1}")
set(year "${CMAKE_MATCH_3}")
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND months "${CMAKE_MATCH_2}" month)
math(EXPR month "${month} + 1")
if(month LESS 10)
    string(PREPEND month 0)
endif()
if(day LESS 10)
    string(PREPEND day 0)
endif()
set(KORVALT_MANUAL_DATE "${year}-${month}-${day}")
configure_file(korvalt.1.in korvalt.1 @ONLY)
