# SPDX-License-Identifier: MIT
# The version is the project's: debian/changelog's top entry and the RPM
# spec's Version and newest %changelog entry must name it, as <version>-1
# where a package revision belongs.  The documents need not name it, and
# where they do (korvalt 1.2.3, korvalt-1.2.3.tar.gz, korvalt_1.2.3-1_...),
# it must be this one.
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

file(GLOB documents RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.md" "${SOURCE_DIR}/*/*.md"
    "${SOURCE_DIR}/korvalt.1.in")
foreach(document IN LISTS documents)
    file(STRINGS "${SOURCE_DIR}/${document}" lines REGEX "korvalt[-_ ]v?[0-9]+\\.[0-9]")
    foreach(line IN LISTS lines)
        string(REGEX MATCHALL "korvalt[-_ ]v?[0-9]+(\\.[0-9]+)+" named "${line}")
        foreach(name IN LISTS named)
            string(REGEX REPLACE "^korvalt[-_ ]v?" "" version "${name}")
            expect_equal("${document}: ${name}" "${version}" "${PROJECT_VERSION}")
        endforeach()
    endforeach()
endforeach()
