#!/usr/bin/env bash
# step_count_check.sh STEP_COUNT STEP_LOOP: step_count counts exactly, the
# same on every run, and leaves the program's output and status as they
# are. Each of step_loop's loops runs N and 2N times: the counts differ by
# N times the loop's instructions, one a turn of a rep-prefixed copy, one
# for a system call. Exit status 77 (skipped) where this processor has no
# loop written for it or this machine allows no tracing.
set -u
step_count=$1
step_loop=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}

"$step_loop" plain 1 >"$work/out"
[[ $? -ne 77 ]] || { echo "SKIP: $(cat "$work/out")"; exit 77; }
"$step_count" --output "$work/count" "$step_loop" plain 1 >/dev/null 2>"$work/err"
if grep -q 'PTRACE_TRACEME' "$work/err"; then
  echo "SKIP: no tracing here: $(cat "$work/err")"
  exit 77
fi

# KIND INSTRUCTIONS_A_TURN N, N and 2N of as many digits: step_loop reads
# and prints N.
for loop in "plain 3 1000" "plain 3 20000" "syscall 4 1000" "rep 1 1000" "rep 1 200000"; do
  read -r kind per_turn turns <<<"$loop"
  for run in "$turns" "$turns" "$((2 * turns))"; do
    "$step_count" --fd 3 "$step_loop" "$kind" "$run" 3>"$work/count" >"$work/out" 2>"$work/err"
    status=$?
    [[ $status -eq 0 && $(cat "$work/out") == "$run" && ! -s $work/err ]] ||
      fail "step_loop $kind $run: status $status, output '$(cat "$work/out")', errors '$(cat "$work/err")'"
    counts+=("$(cat "$work/count")")
  done
  once=${counts[-3]} again=${counts[-2]} twice=${counts[-1]}
  echo "$kind $turns: $once ($again again), $((2 * turns)): $twice"
  [[ $once == "$again" ]] || fail "step_loop $kind $turns counted $once, then $again"
  (((twice - once) == turns * per_turn)) ||
    fail "step_loop $kind: $((twice - once)) more for $turns more turns of $per_turn instructions"
done

# The program's own failure passes through, with its message and a count.
"$step_count" --output "$work/count" "$step_loop" plain 0 >"$work/out" 2>"$work/err"
status=$?
[[ $status -eq 2 && $(cat "$work/err") == "usage: step_loop plain|syscall|rep N (N > 0)" && -s $work/count ]] ||
  fail "step_loop plain 0: status $status (2 wanted), errors '$(cat "$work/err")', count '$(cat "$work/count")'"
# Its own failures: said, status 125, no count written.
for command in "--output $work/none $work/missing" "--fd 9 $step_loop plain 1" "--output $work/none" \
  "--output $work/no/folder $step_loop plain 1"; do
  # shellcheck disable=SC2086 # the command's words
  "$step_count" $command >"$work/out" 2>"$work/err"
  status=$?
  [[ $status -eq 125 && ($(cat "$work/err") == step_count:* || $(cat "$work/err") == usage:*) &&
    ! -s $work/out && ! -s $work/none ]] ||
    fail "step_count $command: status $status (125 wanted), errors '$(cat "$work/err")'"
  echo "step_count $command: $(cat "$work/err")"
done
exit "$failed"
