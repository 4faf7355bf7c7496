# SPDX-License-Identifier: MIT
# The documents need not name the project's version, and where they do
# (korvalt 1.2.3, korvalt-1.2.3.tar.gz, korvalt_1.2.3-1_...), it must be
# this one; they write <version> instead.  The packagings' changelogs are
# their own business and are checked by packaging/.
# cmake -DSOURCE_DIR=... -DPROJECT_VERSION=... -P documents_test.cmake

file(GLOB documents RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.md" "${SOURCE_DIR}/*/*.md"
    "${SOURCE_DIR}/korvalt.1.in")
foreach(document IN LISTS documents)
    file(STRINGS "${SOURCE_DIR}/${document}" lines REGEX "korvalt[-_ ]v?[0-9]+\\.[0-9]")
    foreach(line IN LISTS lines)
        string(REGEX MATCHALL "korvalt[-_ ]v?[0-9]+(\\.[0-9]+)+" named "${line}")
        foreach(name IN LISTS named)
            string(REGEX REPLACE "^korvalt[-_ ]v?" "" version "${name}")
            if(NOT version STREQUAL PROJECT_VERSION)
                message(FATAL_ERROR "${document}: ${name}: got [${version}], expected [${PROJECT_VERSION}]")
            endif()
        endforeach()
    endforeach()
endforeach()
