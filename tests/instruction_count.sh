#!/usr/bin/env bash
# instruction_count.sh [--step-count STEP_COUNT] VALGRIND PROGRAM SCAN=LF/CRLF...:
# fails when the program takes more instructions a line than the ceiling
# given for a scan it takes here, on LF and on CR LF text: the AVX2 scan
# (or SSE2, where the processor has no AVX2), counted by callgrind, whose
# processor has no AVX-512; and where this processor has AVX-512 (BW and
# VBMI2) and the avx512 scan has a ceiling, that scan, the program run
# natively under STEP_COUNT (tests/tools/step_count.cpp), which steps it an
# instruction at a time. instruction_count.sh --skip REASON: skipped, for a
# build whose figures are not known.
# The per-line loop is fast only while its state stays in registers (see
# host.h): a call out of line that is handed it, or a slow path that takes
# it by reference, costs tens of instructions a line, which this counts.
# The lines are bench/run's kind; the program runs on N and on 2N of them,
# and the difference of the two counts over N is what a line takes, start
# and end left out.
# READMEZK_COUNT_BY_STEPS=1 counts the AVX2 (or SSE2) scan by steps, to
# check that way on a processor without AVX-512.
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
# Asked of the processor itself, as the program asks it: callgrind's
# processor has what this one has, AVX-512 left out.
vector_scan=sse2
if grep -qw avx2 /proc/cpuinfo && grep -qw bmi1 /proc/cpuinfo; then
  vector_scan=avx2
fi
counts=() # SCAN:COUNTER for each count to make
if ((${READMEZK_COUNT_BY_STEPS:-0})); then
  counts+=("$vector_scan:step_count")
elif [[ -n $(ceiling_of "$vector_scan" "$@") ]] && command -v "$valgrind" >/dev/null; then
  counts+=("$vector_scan:callgrind")
fi
if grep -qw avx512bw /proc/cpuinfo && grep -qw avx512_vbmi2 /proc/cpuinfo &&
  [[ -n $(ceiling_of avx512 "$@") && -n $step_count && -x $step_count ]]; then
  counts+=("avx512:step_count")
fi
((${#counts[@]} > 0)) || {
  echo "SKIP: no ceiling for the scans of this processor, or nothing to count with ($valgrind, step_count)"
  exit 77
}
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

count() { # count COUNTER FOLDER: the program's count there, into FOLDER/count
  if [[ $1 == step_count ]]; then
    (cd "$2" && "$step_count" --output "$2/count" "$program" >/dev/null 2>"$2/log")
  else
    (cd "$2" && "$valgrind" --tool=callgrind --callgrind-out-file="$2/callgrind" "$program" \
      >/dev/null 2>"$2/log") && awk '/^summary:/ { print $2 }' "$2/callgrind" >"$2/count"
  fi || { cat "$2/log" >&2; echo "FAIL: the program failed under $1" >&2; return 1; }
}

# Stepping is slow (some forty thousand instructions a second): it counts
# 10,000 and 20,000 lines, callgrind 100,000 and 200,000. Every run goes
# beside the others.
runs=0
for each in "${counts[@]}"; do
  counter=${each#*:}
  small=100000
  [[ $counter == callgrind ]] || small=10000
  for ends in lf crlf; do
    for lines in "$small" $((2 * small)); do
      folder=$work/$counter-$ends-$lines
      mkdir -p "$folder"
      if [[ $ends == lf ]]; then
        head -n "$lines" "$work/lines"
      else
        head -n "$lines" "$work/lines" | sed 's/$/\r/'
      fi >"$folder/README.ZK"
      count "$counter" "$folder" &
      runs=$((runs + 1))
    done
  done
done
for ((i = 0; i < runs; i++)); do
  wait -n || exit 1
done

failed=0
for each in "${counts[@]}"; do
  scan=${each%%:*}
  counter=${each#*:}
  small=100000
  [[ $counter == callgrind ]] || small=10000
  ceilings=$(ceiling_of "$scan" "$@")
  echo "the $scan scan, counted by $counter: at most ${ceilings%/*} instructions a line on LF text, ${ceilings#*/} on CR LF"
  for ends in lf crlf; do
    ceiling=${ceilings%/*}
    [[ $ends == lf ]] || ceiling=${ceilings#*/}
    if awk -v small="$(cat "$work/$counter-$ends-$small/count")" \
      -v large="$(cat "$work/$counter-$ends-$((2 * small))/count")" -v lines="$small" \
      -v ceiling="$ceiling" -v ends="$ends" 'BEGIN {
         per_line = (large - small) / lines
         printf "%-4s %6.1f instructions a line (ceiling %s)\n", ends, per_line, ceiling
         exit per_line > ceiling }'; then
      :
    else
      failed=1
    fi
  done
done
if ((failed)); then
  echo "FAIL: more instructions a line than the ceiling: has the loop's state left registers?" >&2
  echo "(see host.h; bench/README.md tells where a line's instructions go)" >&2
  exit 1
fi
