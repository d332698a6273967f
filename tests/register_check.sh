#!/usr/bin/env bash
# register_check.sh NM PROGRAM: fails when the per-line loop's state may
# have left registers, which is when the built program holds a function
# that is handed the Host's or the Screen's address (see host.h): any
# out-of-line member of either, but the slow paths that take the state by
# value, or the display routine or the splitter's next() out of line.
# Exit status 77 (skipped) where there is no nm.
set -u
nm=$1
program=$2
command -v "$nm" >/dev/null || { echo "SKIP: no $nm to list the program's functions"; exit 77; }
symbols=$("$nm" -C "$program") || { echo "FAIL: $nm cannot read $program" >&2; exit 1; }
# Functions only: a constant such as Host::kNoLine is no escape.
functions=$(awk '$2 ~ /^[tTwW]$/ { $1 = ""; $2 = ""; print }' <<<"$symbols")
[[ -n $functions ]] || { echo "FAIL: $nm lists no function in $program (stripped?)" >&2; exit 1; }
slow_paths='Host::(new_table|delete_table|why_not_opened|refilled|close_file)|Screen::(with_buffer|copied|flushed|closed|failed)'
escapes=$(grep -E 'readme::(Host|Screen)::|readme::show_readme|readme::LineSplitter::next\(' <<<"$functions" |
  grep -Ev "readme::($slow_paths)\(" || true)
if [[ -n $escapes ]]; then
  echo "FAIL: $program holds functions that are handed the loop's state by address," >&2
  echo "so the compiler keeps it in memory (keep them inline; see host.h):" >&2
  echo "$escapes" >&2
  exit 1
fi
echo "no out-of-line function takes the loop's state by address"
