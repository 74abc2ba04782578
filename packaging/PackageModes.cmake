# Run by cpack, so that a package's bytes do not depend on the packager's umask.
#
#   Before a package is made (CPACK_PRE_BUILD_SCRIPTS): every folder of the staged files gets
#   0755, in the .deb and the .zips alike. cpack and the install rules make the folders under the
#   umask (0700 under umask 077); CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS does not help, the
#   umask masks it too. The files have their modes from the install rules already (0644, the
#   program 0755).
#
#   After the .deb is made (CPACK_POST_BUILD_SCRIPTS, with CPACK_PACKAGE_FILES set): cpack gives
#   its three ar members (debian-binary, control.tar.gz, data.tar.gz) the modes of the files it
#   wrote them from, so each member's mode field is set to 100644 in place, as dpkg-deb writes it.
#   The field is 8 ASCII characters at byte 40 of the member's 60-byte header; the member's data
#   follows, padded to an even length.
if(NOT DEFINED CPACK_PACKAGE_FILES)
  file(CHMOD_RECURSE "${CPACK_TEMPORARY_DIRECTORY}"
       DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                             WORLD_READ WORLD_EXECUTE)
  return()
endif()
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
find_program(FARM_DD dd)
if(NOT FARM_DD)
  message(FATAL_ERROR "farm: dd not found (Debian: coreutils): it sets the .deb's member modes")
endif()
set(mode_file "${CPACK_TOPLEVEL_DIRECTORY}/farm-ar-mode")
file(WRITE "${mode_file}" "100644  ")

foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  file(SIZE "${deb}" size)
  file(READ "${deb}" magic LIMIT 8)
  if(NOT magic STREQUAL "!<arch>\n")
    message(FATAL_ERROR "farm: ${deb} is no ar archive")
  endif()
  set(at 8)
  while(at LESS size)
    file(READ "${deb}" header OFFSET ${at} LIMIT 60)
    string(SUBSTRING "${header}" 48 10 member_size)
    string(STRIP "${member_size}" member_size)
    string(SUBSTRING "${header}" 58 2 header_end)
    if(NOT member_size MATCHES "^[0-9]+$" OR NOT header_end STREQUAL "`\n")
      message(FATAL_ERROR "farm: ${deb}: no ar member header at byte ${at}")
    endif()
    math(EXPR mode_at "${at} + 40")
    execute_process(COMMAND "${FARM_DD}" "of=${deb}" bs=1 seek=${mode_at} conv=notrunc
                    INPUT_FILE "${mode_file}" OUTPUT_QUIET ERROR_QUIET RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "farm: cannot set the mode of the ar member at byte ${at} of ${deb}")
    endif()
    math(EXPR at "${at} + 60 + ${member_size} + ${member_size} % 2")
  endwhile()
endforeach()
file(REMOVE "${mode_file}")
