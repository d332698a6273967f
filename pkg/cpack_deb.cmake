# Read by cpack as it packs (CPACK_PROJECT_CONFIG_FILE). dpkg-shlibdeps
# takes the package's architecture from dpkg-architecture, which is this
# machine's unless DEB_HOST_ARCH says otherwise: for a cross build's package
# it then reads the program with the target's objdump and looks for its
# libraries in the target's multiarch folders.
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
  set(ENV{DEB_HOST_ARCH} ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE})
  # Without the target's C library dpkg-shlibdeps fails with no word of
  # what is missing: say it here.
  execute_process(
    COMMAND dpkg-query -W -f=\${db:Status-Status} libc6:${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}
    OUTPUT_VARIABLE target_libc_status ERROR_QUIET)
  if(NOT target_libc_status STREQUAL "installed" AND NOT CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS)
    message(FATAL_ERROR
      "the package for ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE} needs that architecture's C library for its "
      "dependencies: dpkg --add-architecture ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}, apt-get update, "
      "apt-get install libc6-dev:${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}; or configure with "
      "-DREADMEZK_DEB_TARGET_LIBC=DIR, its libc6 package unpacked there by dpkg-deb -R")
  endif()
endif()
