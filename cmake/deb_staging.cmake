# SPDX-License-Identifier: MIT
# Run by cpack between the install into its staging tree and the making of the .deb:
# the programs stripped as Debian strips them, the manual pages and the changelog
# compressed as Debian wants them (gzip -9n, which stores no name and no time), the
# copyright file and lintian's overrides. Permissions are set here, not taken from the
# umask of whoever checked the tree out or packs it (make package packs under umask 022,
# which gives the .deb's own members theirs).
set(root "${CPACK_TEMPORARY_DIRECTORY}")
set(readable OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(searchable OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(doc "${root}${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_TSVR_DOCDIR}")
set(share "${root}${CPACK_PACKAGING_INSTALL_PREFIX}/share")

# Every ELF file, whatever folder its install rule gave it. .comment (the compiler's
# version) and .note go too, as dh_strip takes them; the build ID stays.
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${root}/*")
foreach(file IN LISTS staged)
  if(IS_SYMLINK "${file}")
    continue()
  endif()
  file(READ "${file}" magic LIMIT 4 HEX)
  if(magic STREQUAL "7f454c46")
    execute_process(COMMAND "${CPACK_TSVR_STRIP}" --remove-section=.comment --remove-section=.note "${file}"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()

file(GLOB_RECURSE staged_pages "${root}/*.[1-9]")
if(NOT staged_pages)
  message(FATAL_ERROR "no manual pages in the staging tree ${root}")
endif()
foreach(page IN LISTS staged_pages)
  execute_process(COMMAND gzip -9nf "${page}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()

# The licence text is in the copyright file already.
file(REMOVE "${doc}/LICENSE")
file(COPY "${CPACK_TSVR_SOURCE_DIR}/docs/debian/copyright" "${CPACK_TSVR_CHANGELOG}"
     DESTINATION "${doc}" FILE_PERMISSIONS ${readable})
execute_process(COMMAND gzip -9nf "${doc}/changelog" COMMAND_ERROR_IS_FATAL ANY)
file(MAKE_DIRECTORY "${share}/lintian/overrides")
file(COPY_FILE "${CPACK_TSVR_SOURCE_DIR}/docs/debian/lintian-overrides" "${share}/lintian/overrides/tessivar")
file(CHMOD "${share}/lintian/overrides/tessivar" PERMISSIONS ${readable})

# mkdir takes the umask; every folder of the package is 0755.
file(GLOB_RECURSE folders LIST_DIRECTORIES true "${root}/*")
foreach(folder IN LISTS folders)
  if(IS_DIRECTORY "${folder}" AND NOT IS_SYMLINK "${folder}")
    file(CHMOD "${folder}" PERMISSIONS ${searchable})
  endif()
endforeach()
