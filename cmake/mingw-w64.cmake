# Cross-builds readme.exe for 64-bit Windows with MinGW-w64 (Debian package
# g++-mingw-w64-x86-64-posix); the tests run it under Wine. With
# READMEZK_WINDOWS_PROCESSOR set to i686 (cmake/mingw-w64-i686.cmake), for
# 32-bit Windows (g++-mingw-w64-i686-posix), run by 32-bit Wine (wine32).
if(NOT DEFINED READMEZK_WINDOWS_PROCESSOR)
  set(READMEZK_WINDOWS_PROCESSOR x86_64)
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES READMEZK_WINDOWS_PROCESSOR)
set(mingw ${READMEZK_WINDOWS_PROCESSOR}-w64-mingw32)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${READMEZK_WINDOWS_PROCESSOR})
set(CMAKE_CXX_COMPILER ${mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
if(READMEZK_WINDOWS_PROCESSOR STREQUAL x86_64)
  find_program(WINE_PROGRAM NAMES wine64 wine PATHS /usr/lib/wine)
else()
  # Debian's 32-bit loader, before a wine on PATH that may be only 64-bit.
  find_program(WINE_PROGRAM NAMES wine HINTS /usr/lib/wine)
endif()
if(WINE_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${WINE_PROGRAM})
endif()
# Every program stands alone, with no MinGW run-time DLLs beside it. The
# linker would stamp the PE header with the time of the link (and its checksum
# with it): without it, the same sources make the same readme.exe.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")
# A 32-bit program gets 2 GiB of address space unless its header says it
# takes addresses past 2 GiB; so marked, it gets 4 GiB on 64-bit Windows
# (3 GiB on 32-bit Windows started with /3GB), for lines of twice the
# length. It keeps no address in a signed number.
if(READMEZK_WINDOWS_PROCESSOR STREQUAL i686)
  string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -Wl,--large-address-aware")
endif()
