# Linux on mipsel, 32-bit little-endian MIPS (g++-mipsel-linux-gnu), run
# under qemu-mipsel-static.
set(readme_triplet mipsel-linux-gnu)
set(readme_processor mips)
set(readme_qemu mipsel)
set(readme_debian_architecture mipsel)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
