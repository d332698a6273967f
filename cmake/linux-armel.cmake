# Linux on armel, ARMv5TE with soft-float calls (g++-arm-linux-gnueabi), run
# under qemu-arm-static.
set(readme_triplet arm-linux-gnueabi)
set(readme_processor armv5tel)
set(readme_qemu arm)
set(readme_debian_architecture armel)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
