# Install rules and packages.
#
#   cmake --install <build> [--prefix DIR] [--strip]   Linux: bin/farm, share/man/man1/farm.1.gz,
#                                              share/doc/farm/ (README.md, the README's user
#                                              part; copyright; changelog.gz, changelog.Debian.gz)
#                                              Windows: farm.exe, README.txt, LICENSE.txt,
#                                              NOTICES.txt
#   cpack --config <build>/CPackConfig.cmake   Linux: farm_<version>-1_<arch>.deb;
#                                              Windows: farm-<version>-win32.zip or -win64.zip
#
# Only documents for the user are installed; the pages on building, testing and benchmarks stay
# in the source tree. The .deb's dependencies come from the program's shared libraries
# (dpkg-shlibdeps, Debian: dpkg-dev); its timestamps are the last commit's (CPackProject.cmake),
# so that two builds of one commit give the same bytes. The Windows program is linked statically,
# so its .zip carries the notices of what is linked in.
#
# Options: FARM_PACKAGE_MAINTAINER ("Name <address>"; default $DEBFULLNAME <$DEBEMAIL>, else
# the git identity of the source tree), FARM_PACKAGE_HOMEPAGE (default the https address of the
# git remote "origin", if it has one without a user name or password in it; empty leaves the
# field out), FARM_HARDENING (Hardening.cmake).
include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/Hardening.cmake)
find_package(Git QUIET)

set(FARM_DEBIAN_REVISION 1)
set(FARM_DEBIAN_VERSION ${PROJECT_VERSION}-${FARM_DEBIAN_REVISION})

# git config VALUE in the source tree, or "" (no git, no checkout, no such value).
function(farm_git_config name out)
  set(value "")
  if(GIT_EXECUTABLE)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} config --get ${name}
                    OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# The maintainer is whoever makes the package, found as Debian's own tools (dch) find them.
