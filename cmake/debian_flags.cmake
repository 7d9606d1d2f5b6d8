# SPDX-License-Identifier: MIT
# Debian's build flags for every target of the tree, as dpkg-buildflags gives them with
# all hardening on: _FORTIFY_SOURCE (checked copies of the string and memory functions),
# the strong stack protector, format checks, relocations made read-only (relro) and
# bound at start (bindnow), and position-independent executables. The build type keeps
# its own -O and -g; DEB_BUILD_MAINT_OPTIONS and DEB_*FLAGS_APPEND in the environment
# still apply, as in any Debian build.
#
# A sanitizer build (-fsanitize in CMAKE_CXX_FLAGS) goes without them: the checked
# copies of _FORTIFY_SOURCE hide from AddressSanitizer the accesses it is there to see.
# The fuzz targets build apart (tools/fuzz.sh), with their own flags.
option(TSVR_DEBIAN_FLAGS "Build with Debian's hardening flags (dpkg-buildflags)" ON)
set(TSVR_HARDENED OFF)

find_program(TSVR_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT TSVR_DEBIAN_FLAGS)
  return()
elseif(CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
  message(STATUS "Sanitizer build: without Debian's hardening flags")
  return()
elseif(NOT TSVR_DPKG_BUILDFLAGS)
  message(WARNING "dpkg-buildflags (dpkg-dev) is missing: building without Debian's hardening flags")
  return()
endif()

# One variable of dpkg-buildflags as a list, without the -O and -g the build type sets.
# It runs in the source tree, so that -ffile-prefix-map takes the tree's path out of the
# objects and the debug information.
function(tsvr_dpkg_flags name out)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env "DEB_BUILD_MAINT_OPTIONS=hardening=+all $ENV{DEB_BUILD_MAINT_OPTIONS}"
            ${TSVR_DPKG_BUILDFLAGS} --get ${name}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^-(O.*|g.*)$")
  # glibc warns of _FORTIFY_SOURCE without optimisation, and a Debug build has none.
  list(TRANSFORM flags REPLACE "^(-D_FORTIFY_SOURCE=.*)$" "$<$<NOT:$<CONFIG:Debug>>:\\1>")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

tsvr_dpkg_flags(CPPFLAGS cppflags)
tsvr_dpkg_flags(CFLAGS cflags)
tsvr_dpkg_flags(CXXFLAGS cxxflags)
tsvr_dpkg_flags(LDFLAGS ldflags)
add_compile_options(${cppflags} "$<$<COMPILE_LANGUAGE:C>:${cflags}>" "$<$<COMPILE_LANGUAGE:CXX>:${cxxflags}>")
add_link_options(${ldflags})

# PIE by rule rather than by the compiler's default: -fPIE for every object, -pie for
# every program.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported()

set(TSVR_HARDENED ON)
list(JOIN cppflags " " shown)
string(REGEX REPLACE "\\$<\\$<NOT:\\$<CONFIG:Debug>>:([^>]*)>" "\\1" shown "${shown}")
list(JOIN cxxflags " " shown_cxx)
list(JOIN ldflags " " shown_ld)
message(STATUS "Debian's flags: ${shown} ${shown_cxx} ${shown_ld} -fPIE -pie")
