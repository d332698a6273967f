# Cross-builds readme.exe for 32-bit Windows with MinGW-w64 (Debian package
# g++-mingw-w64-i686-posix), for a Pentium Pro or later: no SSE2 is needed.
# The tests run it under 32-bit Wine (wine32).
set(READMEZK_WINDOWS_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
