#!/usr/bin/env bash
cd /work/wt/maint
for arch in "arm64 aarch64" "armhf arm" "s390x s390x" "i386 i386"; do
  set -- $arch
  for t in build-before build-exp; do
    args=(); [[ $1 == i386 ]] && args=(-DCMAKE_CXX_FLAGS=-msse2)
    cmake -S $t -B $t/b-$1 -DCMAKE_TOOLCHAIN_FILE=cmake/linux-$1.cmake -DREADMEZK_TESTS=OFF "${args[@]}" >/dev/null && cmake --build $t/b-$1 -j 4 --target readme >/dev/null 2>&1
    echo "$1 $t: $(bench/qemu_count qemu-$2-static $t/b-$1/readme | tr '\n' ' ')"
  done
done
