# SPDX-License-Identifier: MIT
# Run by cpack between the install into its staging tree and the making of the .deb:
# the manual pages and the changelog compressed as Debian wants them (gzip -9n, so
# the package is the same from one build to the next), and the copyright file.
file(GLOB_RECURSE staged_pages "${CPACK_TEMPORARY_DIRECTORY}/*.1")
if(NOT staged_pages)
  message(FATAL_ERROR "no manual pages in the staging tree ${CPACK_TEMPORARY_DIRECTORY}")
endif()
foreach(page IN LISTS staged_pages)
  execute_process(COMMAND gzip -9nf "${page}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
set(doc "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_TSVR_DOCDIR}")
# The licence text is in the copyright file already.
file(REMOVE "${doc}/LICENSE")
file(COPY "${CPACK_TSVR_SOURCE_DIR}/docs/debian/copyright" DESTINATION "${doc}")
configure_file("${CPACK_TSVR_SOURCE_DIR}/docs/debian/changelog" "${doc}/changelog" @ONLY)
execute_process(COMMAND gzip -9nf "${doc}/changelog" COMMAND_ERROR_IS_FATAL ANY)
