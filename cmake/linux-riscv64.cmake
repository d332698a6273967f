# Linux on riscv64 (g++-riscv64-linux-gnu), run under qemu-riscv64-static.
set(readme_triplet riscv64-linux-gnu)
set(readme_processor riscv64)
set(readme_qemu riscv64)
set(readme_debian_architecture riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
