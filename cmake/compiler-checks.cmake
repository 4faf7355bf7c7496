# SPDX-License-Identifier: MIT
# Interface libraries that targets link to take the project's compiler
# settings: korvalt_warnings, and korvalt_sanitizers where KORVALT_SANITIZE
# is on.

# Warnings for every target of the project; the developer preset makes them
# fatal through CMAKE_COMPILE_WARNING_AS_ERROR.
add_library(korvalt_warnings INTERFACE)
target_compile_options(korvalt_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    -Wold-style-cast -Wcast-qual -Wformat=2 -Wnull-dereference
    "$<$<CXX_COMPILER_ID:GNU>:-Wduplicated-cond;-Wlogical-op;-Wuseless-cast>")

add_library(korvalt_sanitizers INTERFACE)
if(KORVALT_SANITIZE)
    set(sanitizer_flags -fsanitize=address,undefined -fno-sanitize-recover=all
        -fno-omit-frame-pointer)
    target_compile_options(korvalt_sanitizers INTERFACE ${sanitizer_flags})
    target_link_options(korvalt_sanitizers INTERFACE ${sanitizer_flags})
endif()
