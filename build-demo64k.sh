#!/usr/bin/env bash
# new tree (working), old tree (HEAD) with 64 KiB POSIX block; each with and without buffer_room_mark_late
set -u
root=/work/wt/maint
apply() { python3 - "$1" <<'PY'
import sys
p=sys.argv[1]+'/src/screen.h'
s=open(p).read(); old='sys::kScreenLineEnd.size()) + 1;'; assert s.count(old)==1
open(p,'w').write(s.replace(old,'sys::kScreenLineEnd.size()) + 2;'))
PY
}
for variant in new old; do
  for fault in none room_mark_late; do
    d=$root/build-demo-$variant-$fault; rm -rf $d; mkdir -p $d/src
    if [[ $variant == new ]]; then (cd $root && git ls-files | tar -cf - -T - | tar -x -C $d/src); else (cd $root && git archive HEAD | tar -x -C $d/src); fi
    args=()
    if [[ $variant == new ]]; then args=(-DREADMEZK_READ_BLOCK_SIZE=65536); else
      sed -i 's/const std::size_t kReadBlockSize = std::size_t{128} \* 1024;/const std::size_t kReadBlockSize = std::size_t{64} * 1024;/' $d/src/src/system_posix.cpp
      grep -c "{64} \* 1024" $d/src/src/system_posix.cpp; fi
    [[ $fault == none ]] || apply $d/src
    cmake -S $d/src -B $d/b "${args[@]}" >/dev/null && cmake --build $d/b -j 4 >/dev/null 2>&1
    echo "$variant $fault: $(ctest --test-dir $d/b -R 'e2e.(buffer_edges|long_lines)' 2>&1 | grep -E 'Test +#' | sed 's/  */ /g')"
  done
done
