# Linux on arm64 (g++-aarch64-linux-gnu), run under qemu-aarch64-static.
set(readme_triplet aarch64-linux-gnu)
set(readme_processor aarch64)
set(readme_qemu aarch64)
set(readme_debian_architecture arm64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
