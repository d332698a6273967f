# Linux on s390x, big-endian (g++-s390x-linux-gnu), run under qemu-s390x-static.
set(readme_triplet s390x-linux-gnu)
set(readme_processor s390x)
set(readme_qemu s390x)
set(readme_debian_architecture s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
