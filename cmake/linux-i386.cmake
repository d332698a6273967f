# Linux on i386 (g++-i686-linux-gnu), as Debian builds for it: no SSE2 is
# assumed. An x86-64 machine runs the programs itself: the static build as
# it is, the shared one with the 32-bit C library installed (libc6-i386 and
# lib32stdc++6, which g++-12-multilib brings, or libc6:i386).
set(readme_triplet i686-linux-gnu)
set(readme_processor i686)
set(readme_qemu "")
set(readme_debian_architecture i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
