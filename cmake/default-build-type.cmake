# SPDX-License-Identifier: MIT
# A plain configure builds the program as released: optimised, fortified and
# static.  Included before the options that read the build type.  A build
# type given on the command line, or in the environment, always stands.
get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
if(NOT multi_config AND NOT CMAKE_BUILD_TYPE)
    message(STATUS "No build type given: building Release (choose with -DCMAKE_BUILD_TYPE=...)")
    set(CMAKE_BUILD_TYPE Release CACHE STRING "The build type" FORCE)
endif()
