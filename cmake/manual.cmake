# SPDX-License-Identifier: MIT
# korvalt.1 from korvalt.1.in, with the version and, as its date, the day of
# the release, both set beside project() in the top CMakeLists.txt: the
# manual changes with each release and with nothing else.
if(NOT KORVALT_RELEASE_DATE MATCHES "^[0-9][0-9][0-9][0-9]-[01][0-9]-[0-3][0-9]$")
    message(FATAL_ERROR "KORVALT_RELEASE_DATE is '${KORVALT_RELEASE_DATE}', not a date as YYYY-MM-DD")
endif()
set(KORVALT_MANUAL_DATE "${KORVALT_RELEASE_DATE}")
configure_file(korvalt.1.in korvalt.1 @ONLY)
