# SPDX-License-Identifier: MIT
# make install and make uninstall. Installing runs the build tree's install rules
# (cmake/install.cmake) under PREFIX, and DESTDIR when set, after noting in the build
# tree every file the rules put and every folder the install has to make. Uninstalling
# removes those files, then those folders where they are empty: a folder that was there
# before, or that holds something else now, stays.
#
#   cmake -DACTION=install|uninstall -DBUILD=BUILD_DIR -DPREFIX=DIR -P cmake/install_tree.cmake
#
# The record is BUILD_DIR/install-record-HASH.txt, one for each place installed to:
# "file PATH" and "folder PATH" lines, relative to DESTDIR and PREFIX. Without a record
# (the build tree is not the one that installed), uninstalling removes the files the
# rules would put and the folders named for the project.
cmake_minimum_required(VERSION 3.25)
foreach(var ACTION BUILD PREFIX)
  if("${${var}}" STREQUAL "")
    message(FATAL_ERROR "usage: cmake -DACTION=install|uninstall -DBUILD=DIR -DPREFIX=DIR -P ${CMAKE_CURRENT_LIST_FILE}")
  endif()
endforeach()
get_filename_component(BUILD "${BUILD}" ABSOLUTE)
get_filename_component(PREFIX "${PREFIX}" ABSOLUTE)
set(root "$ENV{DESTDIR}${PREFIX}")
string(SHA1 key "${root}")
string(SUBSTRING "${key}" 0 16 key)
set(record "${BUILD}/install-record-${key}.txt")
set(project tessivar)

# The files and folders the install rules make, relative to the prefix: the rules run
# into an empty folder of our own.
function(staged_paths files_out folders_out)
  execute_process(COMMAND mktemp -d OUTPUT_VARIABLE stage OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DESTDIR
                          ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${stage}"
                  OUTPUT_QUIET RESULT_VARIABLE failed)
  file(GLOB_RECURSE paths LIST_DIRECTORIES true RELATIVE "${stage}" "${stage}/*")
  set(files "")
  set(folders "")
  foreach(path IN LISTS paths)
    if(IS_DIRECTORY "${stage}/${path}" AND NOT IS_SYMLINK "${stage}/${path}")
      list(APPEND folders "${path}")
    else()
      list(APPEND files "${path}")
    endif()
  endforeach()
  file(REMOVE_RECURSE "${stage}")
  if(failed)
    message(FATAL_ERROR "the install rules of ${BUILD} failed (make first)")
  endif()
  set(${files_out} ${files} PARENT_SCOPE)
  set(${folders_out} ${folders} PARENT_SCOPE)
endfunction()

# The record's lines of one kind ("file" or "folder").
function(recorded kind out)
  set(paths "")
  if(EXISTS "${record}")
    file(STRINGS "${record}" lines REGEX "^${kind} ")
    list(TRANSFORM lines REPLACE "^${kind} " "")
    set(paths ${lines})
  endif()
  set(${out} ${paths} PARENT_SCOPE)
endfunction()

function(install_tree)
  staged_paths(files folders)
  set(missing "")
  if(NOT IS_DIRECTORY "${root}")
    list(APPEND missing ".")
  endif()
  foreach(folder IN LISTS folders)
    if(NOT IS_DIRECTORY "${root}/${folder}")
      list(APPEND missing "${folder}")
    endif()
  endforeach()
  # Noted before the install, so that a half-done one can be undone too; a second
  # install to the same place adds to what the first noted.
  recorded(file old_files)
  recorded(folder made)
  list(APPEND files ${old_files})
  list(APPEND made ${missing})
  list(REMOVE_DUPLICATES files)
  list(REMOVE_DUPLICATES made)
  list(TRANSFORM files PREPEND "file ")
  list(TRANSFORM made PREPEND "folder ")
  list(JOIN files "\n" file_lines)
  list(JOIN made "\n" folder_lines)
  file(WRITE "${record}" "# what make install put under ${root}\n${file_lines}\n${folder_lines}\n")
  # The folders are made here, 0755: the install's own mkdir would take the umask, and a
  # program under a 0700 folder is one that only its installer can run.
  foreach(folder IN LISTS missing)
    file(MAKE_DIRECTORY "${root}/${folder}")
    file(CHMOD "${root}/${folder}" PERMISSIONS
         OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endforeach()
  execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${PREFIX}" COMMAND_ERROR_IS_FATAL ANY)
endfunction()

function(uninstall_tree)
  recorded(file files)
  recorded(folder folders)
  if(NOT EXISTS "${record}")
    message(STATUS "No record of an install under ${root} in ${BUILD}: removing what the install rules put there")
    staged_paths(files all_folders)
    set(folders "")
    foreach(folder IN LISTS all_folders)
      get_filename_component(name "${folder}" NAME)
      if(name STREQUAL project)
        list(APPEND folders "${folder}")
      endif()
    endforeach()
  endif()
  foreach(file IN LISTS files)
    if(EXISTS "${root}/${file}" OR IS_SYMLINK "${root}/${file}")
      message(STATUS "Removing: ${root}/${file}")
      file(REMOVE "${root}/${file}")
    endif()
  endforeach()
  # The deepest first, so that a folder emptied of its folders goes as well.
  list(SORT folders)
  list(REVERSE folders)
  foreach(folder IN LISTS folders)
    if(folder STREQUAL ".")
      set(path "${root}")
    else()
      set(path "${root}/${folder}")
    endif()
    if(IS_DIRECTORY "${path}" AND NOT IS_SYMLINK "${path}")
      execute_process(COMMAND rmdir "${path}" RESULT_VARIABLE kept ERROR_QUIET)
      if(kept)
        message(STATUS "Keeping: ${path} (not empty)")
      else()
        message(STATUS "Removing: ${path}/")
      endif()
    endif()
  endforeach()
  file(REMOVE "${record}")
endfunction()

if(ACTION STREQUAL "install")
  install_tree()
elseif(ACTION STREQUAL "uninstall")
  uninstall_tree()
else()
  message(FATAL_ERROR "ACTION is install or uninstall, not ${ACTION}")
endif()
