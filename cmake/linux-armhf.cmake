# Linux on armhf (g++-arm-linux-gnueabihf), run under qemu-arm-static.
set(readme_triplet arm-linux-gnueabihf)
set(readme_processor armv7l)
set(readme_qemu arm)
set(readme_debian_architecture armhf)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
