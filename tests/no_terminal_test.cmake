# SPDX-License-Identifier: MIT
# Where no pseudo-terminal can be opened, the test that needs one is skipped,
# and says why, rather than failing.  The test program runs it in a user and
# mount namespace of its own, with /dev/null in place of /dev/ptmx.
# cmake -DTEST_PROGRAM=... -DTEST=... [-DEMULATOR=...] -P no_terminal_test.cmake
# TEST is the GoogleTest test that needs a terminal.  EMULATOR, in a cross
# build, is the command that runs the test program, its words joined by "|".
# .ci/run runs it, not ctest: build roots entered by chroot, where the
# tests also run, refuse the namespace.

set(namespace unshare --user --map-root-user --mount)
set(no_terminal "mount --bind /dev/null /dev/ptmx && exec \"$@\"")
execute_process(
    COMMAND ${namespace} sh -c "${no_terminal}" sh true
    RESULT_VARIABLE status
    ERROR_VARIABLE why)
if(NOT status EQUAL 0)
    string(STRIP "${why}" why)
    message(FATAL_ERROR "unshare cannot replace /dev/ptmx in a namespace here (${why})")
endif()

string(REPLACE "|" ";" emulator "${EMULATOR}")
execute_process(
    COMMAND ${namespace} sh -c "${no_terminal}" sh
            ${emulator} "${TEST_PROGRAM}" "--gtest_filter=${TEST}"
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output
    RESULT_VARIABLE status)
message("${output}")
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${TEST} fails where no terminal can be opened (status ${status})")
endif()
string(REPLACE "." "\\." test_pattern "${TEST}")
if(NOT output MATCHES "no pseudo-terminal can be opened"
        OR NOT output MATCHES "\\[  SKIPPED \\] ${test_pattern}")
    message(FATAL_ERROR "${TEST} is not skipped for want of a terminal")
endif()
