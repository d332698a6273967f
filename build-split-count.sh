#!/usr/bin/env bash
# build-split-count.sh TREE OUT: the splitter alone per scan, g++ and clang++
tree=$1; out=$2; mkdir -p "$out"
for cxx in g++ clang++-14; do
  extra=; [[ $cxx == g++ ]] && extra=-fno-tree-slp-vectorize
  $cxx -O2 -static -std=c++17 $extra -I"$tree/src" "$tree/bench/split.cpp" "$tree/src/line_splitter.cpp" "$tree/src/line_end_scan.cpp" -o "$out/split-$cxx" || exit 1
  for scan in plain byte word sse2 avx2; do
    "$out/split-$cxx" $scan </dev/null >/dev/null 2>&1 || continue
    echo "$cxx $scan: $(bash "$tree/bench/qemu_count" callgrind "$out/split-$cxx" $scan | awk '{printf "%s %s  ", $1, $4}')"
  done
done
