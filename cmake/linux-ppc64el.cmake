# Linux on ppc64el (g++-powerpc64le-linux-gnu), run under qemu-ppc64le-static.
set(readme_triplet powerpc64le-linux-gnu)
set(readme_processor ppc64le)
set(readme_qemu ppc64le)
set(readme_debian_architecture ppc64el)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
