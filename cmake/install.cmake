# SPDX-License-Identifier: MIT
# What `cmake --install` puts where. `make install`, `make uninstall`
# (cmake/install_tree.cmake) and the Debian package all follow these rules, so a new
# installed file is one install() line here, for instance a helper program beside the
# two:  install(TARGETS NAME RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/tessivar)
#
# Folders get 0755 whatever the umask of the one who installs or packages.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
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

# Shared libraries the programs load with dlopen, by soname (libfoo.so.N), one a line.
# dpkg-shlibdeps sees only what the programs link, so the package's Depends names the
# package of each of these too (cmake/deb_depends.cmake).
set(TSVR_DLOPENED_LIBRARIES
  libarchive.so.13  # archives and compressed images, loaded at the first one met
  libz.so.1         # the gzip check libarchive leaves out
  liblzma.so.5      # xz, decoded with a memory limit
  ${TSVR_YARA_SONAME}  # --rules (triage/rules/yara_library.cpp)
)

# The Debian package: cpack -G DEB in the build tree, or make package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessivar)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Stripped in the staging tree as Debian strips (cmake/deb_staging.cmake).
set(CPACK_STRIP_FILES OFF)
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
# Depends: what dpkg-shlibdeps finds the programs linked with, and the packages of the
# libraries they load with dlopen; nothing else.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(${CMAKE_CURRENT_LIST_DIR}/deb_depends.cmake)
tsvr_dlopen_depends("${TSVR_DLOPENED_LIBRARIES}" CPACK_DEBIAN_PACKAGE_DEPENDS)

# The changelog, whose latest entry dates the package: every time inside the .deb is
# that date, so that two packages of the same tree are the same bytes.
configure_file(${CMAKE_SOURCE_DIR}/docs/debian/changelog ${CMAKE_BINARY_DIR}/debian/changelog @ONLY)
find_program(TSVR_DPKG_PARSECHANGELOG dpkg-parsechangelog)
if(TSVR_DPKG_PARSECHANGELOG)
  execute_process(COMMAND ${TSVR_DPKG_PARSECHANGELOG} -l ${CMAKE_BINARY_DIR}/debian/changelog -S Timestamp
                  OUTPUT_VARIABLE CPACK_TSVR_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
else()
  message(WARNING "dpkg-parsechangelog (dpkg-dev) is missing: the package will carry the time it was made")
endif()
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack_project.cmake)

# Debian's own documentation files, the lintian overrides, compressed manual pages and
# stripped programs, in the staging tree.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb_staging.cmake)
set(CPACK_TSVR_SOURCE_DIR ${CMAKE_SOURCE_DIR})
set(CPACK_TSVR_CHANGELOG ${CMAKE_BINARY_DIR}/debian/changelog)
set(CPACK_TSVR_DOCDIR ${CMAKE_INSTALL_DOCDIR})
set(CPACK_TSVR_STRIP ${CMAKE_STRIP})
include(CPack)
