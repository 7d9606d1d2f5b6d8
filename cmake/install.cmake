# SPDX-License-Identifier: MIT
# What `cmake --install` puts where, and the Debian package made from the same rules.
install(TARGETS tsvr tsvr-scan RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES docs/tsvr.1 docs/tsvr-scan.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
# What the README links to (the schema of the --json records, the description of their
# fields, the picture of the page), under docs/ beside it as in the source tree, so that
# its links resolve where it is installed.
foreach(doc tsvr-scan.schema.json tsvr-scan-fields.md tsvr-scan-html.png)
  if(EXISTS ${CMAKE_SOURCE_DIR}/docs/${doc})
    install(FILES docs/${doc} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
  endif()
endforeach()
install(FILES tools/completion/tsvr tools/completion/tsvr-scan
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)

# The Debian package: cpack -G DEB in the build tree, or make package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessivar)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(TSVR_PACKAGE_CONTACT "Tessivar developers <tessivar@example.org>"
    CACHE STRING "Maintainer of the Debian package (name <address>)")
set(CPACK_PACKAGE_CONTACT ${TSVR_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "diskette boot-sector virus scanner and disinfector")
# The extended description of the package; cpack indents it and marks the blank line.
set(CPACK_PACKAGE_DESCRIPTION
    "tsvr reads the boot sector of a PC diskette or of a diskette image, recognises
known boot-sector viruses by their signatures and unknown ones by heuristics,
finds the original boot sector a virus moved away and writes it back, repairs
damaged boot sectors, and installs on request a boot guard that checks the PC
for a boot virus every time it starts from that diskette.

tsvr-scan is its read-only triage of whole collections of diskette images,
with line, JSON and CSV reports and disinfected copies on request.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends: what dpkg-shlibdeps finds the two programs linked with, nothing else.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Debian's own documentation files and compressed manual pages, in the staging tree.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/deb_staging.cmake)
set(CPACK_TSVR_SOURCE_DIR ${CMAKE_SOURCE_DIR})
set(CPACK_TSVR_DOCDIR ${CMAKE_INSTALL_DOCDIR})
set(CPACK_TSVR_MANDIR ${CMAKE_INSTALL_MANDIR})
include(CPack)
