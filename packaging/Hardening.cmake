# FARM_HARDENING: the hardening flags of a Debian release package, as dpkg-buildflags gives them
# with DEB_BUILD_MAINT_OPTIONS=hardening=+all on Debian 12 (PIE is GCC's default there already):
# a stack protector, format checks, a read-only GOT bound at start-up (relro, bindnow), and
# _FORTIFY_SOURCE=2, which finds none of the program's libc calls to replace with a checked one
# (lintian: hardening-no-fortify-functions). The package preset turns it on; what it costs is in
# docs/PERFORMANCE.md.
# They are ELF flags: the Windows builds, linked statically, would need libssp for the first two.
option(FARM_HARDENING "Build with the hardening flags of a Debian release package" OFF)
if(FARM_HARDENING)
  if(WIN32)
    message(FATAL_ERROR "FARM_HARDENING is for the Linux build; the Windows builds leave it OFF")
  endif()
  target_compile_options(farm_options INTERFACE -fstack-protector-strong -Wformat
                                                -Werror=format-security)
  # glibc fortifies only optimised code and warns otherwise, which -Werror would make fatal.
  target_compile_definitions(farm_options INTERFACE $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
  target_link_options(farm_options INTERFACE LINKER:-z,relro LINKER:-z,now)
endif()
