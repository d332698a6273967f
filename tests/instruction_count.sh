#!/usr/bin/env bash
# instruction_count.sh VALGRIND PROGRAM SCAN=LF/CRLF...: fails when the
# program takes more instructions a line than the ceiling given for the scan
# this processor takes (avx2, or sse2 where it has no AVX2), on LF and on
# CR LF text. instruction_count.sh --skip REASON: skipped, for a build
# whose figures are not known.
# The per-line loop is fast only while its state stays in registers (see
# host.h): a call out of line that is handed it, or a slow path that takes
# it by reference, costs tens of instructions a line, which this counts.
# The lines are bench/run's kind; the program runs on 100,000 and on
# 200,000 of them, and the difference of the two counts over 100,000 is
# what a line takes, start and end left out.
# Exit status 77 (skipped) where there is no valgrind.
set -u
if [[ $1 == --skip ]]; then
  echo "SKIP: $2"
  exit 77
fi
valgrind=$1
program=$(realpath "$2")
shift 2
command -v "$valgrind" >/dev/null ||
  { echo "SKIP: no $valgrind to count the program's instructions"; exit 77; }
# Asked of the processor itself, as the program asks it.
scan=sse2
if grep -qw avx2 /proc/cpuinfo && grep -qw bmi1 /proc/cpuinfo; then
  scan=avx2
fi
ceilings=
for given in "$@"; do
  [[ ${given%%=*} != "$scan" ]] || ceilings=${given#*=}
done
[[ -n $ceilings ]] || { echo "SKIP: no ceiling for the $scan scan of this build"; exit 77; }
lf_ceiling=${ceilings%/*}
crlf_ceiling=${ceilings#*/}
echo "the $scan scan: at most $lf_ceiling instructions a line on LF text, $crlf_ceiling on CR LF"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

awk 'BEGIN {
  srand(1)
  n = split("the a of read me file disk drive copy setup install press any key to run it DOS " \
            "README program version see manual", words)
  for (line_number = 0; line_number < 200000; line_number++) {
    count = int(rand() * 15); line = ""
    for (i = 0; i < count; i++) line = line (i ? " " : "") words[int(rand() * n) + 1]
    print line
  }
}' >"$work/lines"

instructions() { # instructions FOLDER: the program's count there
  (cd "$1" && "$valgrind" --tool=callgrind --callgrind-out-file="$work/callgrind" "$program" \
    >/dev/null 2>"$work/valgrind.log") ||
    { cat "$work/valgrind.log" >&2; echo "FAIL: the program failed under $valgrind" >&2; exit 1; }
  awk '/^summary:/ { print $2 }' "$work/callgrind"
}

failed=0
for ends in lf crlf; do
  for lines in 100000 200000; do
    mkdir -p "$work/$ends-$lines"
    if [[ $ends == lf ]]; then
      head -n "$lines" "$work/lines"
    else
      head -n "$lines" "$work/lines" | sed 's/$/\r/'
    fi >"$work/$ends-$lines/README.ZK"
  done
  small=$(instructions "$work/$ends-100000") || exit 1
  large=$(instructions "$work/$ends-200000") || exit 1
  ceiling=$lf_ceiling
  [[ $ends == lf ]] || ceiling=$crlf_ceiling
  if awk -v small="$small" -v large="$large" -v ceiling="$ceiling" -v ends="$ends" 'BEGIN {
       per_line = (large - small) / 100000
       printf "%-4s %6.1f instructions a line (ceiling %s)\n", ends, per_line, ceiling
       exit per_line > ceiling }'; then
    :
  else
    failed=1
  fi
done
if ((failed)); then
  echo "FAIL: more instructions a line than the ceiling: has the loop's state left registers?" >&2
  echo "(see host.h; bench/README.md tells where a line's instructions go)" >&2
  exit 1
fi
