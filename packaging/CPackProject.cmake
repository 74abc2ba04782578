# Read by cpack when it makes a package (CPACK_PROJECT_CONFIG_FILE), with the variables of
# CPackConfig.cmake set.

# Two packages of one commit must be the same bytes: the timestamps in the .deb and in the .zips
# are the last commit's unless SOURCE_DATE_EPOCH is set already, as Debian's own tools set it.
# (A .zip's entries carry the time twice: in UTC, and in the old DOS field, which is the
# packager's local time, as zip tools write it.)
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(epoch "")
  if(CPACK_FARM_GIT)
    execute_process(COMMAND "${CPACK_FARM_GIT}" -C "${CPACK_FARM_SOURCE_DIR}" log -1 --format=%ct
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(epoch MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
  else()
    message(STATUS "farm: no git history in ${CPACK_FARM_SOURCE_DIR}, so the package's "
                   "timestamps are the time of this build; set SOURCE_DATE_EPOCH to fix them")
  endif()
endif()

# A .deb names who answers for it; there is no placeholder to fall back on.
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_DEBIAN_PACKAGE_MAINTAINER MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$")
  message(FATAL_ERROR "farm: the maintainer \"${CPACK_DEBIAN_PACKAGE_MAINTAINER}\" is not "
                      "\"Name <address>\": configure with -DFARM_PACKAGE_MAINTAINER=\"Name <address>\", "
                      "or set DEBFULLNAME and DEBEMAIL, or git's user.name and user.email")
endif()
