# The documents that `cmake --install` puts beside the programs, and the packages that CPack makes
# from that install:
#
#   cpack -G DEB    (Linux, from a Release build)   kova_<version>_amd64.deb
#   cpack -G ZIP    (the mingw-w64 build)           kova-<version>-win64.zip
#
# The man pages are installed by man/CMakeLists.txt, the programs by apps/*/CMakeLists.txt.

if(WIN32)
  # Named so that a double click opens them.
  install(FILES README.md DESTINATION ${KOVA_INSTALL_DOCDIR})
  install(FILES LICENSE DESTINATION ${KOVA_INSTALL_DOCDIR} RENAME LICENSE.txt)
else()
  install(FILES README.md LICENSE DESTINATION ${KOVA_INSTALL_DOCDIR})
endif()
# The sample object file, for a first try of both programs on the built-in emulator.
install(FILES samples/demo.obj DESTINATION ${KOVA_INSTALL_DOCDIR}/examples)

set(KOVA_PACKAGE_MAINTAINER "The kova and ravlin developers <kova-dev@example.org>"
    CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_PACKAGE_NAME kova)
set(CPACK_PACKAGE_VENDOR "The kova and ravlin developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "EPROM emulator loader and Intel object file converter")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "kova sends a flat binary image over a serial line to an EPROM emulator\n"
  "(2716 up to 27010, COM1 to COM4 at 115,200 baud) under a text status box\n"
  "with a progress bar, and sends single target commands: reset pulse, hold\n"
  "reset, release reset, clear the emulator memory. ravlin turns an absolute\n"
  "Intel 8-bit object file (8080/8085 locator or 8051 linker output) into\n"
  "that image. A port can lead to a serial device, an RFC 2217 server or a\n"
  "built-in software emulator.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB)
endif()

# Debian: kova_<version>_<arch>.deb, laid out as Debian lays out a package (see the script).
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KOVA_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# kova links the system's C library (ravlin is static): dpkg-shlibdeps (dpkg-dev) finds the
# version that the package depends on.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian_layout.cmake)
set(CPACK_KOVA_LICENSE_FILE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_KOVA_CHANGELOG_FILE ${PROJECT_SOURCE_DIR}/CHANGELOG.md)

include(CPack)
