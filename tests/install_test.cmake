# SPDX-License-Identifier: MIT
# Install the build in BUILD_DIR under a scratch DESTDIR with its own prefix,
# then check the installed files and run the installed program.
# cmake -DBUILD_DIR=... -DROOT=... -DMANUAL=... -DBINDIR=... -DMANDIR=... [-DEMULATOR=...]
#       -P install_test.cmake
# BINDIR and MANDIR are the build's install folders, under the prefix
# where relative.
# EMULATOR, in a cross build, is the command that runs the program, its
# words joined by "|".

function(expect_equal what actual expected)
    if(NOT actual STREQUAL expected)
        message(FATAL_ERROR "${what}: got [${actual}], expected [${expected}]")
    endif()
endfunction()

set(prefix /opt/korvalt)
file(REMOVE_RECURSE "${ROOT}")
execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env "DESTDIR=${ROOT}"
            "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
    OUTPUT_QUIET
    RESULT_VARIABLE status)
expect_equal("cmake --install status" "${status}" 0)

# The program and its manual, uncompressed, and nothing else.
cmake_path(ABSOLUTE_PATH BINDIR BASE_DIRECTORY "${prefix}" OUTPUT_VARIABLE program)
cmake_path(ABSOLUTE_PATH MANDIR BASE_DIRECTORY "${prefix}" OUTPUT_VARIABLE manual)
set(program "${ROOT}${program}/korvalt")
set(manual "${ROOT}${manual}/man1/korvalt.1")
file(GLOB_RECURSE files LIST_DIRECTORIES false "${ROOT}/*")
list(SORT files)
set(expected "${program};${manual}")
list(SORT expected)
expect_equal("installed files" "${files}" "${expected}")

string(REPLACE "|" ";" emulator "${EMULATOR}")
execute_process(
    COMMAND ${emulator} "${program}" alpha "two words"
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err
    RESULT_VARIABLE status)
expect_equal("standard output" "${out}" "Korvalt ...\n\nArguments:")
expect_equal("standard error" "${err}" "1: alpha2: two words")
expect_equal("exit status" "${status}" 0)

file(READ "${manual}" page)
file(READ "${MANUAL}" expected_page)
expect_equal("installed manual" "${page}" "${expected_page}")