if(NOT DEFINED CACHE{FARM_PACKAGE_MAINTAINER})
  set(maintainer "")
  if(NOT "$ENV{DEBFULLNAME}" STREQUAL "" AND NOT "$ENV{DEBEMAIL}" STREQUAL "")
    set(maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
  else()
    farm_git_config(user.name name)
    farm_git_config(user.email email)
    if(NOT name STREQUAL "" AND NOT email STREQUAL "")
      set(maintainer "${name} <${email}>")
    endif()
  endif()
  set(FARM_PACKAGE_MAINTAINER "${maintainer}" CACHE STRING
      "Maintainer named in the packages: \"Name <address>\"")
endif()
# The Homepage by default is the remote's https address, but never one that carries a user name
# or a password: CI systems clone with a token in the address, and the package (and this build's
# cache) would hand it to everyone who installs it. Such an address is not shown either.
function(farm_has_credentials address out)
  set(found FALSE)
  if(address MATCHES "^[A-Za-z][A-Za-z0-9+.-]*://([^/?#]*)" AND CMAKE_MATCH_1 MATCHES "@")
    set(found TRUE)
  endif()
  set(${out} ${found} PARENT_SCOPE)
endfunction()
if(NOT DEFINED CACHE{FARM_PACKAGE_HOMEPAGE})
  farm_git_config(remote.origin.url homepage)
  farm_has_credentials("${homepage}" credentials)
  if(credentials)
    message(STATUS "farm: the git remote origin's address carries a user name or password, so "
                   "the .deb gets no Homepage from it; set FARM_PACKAGE_HOMEPAGE for one")
    set(homepage "")
  elseif(NOT homepage MATCHES "^https://")
    set(homepage "")
  endif()
  string(REGEX REPLACE "\\.git$" "" homepage "${homepage}")
  set(FARM_PACKAGE_HOMEPAGE "${homepage}" CACHE STRING
      "Homepage named in the .deb (empty: no Homepage field)")
endif()
farm_has_credentials("${FARM_PACKAGE_HOMEPAGE}" credentials)
if(credentials)
  message(FATAL_ERROR "FARM_PACKAGE_HOMEPAGE carries a user name or password, which the .deb "
                      "would show to everyone: give the address without them")
endif()

# LICENSE is the one text of the licence: the .deb's copyright and the .zip's LICENSE.txt are
# made from it.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE farm_license)
if(NOT farm_license MATCHES "Copyright \\(c\\) ([^\n]+)\n\n(.*)$")
  message(FATAL_ERROR "LICENSE: no line \"Copyright (c) ...\" followed by the licence text")
endif()
set(FARM_COPYRIGHT "${CMAKE_MATCH_1}")
set(farm_license_text "${CMAKE_MATCH_2}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE
                                                              ${PROJECT_SOURCE_DIR}/README.md)

set(farm_packaging ${CMAKE_CURRENT_LIST_DIR})
set(farm_staged ${PROJECT_BINARY_DIR}/packaging)

if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(FARM_WINDOWS_BUILD 64-bit)
    set(FARM_WINDOWS_FORMAT "PE32+, x86-64")
  else()
    set(FARM_WINDOWS_BUILD 32-bit)
    set(FARM_WINDOWS_FORMAT "PE32, Intel 80386")
  endif()
  set(FARM_WINDOWS_TITLE "farm ${PROJECT_VERSION} for Windows, ${FARM_WINDOWS_BUILD} build")
  string(LENGTH "${FARM_WINDOWS_TITLE}" title_length)
  string(REPEAT "=" ${title_length} FARM_WINDOWS_RULE)
  # The notices name the compiler as it names itself (its --version), and the Debian package it
  # comes from with that package's version where dpkg knows the compiler's file: Debian's
  # mingw-w64 compilers report "12-posix" where the package is 12.2.0.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} --version OUTPUT_VARIABLE farm_compiler
                  ERROR_QUIET RESULT_VARIABLE failed)
  string(REGEX REPLACE "\n.*" "" farm_compiler "${farm_compiler}")
  if(failed OR farm_compiler STREQUAL "")
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} --version failed: the notices name its version")
  endif()
  set(FARM_COMPILER_NAMED "${farm_compiler}")
  set(FARM_COMPILER_PACKAGE "(no Debian package that dpkg knows holds it)")
  find_program(FARM_DPKG_QUERY dpkg-query)
  mark_as_advanced(FARM_DPKG_QUERY)
  if(FARM_DPKG_QUERY)
    execute_process(COMMAND ${FARM_DPKG_QUERY} -S ${CMAKE_CXX_COMPILER}
                    OUTPUT_VARIABLE farm_compiler_package ERROR_QUIET RESULT_VARIABLE failed)
    if(NOT failed AND farm_compiler_package MATCHES "^([^:, \n]+):")
      set(farm_compiler_package ${CMAKE_MATCH_1})
      execute_process(COMMAND ${FARM_DPKG_QUERY} -W -f=\${Version} ${farm_compiler_package}
                      OUTPUT_VARIABLE farm_compiler_package_version ERROR_QUIET
                      RESULT_VARIABLE failed)
      if(NOT failed AND NOT farm_compiler_package_version STREQUAL "")
        set(FARM_COMPILER_PACKAGE
            "(Debian package ${farm_compiler_package}, version ${farm_compiler_package_version})")
      endif()
    endif()
  endif()
  # Windows text files: CR LF line breaks.
  configure_file(${farm_packaging}/README-windows.txt ${farm_staged}/README.txt @ONLY
                 NEWLINE_STYLE CRLF)
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${farm_staged}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(${farm_packaging}/NOTICES-windows.txt ${farm_staged}/NOTICES.txt @ONLY
                 NEWLINE_STYLE CRLF)
  # The link map says which of the compiler's libraries went into farm.exe; tools/test package
  # checks that NOTICES.txt names exactly those.
  target_link_options(farm PRIVATE "LINKER:-Map=${PROJECT_BINARY_DIR}/farm.map")
  # The strip of `cmake --install --strip` and of cpack writes the time of stripping into the
  # exe's header, unless SOURCE_DATE_EPOCH gives it another: 0, as the link left it, for the
  # strip alone. The zip's entries then take the commit's time from it again (CPackProject.cmake).
  install(CODE "set(farm_epoch \"\$ENV{SOURCE_DATE_EPOCH}\")\nset(ENV{SOURCE_DATE_EPOCH} 0)")
  install(TARGETS farm RUNTIME DESTINATION .)
  install(CODE "set(ENV{SOURCE_DATE_EPOCH} \"\${farm_epoch}\")")
  install(FILES ${farm_staged}/README.txt ${farm_staged}/LICENSE.txt ${farm_staged}/NOTICES.txt
          DESTINATION .)
