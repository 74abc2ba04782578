# Install rules and packages.
#
#   cmake --install <build> [--prefix DIR]   the program in bin/, the documentation in
#                                            share/doc/farm/ (Windows: farm.exe and README.txt)
#   cpack --config <build>/CPackConfig.cmake  Linux: a .deb; Windows: a .zip
#
# The .deb's dependencies come from the program's shared libraries (dpkg-shlibdeps, Debian:
# dpkg-dev). The Windows program is linked statically, so the .zip holds it and its README only.
include(GNUInstallDirs)

set(FARM_PACKAGE_MAINTAINER "The farm developers <farm@example.org>" CACHE STRING
    "Maintainer named in the packages")

if(WIN32)
  install(TARGETS farm RUNTIME DESTINATION .)
  # A Windows text file: CR LF line breaks.
  configure_file(${CMAKE_CURRENT_LIST_DIR}/README-windows.txt ${PROJECT_BINARY_DIR}/README.txt
                 @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/README.txt DESTINATION .)
else()
  install(TARGETS farm RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  file(GLOB farm_docs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md
                                        ${PROJECT_SOURCE_DIR}/docs/*.svg)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${farm_docs} DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_PACKAGE_NAME farm)
set(CPACK_PACKAGE_VENDOR "The farm developers")
set(CPACK_PACKAGE_CONTACT "${FARM_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# Lines of at most 80 characters, as a Debian description wants them.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "farm asks for three counts - values, workers and a level of CPU-time wasting -\n"
       "then a farmer hands the values out in chunks to worker threads that sum them\n"
       "while burning processor time. The console shows each chunk handed out and each\n"
       "sum reported as it happens, then the total.")

set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_SYSTEM_NAME win64)
  else()
    set(CPACK_SYSTEM_NAME win32)
  endif()
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${FARM_PACKAGE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
