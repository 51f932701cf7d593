# The documentation that is installed with the programs, and the Debian
# package that `cpack -G DEB` makes from the installed tree.

install(FILES README.md packaging/copyright DESTINATION "${CMAKE_INSTALL_DOCDIR}")
install(DIRECTORY docs/ DESTINATION "${CMAKE_INSTALL_DOCDIR}/docs" FILES_MATCHING PATTERN "*.md")
# The package holds the example compressed whatever its size
# (examples/TIC.CFG.gz, the name README.Debian's setup steps unpack).
install(FILES examples/TIC.CFG DESTINATION "${CMAKE_INSTALL_DOCDIR}/examples")

# The package's change log (a native package's: changelog.gz).
set(debian_changelog "${CMAKE_BINARY_DIR}/packaging/changelog")
add_custom_command(
  OUTPUT "${debian_changelog}.gz"
  COMMAND ${CMAKE_COMMAND} -E copy "${CMAKE_SOURCE_DIR}/packaging/changelog" "${debian_changelog}"
  COMMAND ${GZIP_EXECUTABLE} -9nf "${debian_changelog}"
  DEPENDS "${CMAKE_SOURCE_DIR}/packaging/changelog"
  VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS "${debian_changelog}.gz")
install(FILES "${debian_changelog}.gz" DESTINATION "${CMAKE_INSTALL_DOCDIR}")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME moxt)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "MOXT maintainers <maintainers@users.noreply.c-seed-7e2a9f1f.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "file-echo processor for FidoNet technology networks")
# The extended description: lines of at most 79 characters.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "MOXT runs on a FidoNet-technology node beside a mailer such as binkd and a\n"
  "mail tosser such as crashmail. It consists of two console programs that\n"
  "share one configuration file, TIC.CFG:\n"
  " - moxtp, the processor, run after each mail exchange: it releases held\n"
  "   files that are due, checks every received TIC or FLE control file,\n"
  "   moves the file into its area, lists it, and forwards it with a fresh\n"
  "   control file to every linked system that has not seen it, through FLO\n"
  "   files or netmail file attaches;\n"
  " - ovadop, the announcer, which puts one local file into an area as if it\n"
  "   had been received.\n"
  "The programs keep no database: their state lives in plain files.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies come from the programs themselves, through dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "binkd, crashmail")
set(CPACK_STRIP_FILES ON)
# The package's own documents: README.Debian added, the large ones compressed.
set(CPACK_MOXT_README_DEBIAN "${CMAKE_SOURCE_DIR}/packaging/README.Debian")
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_SOURCE_DIR}/packaging/strip-notes.cmake"
                            "${CMAKE_SOURCE_DIR}/packaging/debian-docs.cmake")
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
