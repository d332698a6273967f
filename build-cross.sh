#!/usr/bin/env bash
# cross_build as .ci/run does it: FOLDER ARCHITECTURE [ARGS]
cd "$1"
folder=$2 architecture=$3
shift 3
cmake -S . -B "$folder" -DCMAKE_TOOLCHAIN_FILE="cmake/linux-$architecture.cmake" "$@" >/dev/null
cmake --build "$folder" -j 4 >"$folder/build.log" 2>&1 || { tail -30 "$folder/build.log"; exit 1; }
ctest --test-dir "$folder" --output-on-failure -j 4 >"$folder/test.log" 2>&1 || { grep -A30 -E "Failed|\*\*\*" "$folder/test.log" | head -80; }
echo "$folder: $(grep -E 'tests passed' "$folder/test.log"), skipped: $(grep -c '(Skipped)' "$folder/test.log")"
