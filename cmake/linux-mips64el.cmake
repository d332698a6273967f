# Linux on mips64el, 64-bit little-endian MIPS with the n64 ABI
# (g++-mips64el-linux-gnuabi64), run under qemu-mips64el-static.
set(readme_triplet mips64el-linux-gnuabi64)
set(readme_processor mips64)
set(readme_qemu mips64el)
set(readme_debian_architecture mips64el)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
