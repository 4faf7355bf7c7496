# SPDX-License-Identifier: MIT
# The version is the project's: debian/changelog's top entry and the RPM
# spec's Version and newest %changelog entry must name it, as <version>-1
# where a package revision belongs.
# cmake -DSOURCE_DIR=... -DPROJECT_VERSION=... -P version_test.cmake

function(expect_equal what actual expected)
    if(NOT actual STREQUAL expected)
        message(FATAL_ERROR "${what}: got [${actual}], expected [${expected}]")
    endif()
endfunction()

file(STRINGS "${SOURCE_DIR}/debian/changelog" top LIMIT_COUNT 1)
string(REGEX REPLACE "^korvalt \\(([^)]*)\\) .*" "\\1" debian_version "${top}")
expect_equal("debian/changelog's top version" "${debian_version}" "${PROJECT_VERSION}-1")

set(spec "${SOURCE_DIR}/packaging/korvalt.spec")
file(STRINGS "${spec}" version REGEX "^Version:")
string(REGEX REPLACE "^Version: *" "" version "${version}")
expect_equal("the spec's Version" "${version}" "${PROJECT_VERSION}")
file(STRINGS "${spec}" newest REGEX "^\\* .* - [^ ]+$" LIMIT_COUNT 1)
string(REGEX REPLACE ".* - " "" newest "${newest}")
expect_equal("the spec's newest %changelog entry" "${newest}" "${PROJECT_VERSION}-1")