else()
  find_program(FARM_GZIP gzip)
  if(NOT FARM_GZIP)
    message(FATAL_ERROR "gzip not found (Debian: gzip): it compresses the manual page and the "
                        "changelogs")
  endif()

  install(TARGETS farm RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # A stripped install (cpack, cmake --install --strip) also drops what strip alone leaves: the
  # compiler's .comment and the .note section, as Debian's dh_strip does.
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/farm\"
                      COMMAND_ERROR_IS_FATAL ANY)
    endif()")

  # The manual page must name the version it documents.
  file(STRINGS ${farm_packaging}/farm.1 farm_th REGEX "^\\.TH ")
  if(NOT farm_th MATCHES "\"farm ${PROJECT_VERSION}\"")
    message(FATAL_ERROR "packaging/farm.1: its .TH line names another version than "
                        "${PROJECT_VERSION}: ${farm_th}")
  endif()

  # The README's user part: its text up to the marker that ends it.
  file(READ ${PROJECT_SOURCE_DIR}/README.md farm_readme)
  string(FIND "${farm_readme}" "<!-- end of the user part" farm_user_end)
  if(farm_user_end LESS 0)
    message(FATAL_ERROR "README.md: no line \"<!-- end of the user part ...\" marks where its "
                        "user part ends")
  endif()
  string(SUBSTRING "${farm_readme}" 0 ${farm_user_end} farm_user_readme)
  string(STRIP "${farm_user_readme}" farm_user_readme)
  # Written through a copy that changes only when the text does, so that an unrelated edit of the
  # README rebuilds nothing.
  file(WRITE ${farm_staged}/README.md.new "${farm_user_readme}\n")
  configure_file(${farm_staged}/README.md.new ${farm_staged}/README.md COPYONLY)

  # The copyright in the machine-readable format: the licence text as one field, each line
  # indented by a space and an empty line written " .".
  string(STRIP "${farm_license_text}" farm_license_text)
  string(REGEX REPLACE "\n" "\n " FARM_LICENSE_PARAGRAPH " ${farm_license_text}")
  string(REGEX REPLACE "\n \n" "\n .\n" FARM_LICENSE_PARAGRAPH "${FARM_LICENSE_PARAGRAPH}")
  configure_file(${farm_packaging}/copyright.in ${farm_staged}/copyright @ONLY)
  configure_file(${farm_packaging}/changelog.Debian.in ${farm_staged}/changelog.Debian @ONLY)
  configure_file(${farm_packaging}/changelog ${farm_staged}/changelog COPYONLY)
  configure_file(${farm_packaging}/farm.1 ${farm_staged}/farm.1 COPYONLY)

  # Compressed as Debian wants them (Policy 12.1, 12.3, 12.7): gzip -9n, no name, no timestamp,
  # so that the bytes depend on the text alone. The README's user part stays plain while it is
  # small (4 kB and under, as dh_compress has it).
  set(farm_compressed farm.1 changelog changelog.Debian)
  string(LENGTH "${farm_user_readme}" farm_user_readme_size)
  if(farm_user_readme_size GREATER 4096)
    list(APPEND farm_compressed README.md)
    set(farm_readme_installed ${farm_staged}/README.md.gz)
  else()
    set(farm_readme_installed ${farm_staged}/README.md)
  endif()
  set(farm_gz_files "")
  foreach(name IN LISTS farm_compressed)
    add_custom_command(OUTPUT ${farm_staged}/${name}.gz
                       COMMAND ${FARM_GZIP} -9nkf ${name}
                       DEPENDS ${farm_staged}/${name}
                       WORKING_DIRECTORY ${farm_staged}
                       COMMENT "Compressing ${name}" VERBATIM)
    list(APPEND farm_gz_files ${farm_staged}/${name}.gz)
  endforeach()
  add_custom_target(farm_documents ALL DEPENDS ${farm_gz_files})

  install(FILES ${farm_staged}/farm.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${farm_readme_installed} ${farm_staged}/copyright ${farm_staged}/changelog.gz
                ${farm_staged}/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES ${farm_packaging}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
          RENAME farm)
endif()

set(CPACK_PACKAGE_NAME farm)
set(CPACK_PACKAGE_VENDOR "The farm authors")
set(CPACK_PACKAGE_CONTACT "${FARM_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# Lines of at most 80 characters, as a Debian description wants them.
# The first sentence says what the program is for.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "farm is a console demonstration of farming one job out to worker threads: it\n"
       "lets you watch a farmer hand out the work and the workers report back.\n"
       "It asks for three counts - values, workers and a level of CPU-time wasting -\n"
       "then a farmer hands the values out in chunks to worker threads that sum them\n"
       "while burning processor time. The console shows each chunk handed out and each\n"
       "sum reported as it happens, then the total.")

set(CPACK_STRIP_FILES ON)
# The packager's umask must not reach the .deb: its folders are 0755 and its members 0644
# whatever it is (PackageModes.cmake); files get 0644 and the program 0755 from the install rules.
set(CPACK_PRE_BUILD_SCRIPTS ${farm_packaging}/PackageModes.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${farm_packaging}/PackageModes.cmake)
set(CPACK_SOURCE_GENERATOR "")
# Read by cpack itself, when it runs: the timestamps, and a maintainer check.
set(CPACK_PROJECT_CONFIG_FILE ${farm_packaging}/CPackProject.cmake)
set(CPACK_FARM_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_FARM_GIT "${GIT_EXECUTABLE}")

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
  set(CPACK_DEBIAN_PACKAGE_RELEASE ${FARM_DEBIAN_REVISION})
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${FARM_PACKAGE_MAINTAINER}")
  if(NOT FARM_PACKAGE_HOMEPAGE STREQUAL "")
    set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${FARM_PACKAGE_HOMEPAGE}")
  endif()
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
