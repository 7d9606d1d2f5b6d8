# SPDX-License-Identifier: MIT
# The Depends entries of libraries loaded with dlopen, which dpkg-shlibdeps cannot see:
# for each soname (libfoo.so.N), the package that ships it, with the version bound of
# that package's shlibs file, as dpkg-shlibdeps writes it for a linked library.

# tsvr_dlopen_depends(SONAMES OUT): OUT receives the entries joined with ", ".
function(tsvr_dlopen_depends sonames out)
  set(entries "")
  foreach(soname IN LISTS sonames)
    if(NOT soname MATCHES "^(.+)\\.so\\.([0-9.]+)$")
      message(FATAL_ERROR "not a soname (libfoo.so.N): ${soname}")
    endif()
    # A shlibs line reads "libfoo N package (>= version)".
    set(shlibs_key "${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ")
    execute_process(COMMAND dpkg-query -S "*/${soname}" OUTPUT_VARIABLE owners
                    RESULT_VARIABLE failed ERROR_QUIET)
    if(failed OR NOT owners MATCHES "^([^:, ]+)")
      message(FATAL_ERROR "no installed Debian package ships ${soname}")
    endif()
    set(entry ${CMAKE_MATCH_1})
    execute_process(COMMAND dpkg-query --control-path ${entry} shlibs OUTPUT_VARIABLE shlibs_file
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(shlibs_file AND EXISTS "${shlibs_file}")
      file(STRINGS "${shlibs_file}" lines)
      foreach(line IN LISTS lines)
        string(FIND "${line}" "${shlibs_key}" at)
        if(at EQUAL 0)
          string(LENGTH "${shlibs_key}" skip)
          string(SUBSTRING "${line}" ${skip} -1 entry)
          break()
        endif()
      endforeach()
    endif()
    list(APPEND entries "${entry}")
  endforeach()
  list(JOIN entries ", " joined)
  set(${out} "${joined}" PARENT_SCOPE)
endfunction()
