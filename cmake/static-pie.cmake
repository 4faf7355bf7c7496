# SPDX-License-Identifier: MIT
# Links korvalt as a static position-independent executable where it can,
# and otherwise as a dynamic one, saying why.  Included after korvalt is
# defined; sets korvalt_static_pie ON or OFF.
#
# A static korvalt starts without the dynamic loader, whose symbol lookups
# for the C++ runtime cost more than everything else the program does.  It
# is still placed at a random address.  On by default for optimised builds;
# packagers turn it off, so that a fix to the C library reaches the program.
if(CMAKE_BUILD_TYPE MATCHES "^(Release|MinSizeRel)$" AND NOT KORVALT_SANITIZE)
    set(static_by_default ON)
else()
    set(static_by_default OFF)
endif()
option(KORVALT_STATIC "Link korvalt as a static position-independent executable"
       ${static_by_default})

# korvalt_compiler_file(NAME VAR) sets VAR to the path of the library or
# start file NAME that the compiler, with the project's flags, links, or to
# nothing where it finds none.
function(korvalt_compiler_file name var)
    separate_arguments(flags NATIVE_COMMAND "${CMAKE_CXX_FLAGS}")
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${flags} -print-file-name=${name}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT IS_ABSOLUTE "${path}")
        set(path "")
    endif()
    set(${var} "${path}" PARENT_SCOPE)
endfunction()

set(korvalt_static_pie OFF)
if(KORVALT_STATIC AND KORVALT_SANITIZE)
    message(STATUS "korvalt is linked dynamically: the sanitizers need it")
elseif(KORVALT_STATIC)
    include(CheckCXXSourceCompiles)
    set(CMAKE_REQUIRED_FLAGS -fPIE)
    set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie)
    check_cxx_source_compiles("#include <iostream>\nint main() { std::cout << 1; }"
                              KORVALT_HAVE_STATIC_PIE)
    unset(CMAKE_REQUIRED_FLAGS)
    unset(CMAKE_REQUIRED_LINK_OPTIONS)
    if(KORVALT_HAVE_STATIC_PIE)
        set(korvalt_static_pie ON)
    else()
        # Name what is missing: the static libraries, or the C library's
        # start file for static-pie, which some ports (Debian's s390x) lack.
        set(missing "")
        set(cxx_library libstdc++.a)
        if(CMAKE_CXX_FLAGS MATCHES "-stdlib=libc\\+\\+")
            set(cxx_library libc++.a)
        endif()
        foreach(file IN ITEMS rcrt1.o libc.a ${cxx_library})
            korvalt_compiler_file(${file} path)
            if(NOT path)
                list(APPEND missing ${file})
            endif()
        endforeach()
        if(missing)
            list(JOIN missing ", " missing)
            set(reason "-static-pie needs ${missing}, which the compiler does not find")
        else()
            set(reason "a test program does not link with -static-pie "
                       "(CMakeFiles/CMakeError.log says why)")
        endif()
        message(STATUS "korvalt is linked dynamically: " ${reason})
    endif()
endif()

if(korvalt_static_pie)
    # Not POSITION_INDEPENDENT_CODE, which the project sets for every target:
    # CMake would add -pie after -static-pie (or, turned off, -no-pie), and
    # the compiler driver would then link another kind of program.  Dropping
    # the unused sections of the C++ runtime keeps fewer pages of it resident.
    set_property(TARGET korvalt PROPERTY POSITION_INDEPENDENT_CODE)
    target_compile_options(korvalt PRIVATE -fPIE)
    target_link_options(korvalt PRIVATE -static-pie LINKER:--gc-sections)
    # The static C++ runtime brings some 3,000 relative relocations, which
    # the start-up code applies faster packed.  Not in a dynamic program:
    # it has a dozen, and packing them would make it need glibc 2.36
    # (GLIBC_ABI_DT_RELR) where its symbols need only 2.34.  The linker only
    # warns about a -z option it does not know, hence the fatal warnings.
    include(CheckLinkerFlag)
    check_linker_flag(CXX "LINKER:--fatal-warnings,-z,pack-relative-relocs"
                      KORVALT_HAVE_PACK_RELATIVE_RELOCS)
    if(KORVALT_HAVE_PACK_RELATIVE_RELOCS)
        target_link_options(korvalt PRIVATE LINKER:-z,pack-relative-relocs)
    endif()
endif()
