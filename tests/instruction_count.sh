#!/usr/bin/env bash
# instruction_count.sh [--step-count STEP_COUNT] VALGRIND PROGRAM SCAN=LF/CRLF...:
# fails when the program takes more instructions a line than the ceiling
# given for the scan this processor takes (avx512, avx2, or sse2 where it
# has no AVX2), on LF and on CR LF text. instruction_count.sh --skip
# REASON: skipped, for a build whose figures are not known.
# The per-line loop is fast only while its state stays in registers (see
# host.h): a call out of line that is handed it, or a slow path that takes
# it by reference, costs tens of instructions a line, which this counts.
# The lines are bench/run's kind; the program runs on 100,000 and on
# 200,000 of them, and the difference of the two counts over 100,000 is
# what a line takes, start and end left out.
# Counted by callgrind, whose processor has no AVX-512: the program takes
# its AVX2 scan there. Where this processor has AVX-512 (BW and VBMI2) and
# a ceiling is given for the avx512 scan, the program runs natively under
# STEP_COUNT (tests/tools/step_count.cpp), which steps it an instruction at
# a time: some forty thousand a second, so the four runs go side by side.
# READMEZK_COUNT_BY_STEPS=1 counts by steps whatever the scan, to check
# that way on a processor without AVX-512.
# Exit status 77 (skipped) where there is nothing to count with.
set -u
if [[ $1 == --skip ]]; then
  echo "SKIP: $2"
  exit 77
fi
step_count=
if [[ $1 == --step-count ]]; then
  step_count=$2
  shift 2
fi
valgrind=$1
program=$(realpath "$2")
shift 2
ceiling_of() { # ceiling_of SCAN: its LF/CRLF ceilings given, or nothing
  local given
  for given in "${@:2}"; do
    [[ ${given%%=*} != "$1" ]] || echo "${given#*=}"
  done
}
# Asked of the processor itself, as the program asks it.
scan=sse2
if grep -qw avx2 /proc/cpuinfo && grep -qw bmi1 /proc/cpuinfo; then
  scan=avx2
fi
by_steps=${READMEZK_COUNT_BY_STEPS:-0}
if grep -qw avx512bw /proc/cpuinfo && grep -qw avx512_vbmi2 /proc/cpuinfo &&
  [[ -n $(ceiling_of avx512 "$@") ]]; then
  scan=avx512
  by_steps=1
fi
if ((by_steps)); then
  [[ -n $step_count && -x $step_count ]] ||
    { echo "SKIP: no step_count given to count the $scan scan natively"; exit 77; }
else
  command -v "$valgrind" >/dev/null ||
    { echo "SKIP: no $valgrind to count the program's instructions"; exit 77; }
fi
ceilings=$(ceiling_of "$scan" "$@")
[[ -n $ceilings ]] || { echo "SKIP: no ceiling for the $scan scan of this build"; exit 77; }
lf_ceiling=${ceilings%/*}
crlf_ceiling=${ceilings#*/}
counter=$valgrind
((by_steps == 0)) || counter=step_count
echo "the $scan scan, counted by $counter: at most $lf_ceiling instructions a line on LF text, $crlf_ceiling on CR LF"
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

count() { # count FOLDER: the program's count there, into FOLDER/count
  if ((by_steps)); then
    (cd "$1" && "$step_count" --output "$1/count" "$program" >/dev/null 2>"$1/log")
  else
    (cd "$1" && "$valgrind" --tool=callgrind --callgrind-out-file="$1/callgrind" "$program" \
      >/dev/null 2>"$1/log") && awk '/^summary:/ { print $2 }' "$1/callgrind" >"$1/count"
  fi || { cat "$1/log" >&2; echo "FAIL: the program failed under $counter" >&2; return 1; }
}

for ends in lf crlf; do
  for lines in 100000 200000; do
    mkdir -p "$work/$ends-$lines"
    if [[ $ends == lf ]]; then
      head -n "$lines" "$work/lines"
    else
      head -n "$lines" "$work/lines" | sed 's/$/\r/'
    fi >"$work/$ends-$lines/README.ZK"
    count "$work/$ends-$lines" &
  done
done
for _ in 1 2 3 4; do
  wait -n || exit 1
done

failed=0
for ends in lf crlf; do
  ceiling=$lf_ceiling
  [[ $ends == lf ]] || ceiling=$crlf_ceiling
  if awk -v small="$(cat "$work/$ends-100000/count")" -v large="$(cat "$work/$ends-200000/count")" \
    -v ceiling="$ceiling" -v ends="$ends" 'BEGIN {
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
