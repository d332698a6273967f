# Builds readme.com for MS-DOS with this machine's own GCC and binutils
# (Debian package g++-12-multilib): 16-bit real-mode code for a 386 or later, a
# .COM program in one 64 KiB segment. The tests run it in DOSBox.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(CMAKE_CXX_COMPILER g++)
set(READMEZK_DOS ON)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
# -fbuiltin after -ffreestanding: there is no C library, yet memcpy and
# memset keep their meaning, so the compiler writes short copies as string
# instructions in place of a call to dos_runtime.cpp's. It must not turn a
# loop into a call to one of them either: built for size, the run-time's
# strlen became a jump to strlen. -malign-data=abi: tables and strings at
# their own alignment, not padded to 32 bytes, as no vector code reads them.
set(CMAKE_CXX_FLAGS_INIT
    "-m16 -march=i386 -ffreestanding -fno-exceptions -fno-rtti -fno-pic -fno-asynchronous-unwind-tables -fno-stack-protector -fno-threadsafe-statics -ffunction-sections -fdata-sections -fbuiltin -fno-tree-loop-distribute-patterns -malign-data=abi")
# -Oz: a small program leaves room in the segment for long lines (the line
# splitter, which looks at every byte, is built for speed: CMakeLists.txt).
# Set as the release flags themselves, as CMake would add its -O3 to them.
set(CMAKE_CXX_FLAGS_RELEASE "-Oz" CACHE STRING "Flags for a release build of the DOS program")
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-m16 -nostdlib -static -Wl,--gc-sections -Wl,--build-id=none -Wl,--no-warn-rwx-segments -Wl,-T,\"${CMAKE_CURRENT_LIST_DIR}/dos.ld\"")
find_program(DOSBOX_PROGRAM dosbox)
