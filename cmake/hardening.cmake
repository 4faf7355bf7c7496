# SPDX-License-Identifier: MIT
# korvalt_hardening, an interface library of the protections Debian gives
# its own programs: stack canaries and probes, control-flow marking, checked
# libc calls, and read-only relocations bound at start-up.  Where the
# packager's CMAKE_CXX_FLAGS already chooses one kind, that choice stands;
# where the compiler or linker lacks one, it is left out.
add_library(korvalt_hardening INTERFACE)

include(CheckCXXCompilerFlag)
function(korvalt_harden flag packager_regex)
    if(CMAKE_CXX_FLAGS MATCHES "${packager_regex}")
        return()
    endif()
    string(MAKE_C_IDENTIFIER "KORVALT_HAVE${flag}" have_flag)
    check_cxx_compiler_flag("${flag}" ${have_flag})
    if(${have_flag})
        target_compile_options(korvalt_hardening INTERFACE "${flag}")
    endif()
endfunction()
korvalt_harden(-fstack-protector-strong "-f(no-)?stack-protector")
korvalt_harden(-fstack-clash-protection "-f(no-)?stack-clash-protection")
# x86-64 only; the check fails where the target has no such protection.
korvalt_harden(-fcf-protection "-f(no-)?cf-protection")

# FORTIFY needs optimisation, and would hide faults from AddressSanitizer.
if(NOT CMAKE_CXX_FLAGS MATCHES "_FORTIFY_SOURCE" AND NOT KORVALT_SANITIZE)
    target_compile_definitions(korvalt_hardening INTERFACE
        "$<$<CONFIG:Release,MinSizeRel,RelWithDebInfo>:_FORTIFY_SOURCE=2>")
endif()

# A linker that does not know -z (Apple's, say) would fail the link; GNU
# ld only warns about a -z option it does not know, hence the fatal
# warnings in the check.
include(CheckLinkerFlag)
foreach(keyword IN ITEMS relro now noexecstack)
    string(MAKE_C_IDENTIFIER "KORVALT_HAVE_Z_${keyword}" have_flag)
    check_linker_flag(CXX "LINKER:--fatal-warnings,-z,${keyword}" ${have_flag})
    if(${have_flag})
        target_link_options(korvalt_hardening INTERFACE "LINKER:-z,${keyword}")
    endif()
endforeach()
