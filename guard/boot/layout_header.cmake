# SPDX-License-Identifier: MIT
# Turns layout.inc ("NAME equ VALUE ; comment" lines) into C++ constants, so that the
# installer and the tests use the very offsets the assembler placed the fields at.
# Usage: cmake -DINPUT=layout.inc -DOUTPUT=boot_layout.h -P layout_header.cmake

# LOADER_GUARD_START_SECTOR -> kLoaderGuardStartSector
function(constant_name upper result)
  string(TOLOWER "${upper}" lower)
  string(REPLACE "_" ";" words "${lower}")
  set(name "k")
  foreach(word IN LISTS words)
    string(SUBSTRING "${word}" 0 1 first)
    string(SUBSTRING "${word}" 1 -1 rest)
    string(TOUPPER "${first}" first)
    string(APPEND name "${first}${rest}")
  endforeach()
  set(${result} "${name}" PARENT_SCOPE)
endfunction()

file(STRINGS "${INPUT}" lines)
set(body "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Z0-9_]+)[ \t]+equ[ \t]+(0x[0-9A-Fa-f]+|[0-9]+)[ \t]*(;[ \t]*(.*))?$")
    constant_name("${CMAKE_MATCH_1}" name)
    set(value "${CMAKE_MATCH_2}")
    set(comment "${CMAKE_MATCH_4}")
    if(comment)
      string(APPEND body "inline constexpr unsigned ${name} = ${value};  // ${comment}\n")
    else()
      string(APPEND body "inline constexpr unsigned ${name} = ${value};\n")
    endif()
  elseif(line MATCHES "^; ---(.*)---$")
    string(STRIP "${CMAKE_MATCH_1}" section)
    string(APPEND body "\n// ${section}\n")
  elseif(line MATCHES "^[A-Za-z]")
    message(FATAL_ERROR "layout.inc: cannot read the line: ${line}")
  endif()
endforeach()

set(text "// Generated from guard/boot/layout.inc by layout_header.cmake; do not edit.
#pragma once

namespace tsvr::boot_layout {
${body}
}  // namespace tsvr::boot_layout
")
# Rewrite only on change, so that the compile of its includers is not redone.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
