# Cross build for Linux on another Debian architecture, with Debian's cross
# compiler (g++-<triplet>) and its C library in /usr/<triplet>; the program
# and the tests' own programs run under qemu-user (qemu-user-static). Set
# by cmake/linux-<architecture>.cmake:
#   readme_triplet    the GNU triplet, such as aarch64-linux-gnu
#   readme_processor  CMAKE_SYSTEM_PROCESSOR, such as aarch64
#   readme_qemu       qemu-user's name for it, such as aarch64; empty where
#                     this machine runs the programs itself
#   readme_debian_architecture  dpkg's name for it, such as arm64: the
#                     package's Architecture (CMakeLists.txt)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${readme_processor})
set(CMAKE_CXX_COMPILER ${readme_triplet}-g++)
set(CMAKE_C_COMPILER ${readme_triplet}-gcc) # for GoogleTest's own build
set(CMAKE_FIND_ROOT_PATH /usr/${readme_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
if(readme_qemu)
  # -L: where a dynamically linked program's loader and libraries are. The
  # loader looks in the multiarch folders (/lib/<triplet>) first, and qemu
  # takes a path the prefix lacks from this machine: where
  # libc6:<architecture> is installed, the cross loader would load that C
  # library, another build of it, and a fork then hangs or crashes. The
  # library path keeps loader and library of one build.
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-${readme_qemu}-static -L /usr/${readme_triplet} -E
                                    LD_LIBRARY_PATH=/usr/${readme_triplet}/lib)
endif()
