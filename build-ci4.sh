#!/usr/bin/env bash
# The CI sections on the snapshot: DOS, Windows (both), asan, clang, deb.
cd "$1" || exit 1
set -u
echo "== DOS"
cmake -S . -B build-dos -DCMAKE_TOOLCHAIN_FILE=cmake/dos.cmake >/dev/null && cmake --build build-dos -j 4 >build-dos.log 2>&1 || tail -20 build-dos.log
ctest --test-dir build-dos --output-on-failure -j 4 >dos-test.log 2>&1; tail -3 dos-test.log; grep -E "\*\*\*Failed" dos-test.log
echo "readme.com: $(stat -c %s build-dos/readme.com) bytes"
bash tests/dos_start_check.sh build-dos/readme.com build-dos/readme.elf | tail -1
echo "== Windows"
export WINEDEBUG=-all WINEPREFIX
WINEPREFIX=$(mktemp -d)
cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake >/dev/null && cmake --build build-windows -j 4 >win.log 2>&1 || tail -20 win.log
/usr/lib/wine/wineserver64 -p
/usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1 || true
/usr/lib/wine/wine64 reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\Image File Execution Options\readme.exe' /v GlobalFlag /t REG_DWORD /d 0x70 /f >/dev/null
ctest --test-dir build-windows --output-on-failure >win-test.log 2>&1; tail -3 win-test.log; grep -E "\*\*\*Failed" win-test.log
cmake -S . -B build-windows-i686 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake >/dev/null && cmake --build build-windows-i686 -j 4 >win32.log 2>&1 || tail -20 win32.log
ctest --test-dir build-windows-i686 --output-on-failure >win32-test.log 2>&1; tail -3 win32-test.log; grep -E "\*\*\*Failed" win32-test.log
/usr/lib/wine/wineserver64 -k
rm -rf "$WINEPREFIX"
echo "== asan"
cmake -S . -B build-asan -DREADMEZK_SANITIZE=ON >/dev/null && cmake --build build-asan -j 4 >asan.log 2>&1 || tail -20 asan.log
ctest --test-dir build-asan --output-on-failure -j 4 >asan-test.log 2>&1; tail -3 asan-test.log; grep -E "\*\*\*Failed|Skipped" asan-test.log
echo "== clang"
CXX=clang++-14 cmake -S . -B build-clang >/dev/null && cmake --build build-clang -j 4 >clang.log 2>&1 || tail -20 clang.log
ctest --test-dir build-clang --output-on-failure -j 4 >clang-test.log 2>&1; tail -3 clang-test.log; grep -E "\*\*\*Failed" clang-test.log
echo "== deb"
cmake -S . -B build-deb -DREADMEZK_STATIC=OFF >/dev/null && cmake --build build-deb -j 4 >deb.log 2>&1 || tail -20 deb.log
ctest --test-dir build-deb --output-on-failure -j 4 >deb-test.log 2>&1; tail -3 deb-test.log; grep -E "\*\*\*Failed" deb-test.log
echo "== done"
