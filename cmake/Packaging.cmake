# What `cmake --install` puts where, and the Debian package `cpack -G DEB`
# makes of it.

include(GNUInstallDirs)

install(TARGETS cmdall RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/man/cmdall.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/completions/cmdall.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME cmdall)
install(FILES ${PROJECT_SOURCE_DIR}/completions/_cmdall
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES ${PROJECT_SOURCE_DIR}/completions/cmdall.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME cmdall)
set(CPACK_PACKAGE_VENDOR "the cmdall authors")
set(CPACK_PACKAGE_CONTACT "the cmdall authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "run a command for every file that matches a set of names")
# Wrapped by hand: CPack puts each line into the package's control file as
# it is, and an empty line becomes the paragraph break.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "cmdall runs one command line once for every file or directory that"
  "matches a set of target names, and puts pieces of each name into the"
  "command before it runs it: directory, base name, extension, the directory"
  "relative to where it started, size, modification time, extended-attribute"
  "names, the text each wildcard matched, a running counter and environment"
  "variables."
  ""
  "Targets are chosen with wildcards, through all subdirectories on request,"
  "and filtered by attributes, size, times, extended attributes and exclude"
  "names. Instead of running, it can write the expanded commands to a file"
  "or to standard output, which makes it a generator of scripts and file"
  "listings.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The dependencies are those dpkg-shlibdeps finds in the binary.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
