#!/usr/bin/env bash
# End-to-end tests of the built program: e2e.sh CASE PROGRAM [RUNNER...]
# Each case runs PROGRAM (through RUNNER, such as wine, when given) in a
# fresh temporary folder and checks its output bytes, messages and status.
# A program built for another processor runs through RUNNER (qemu-user), and
# so do the cases' own helper programs of the same build.
# Exit status 77 marks a case this platform cannot run (reported as skipped).
set -u

case_name=$1
program=$2
shift 2
runner=("$@")
windows=false
dos=false
[[ $program == *.exe ]] && windows=true
[[ $program == *.com ]] && dos=true
# Both show lines with CR LF and are blind to the case of file names.
dos_like=false
{ $windows || $dos; } && dos_like=true

# The qemu-user that binfmt_misc starts, named as its program is, for a
# program of another processor run as it is, or for this shell itself (in a
# chroot or a container of another architecture's Debian, where the package
# builds as on that processor): the first enabled entry whose magic bytes
# the program's first bytes match, else the interpreter the kernel ran for
# this shell.
binfmt_emulator() {
  local shell entry line offset='' magic='' mask='' bytes i
  shell=$(readlink "/proc/$$/exe" 2>/dev/null)
  [[ ${shell##*/} == qemu-* ]] && { echo "${shell##*/}"; return; }
  [[ $(cat /proc/sys/fs/binfmt_misc/status 2>/dev/null) == enabled ]] || return
  for entry in /proc/sys/fs/binfmt_misc/*; do
    [[ ${entry##*/} != status && ${entry##*/} != register && $(head -n 1 "$entry") == enabled ]] || continue
    magic='' mask=''
    while read -r line; do
      case $line in
      'offset '*) offset=${line#offset } ;;
      'magic '*) magic=${line#magic } ;;
      'mask '*) mask=${line#mask } ;;
      esac
    done <"$entry"
    [[ -n $magic ]] || continue
    [[ -n $mask ]] || mask=${magic//?/f}
    bytes=$(od -An -v -tx1 -j "$offset" -N $((${#magic} / 2)) "$program" 2>/dev/null | tr -d ' \n')
    ((${#bytes} == ${#magic})) || continue
    for ((i = 0; i < ${#magic}; i += 2)); do
      (((0x${bytes:i:2} & 0x${mask:i:2}) == (0x${magic:i:2} & 0x${mask:i:2}))) || continue 2
    done
    line=$(sed -n 's/^interpreter //p' "$entry")
    line=$(readlink -f "$line" 2>/dev/null || echo "$line")
    echo "${line##*/}"
    return
  done
}
# The emulator the program runs under, if any: the runner, or binfmt_misc's.
emulator=''
binfmt_emulated=false
if ((${#runner[@]} > 0)); then
  $dos_like || emulator=${runner[0]##*/}
elif ! $dos_like; then
  emulator=$(binfmt_emulator)
  [[ -z $emulator ]] || binfmt_emulated=true
fi
emulated=false
[[ -z $emulator ]] || emulated=true

# No file a case writes, the program's output included, grows past 256 MiB:
# a program that writes for ever fails its case (SIGXFSZ) and leaves the disk.
# (A soft limit: a case that makes a larger file itself raises it.)
ulimit -S -f 262144

work=$(mktemp -d)
faults_link=
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work" ${faults_link:+"$faults_link"}' EXIT
here=$work/here
mkdir "$here"
failures=0

skip() {
  echo "SKIP: $*"
  exit 77
}
posix_only() { ! $dos_like || skip "POSIX systems only: $*"; }
not_on_dos() { ! $dos || skip "not on DOS: $*"; }
not_emulated() { ! $emulated || skip "not under $emulator: $*"; }

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# A program that waits for ever fails its case, with status 124, within a
# minute (DOSBox bounds its own runs).
bounded=()
! $dos && command -v timeout >/dev/null && bounded=(timeout -k 5 60)

# run [ARG...]: runs the program in $here; sets $status, $work/out, $work/err.
run() {
  (cd "$here" && exec "${bounded[@]}" "${runner[@]}" "$program" "$@" >"$work/out" 2>"$work/err" </dev/null)
  status=$?
}

# The screen's line end is CR LF on Windows; expected text is written with LF
# and always ends with a line end.
screen() {
  if $dos_like; then
    printf "$@" | sed 's/$/\r/'
  else
    printf "$@"
  fi
}

# expect_output: stdout is exactly $work/expected, status 0, no message.
expect_output() {
  cmp -s "$work/expected" "$work/out" ||
    fail "output differs: expected $(od -An -c "$work/expected" | head -c 300), got $(od -An -c "$work/out" | head -c 300)"
  [[ $status -eq 0 ]] || fail "status $status, expected 0"
  [[ ! -s $work/err ]] || fail "unexpected message: $(cat "$work/err")"
}

# expect_screen FORMAT [ARG...]: stdout is exactly these bytes, status 0, no message.
expect_screen() {
  screen "$@" >"$work/expected"
  expect_output
}

# expect_failure MESSAGE: status 1 and exactly this one message on stderr,
# ended by the screen's line end.
expect_failure() {
  [[ $status -eq 1 ]] || fail "status $status, expected 1"
  screen '%s\n' "$1" >"$work/expected_err"
  cmp -s "$work/expected_err" "$work/err" || fail "message '$(cat -A "$work/err")', expected '$1'"
}

# expect_shown_or_failure MESSAGE: the read-me shown in full, or status 1
# with exactly this message and nothing half-shown.
expect_shown_or_failure() {
  if [[ $status -eq 0 ]]; then
    expect_output
  else
    expect_failure "$1"
    [[ ! -s $work/out ]] || fail "output before a failure at the start: $(head -c 100 "$work/out")"
  fi
}

readme() { printf "$@" >"$here/README.ZK"; }

# large_readme [LINES]: a read-me of several read blocks (20000 lines, 560 KB),
# and what the screen shows of it. 200000 lines outgrow any pipe's buffer.
large_readme() {
  seq 0 $((${1:-20000} - 1)) | awk '{ printf "line %d of a large read-me\r\n", $1 }' >"$here/README.ZK"
  tr -d '\r' <"$here/README.ZK" >"$work/expected"
}

# with_faults VARIABLE=VALUE... -- runs the shared build with the fault
# injector preloaded and the variables set (see tools/fault_injector.cpp),
# and guard pages after its blocks too where $guard_pages is set (see
# tools/guard_pages.cpp); its output goes to a pipe where $faults_to_pipe is
# set, else to a file.
with_faults() {
  posix_only "fault injection"
  [[ -n ${READMEZK_PRELOADABLE:-} && -n ${READMEZK_FAULTS:-} ]] || skip "no fault injector built"
  local settings=()
  while [[ $1 != -- ]]; do settings+=("$1"); shift; done
  shift
  # LD_PRELOAD is split at spaces and colons: a path that holds one is
  # reached through a link in a folder whose path holds none.
  local preload=() library
  for library in "$READMEZK_FAULTS" ${guard_pages:+"$READMEZK_GUARD_PAGES"}; do
    if [[ $library == *[[:space:]:]* ]]; then
      [[ -n ${faults_link:-} ]] || faults_link=$(mktemp -d /tmp/readme-faults.XXXXXX)
      ln -sf "$library" "$faults_link/${library##*/}"
      library=$faults_link/${library##*/}
    fi
    preload+=("$library")
  done
  # qemu-user is linked statically: the preload reaches the emulated
  # program's loader alone.
  local command=("${bounded[@]}" env "${settings[@]}" LD_PRELOAD="${preload[*]}"
    ASAN_OPTIONS="${ASAN_OPTIONS:-}:verify_asan_link_order=0" "${runner[@]}" "$READMEZK_PRELOADABLE" "$@")
  if [[ -n ${faults_to_pipe:-} ]]; then
    (cd "$here" && "${command[@]}" 2>"$work/err" </dev/null | cat >"$work/out"; exit "${PIPESTATUS[0]}")
  else
    (cd "$here" && exec "${command[@]}" >"$work/out" 2>"$work/err" </dev/null)
  fi
  status=$?
}

case $case_name in
empty)
  readme ''
  run
  expect_screen ''
  ;;
three_lines)
  readme 'first line\r\nsecond line\r\nthird line\r\n\x1a'
  run
  expect_screen 'first line\nsecond line\nthird line\n'
  ;;
empty_lines)
  readme '\r\nafter an empty line\r\n\r\n\r\nend\r\n'
  run
  expect_screen '\nafter an empty line\n\n\nend\n'
  ;;
last_line_without_end)
  readme 'one\r\ntwo'
  run
  expect_screen 'one\ntwo\n'
  ;;
line_ends)
  for pair in 'a\r\nb\r\n|a\nb\n' 'a\nb\n|a\nb\n' 'a\rb\r|a\nb\n' 'a\r\nb\nc\rd\n\re|a\nb\nc\nd\n\ne\n' \
    'a\r\r\nb|a\n\nb\n'; do
    readme "${pair%|*}"
    run
    expect_screen "${pair#*|}"
  done
  ;;
ctrl_z)
  # Lines that wait for the screen in the read block, as they stand, must
  # reach it before the block is freed at the Ctrl-Z. Freed memory is
  # filled, where the C library can be asked to, so that reading it shows.
  $dos_like || export GLIBC_TUNABLES=glibc.malloc.perturb=65:glibc.malloc.mmap_threshold=4194304
  for pair in 'one\r\ntwo\r\n\x1a|one\ntwo\n' 'one\ntwo\n\x1a|one\ntwo\n' 'one\ntwo\n\x1amore\r\n|one\ntwo\n' \
    'one\rtwo\r\x1a|one\ntwo\n' 'one\r\ntw\x1ao\r\nnever shown\r\n|one\ntw\n' '\x1aall hidden\r\n|'; do
    readme "${pair%|*}"
    run
    expect_screen "${pair#*|}"
  done
  # A Ctrl-Z at every offset of the first two vector steps of a block,
  # among line ends, with more lines after it.
  if ! $dos; then
    filler=$(printf 'abc\r\ndefgh\nij\rklmnopq\r\n%.0s' {1..8})
    after=$(printf 'hidden line %s\r\n' {1..20})
    # Under Wine, where every run takes a while, every fifth.
    offsets=({0..160})
    ! $windows || offsets=({0..160..5})
    for offset in "${offsets[@]}"; do
      printf '%s\x1a%s' "${filler:0:offset}" "$after" >"$here/README.ZK"
      text=${filler:0:offset}
      text=${text//$'\r\n'/$'\n'}
      text=${text//$'\r'/$'\n'}
      [[ -z $text || $text == *$'\n' ]] || text+=$'\n'
      run
      screen '%s' "$text" >"$work/expected"
      expect_output
      ((failures == 0)) || { echo "  (Ctrl-Z at offset $offset)" >&2; break; }
    done
  fi
  # Many blocks, then the Ctrl-Z.
  seq 1 100000 >"$work/expected"
  { cat "$work/expected"; printf '\x1a'; } >"$here/README.ZK"
  ! $dos_like || sed -i 's/$/\r/' "$work/expected"
  run
  expect_output
  ;;
eight_bit)
  # Every byte but the line ends and Ctrl-Z, NUL and the C1 and high halves included.
  printf "$(printf '\\%03o' {0..9} 11 12 {14..25} {27..255})\r\n" >"$here/README.ZK"
  printf "$(printf '\\%03o' {0..9} 11 12 {14..25} {27..255})" >"$work/line"
  run
  { cat "$work/line"; screen '\n'; } >"$work/expected"
  expect_output
  ;;
long_line)
  not_on_dos "lines longer than its memory (see dos_longest_line)"
  head -c 5000000 /dev/zero | tr '\0' 'x' >"$work/line"
  { cat "$work/line"; printf '\r\nshort\r\n'; } >"$here/README.ZK"
  run
  { cat "$work/line"; screen '\nshort\n'; } >"$work/expected"
  expect_output
  ;;
long_lines)
  not_on_dos "lines longer than its memory (see dos_longest_line)"
  # Lines longer than any read block, each right after another: every line
  # is carried across blocks, and so is the one after it.
  for length in 140000 300000 150001 262144 199999 131072 170000; do
    head -c "$length" /dev/zero | tr '\0' "$(printf "\\$(printf '%03o' $((length % 26 + 97)))")"
    printf '\r\n'
  done >"$here/README.ZK"
  run
  tr -d '\r' <"$here/README.ZK" >"$work/expected"
  ! $dos_like || sed -i 's/$/\r/' "$work/expected"
  expect_output
  ;;
arguments_ignored)
  readme 'shown\r\n'
  for args in '--help' '-' 'OTHER.ZK' '-v --version x y z'; do
    # shellcheck disable=SC2086
    run $args
    expect_screen 'shown\n'
  done
  ;;
missing)
  mkdir "$here/sub"
  printf 'in a subfolder\r\n' >"$here/sub/README.ZK"
  printf 'in the parent\r\n' >"$work/README.ZK"
  run
  expect_failure 'readme: README.ZK: No such file or directory'
  [[ ! -s $work/out ]] || fail "something was shown: $(cat "$work/out")"
  ;;
name_case)
  printf 'lower case\r\n' >"$here/readme.zk"
  run
  expect_screen 'lower case\n'
  if ! $dos_like; then
    printf 'mixed case\r\n' >"$here/ReadMe.Zk"
    run
    expect_screen 'mixed case\n' # first in byte order
    printf 'exact\r\n' >"$here/README.ZK"
    run
    expect_screen 'exact\n'
    rm "$here"/*
    printf 'not it\r\n' >"$here/README.ZKX"
    printf 'not it\r\n' >"$here/README"
    run
    expect_failure 'readme: README.ZK: No such file or directory'
    # A name that cannot be opened as a file does not hide one that can; where
    # none can, the exact name's own error is told.
    rm "$here"/*
    ln -s nowhere "$here/README.ZK"
    mkdir "$here/README.zK"
    run
    expect_failure 'readme: README.ZK: No such file or directory'
    printf 'lower case\r\n' >"$here/readme.zk"
    run
    expect_screen 'lower case\n'
    rm "$here/README.ZK"
    run
    expect_screen 'lower case\n'
    rm "$here/readme.zk"
    mkdir "$here/README.ZK"
    run
    expect_failure 'readme: README.ZK: Is a directory'
  fi
  if $windows; then
    # Under Wine, in a folder of a case-sensitive file system: the exact name
    # that is no file hides no other that differs in case and is one.
    rm -rf "$here"/*
    mkdir "$here/README.ZK"
    printf 'lower case\r\n' >"$here/readme.zk"
    run
    expect_screen 'lower case\n'
    rmdir "$here/README.ZK"
    ln -s nowhere "$here/README.ZK"
    run
    expect_screen 'lower case\n'
    rm "$here/readme.zk"
    mkdir "$here/readme.zk"
    run
    expect_failure 'readme: README.ZK: No such file or directory'
    # Where no name is README.ZK as spelled, the first in byte order is
    # taken, whichever the folder lists first. tmpfs lists names by when
    # they were made, so there both orders are met.
    if [[ -d /dev/shm && -w /dev/shm ]] && here=$(mktemp -d /dev/shm/readme-e2e.XXXXXX); then
      trap 'rm -rf "$here" "$work"' EXIT
    fi
    for first in readme.zk ReadMe.Zk; do
      rm -rf "$here"/*
      for spelled in "$first" readme.zk ReadMe.Zk; do
        [[ -e $here/$spelled ]] || printf '%s\r\n' "$spelled" >"$here/$spelled"
      done
      run
      expect_screen 'ReadMe.Zk\n'
    done
  fi
  ;;
name_variants)
  not_on_dos "a case-blind file system holds one of the names"
  # The 256 names that are README.ZK in some case.
  variants() {
    local bits at letter variant
    for ((bits = 0; bits < 256; bits++)); do
      variant=
      for ((at = 0; at < 9; at++)); do
        letter=${name:at:1}
        if [[ $letter != . ]] && ((bits >> (at < 6 ? at : at - 1) & 1)); then
          letter=${letter,}
        fi
        variant+=$letter
      done
      echo "$variant"
    done
  }
  name=README.ZK
  # All but one are directories: each is tried in byte order.
  for variant in $(variants); do
    [[ $variant == readme.zk ]] || mkdir "$here/$variant"
  done
  printf 'lower case\r\n' >"$here/readme.zk"
  run
  expect_screen 'lower case\n'
  if ! $dos_like; then
    # Those after the one taken are never opened, whatever the order the
    # folder lists them in: each is a FIFO, which would block.
    rm -rf "${here:?}"/*
    for variant in $(variants); do
      if [[ $variant < ReadMe.Zk ]]; then
        mkdir "$here/$variant"
      elif [[ $variant > ReadMe.Zk ]]; then
        mkfifo "$here/$variant"
      fi
    done
    printf 'mixed case\r\n' >"$here/ReadMe.Zk"
    runner=(timeout 20 "${runner[@]}")
    run
    expect_screen 'mixed case\n'
  fi
  ;;
directory)
  mkdir "$here/README.ZK"
  run
  expect_failure 'readme: README.ZK: Is a directory'
  if ! $dos_like; then
    # Refused when it is opened, not when it is read: no read is made (the
    # first would fail), and a file whose name differs only in case is
    # taken in its place.
    if [[ -n ${READMEZK_PRELOADABLE:-} && -n ${READMEZK_FAULTS:-} ]]; then
      with_faults FAULT_READ=1:EIO --
      expect_failure 'readme: README.ZK: Is a directory'
    fi
    printf 'the file\r\n' >"$here/readme.zk"
    run
    expect_screen 'the file\n'
  fi
  ;;
unreadable)
  posix_only "file modes"
  [[ $(id -u) -ne 0 ]] || command -v setpriv >/dev/null || skip "needs a user without root's rights"
  readme 'secret\r\n'
  chmod 000 "$here/README.ZK"
  if [[ $(id -u) -eq 0 ]]; then
    # The user runs a copy of the program, in a folder it can reach: the
    # build may be in a home folder others cannot enter.
    cp "$program" "$work/readme" && chmod 755 "$work/readme"
    program=$work/readme
    runner=(setpriv --reuid=65534 --regid=65534 --clear-groups "${runner[@]}")
    chmod 777 "$work" "$here"
    setpriv --reuid=65534 --regid=65534 --clear-groups test -x "$program" ||
      skip "the user without root's rights cannot reach $work"
  fi
  run
  expect_failure 'readme: README.ZK: Permission denied'
  ;;
full_device)
  not_on_dos "no /dev/full"
  readme 'one\r\ntwo\r\n'
  (cd "$here" && exec "${runner[@]}" "$program" >/dev/full 2>"$work/err")
  status=$?
  expect_failure 'readme: write error: No space left on device'
  ;;
memory_limit)
  posix_only "memory limits"
  [[ -z ${READMEZK_SANITIZED:-} ]] || skip "sanitizers reserve more address space than the limit"
  not_emulated "the emulator reserves more address space than the limit"
  head -c 200000000 /dev/zero | tr '\0' 'x' >"$work/line"
  { printf 'before\r\n'; cat "$work/line"; printf '\r\nafter\r\n'; } >"$here/README.ZK"
  status=$(cd "$here" && ulimit -v 100000 && "${runner[@]}" "$program" >"$work/out" 2>"$work/err"; echo $?)
  expect_failure 'readme: README.ZK: Cannot allocate memory'
  [[ $(cat "$work/out") == before ]] || fail "the line before the long one was not shown"
  # A line that fits, though twice the memory it has grown to does not: it
  # is grown to exactly what it needs.
  { printf 'before\r\n'; head -c 70000000 "$work/line"; printf '\r\nafter\r\n'; } >"$here/README.ZK"
  rm "$work/line"
  status=$(cd "$here" && ulimit -v 100000 && "${runner[@]}" "$program" >"$work/out" 2>"$work/err"; echo $?)
  [[ $status -eq 0 && ! -s $work/err ]] || fail "a 70 MB line in 100 MB: status $status, $(cat "$work/err")"
  [[ $(stat -c %s "$work/out") -eq 70000014 && $(tail -c 6 "$work/out") == after ]] ||
    fail "a 70 MB line in 100 MB: $(stat -c %s "$work/out") bytes shown"
  ;;
closed_output)
  posix_only "closing descriptors"
  for text in 'shown\r\n' ''; do
    readme "$text"
    cp "$here/README.ZK" "$work/original"
    (cd "$here" && exec "${runner[@]}" "$program" >&- 2>"$work/err")
    status=$?
    expect_failure 'readme: write error: Bad file descriptor'
    cmp -s "$work/original" "$here/README.ZK" || fail "README.ZK was written to"
  done
  readme 'shown\r\n'
  (cd "$here" && exec "${runner[@]}" "$program" <&- 2>&- >"$work/out")
  status=$?
  [[ $status -eq 0 && $(cat "$work/out") == shown ]] || fail "closed standard input and error: status $status"
  ;;
write_errors)
  large_readme
  for fault in FAULT_WRITE=1:EIO FAULT_WRITE=3:EIO FAULT_WRITE=2:ENOSPC FAULT_CLOSE=EIO FAULT_ZERO_WRITE=2; do
    with_faults "$fault" --
    case $fault in
    *ENOSPC) reason='No space left on device' ;;
    *) reason='Input/output error' ;;
    esac
    expect_failure "readme: write error: $reason"
  done
  with_faults FAULT_CLOSE=EIO --
  cmp -s "$work/expected" "$work/out" || fail "output before a failing close was lost"
  ;;
short_writes)
  large_readme
  with_faults FAULT_SHORT_WRITE=7 --
  expect_output
  with_faults FAULT_SHORT_WRITE=4096 FAULT_EINTR=1 --
  expect_output
  ;;
interrupted_calls)
  large_readme
  with_faults FAULT_EINTR=1 --
  expect_output
  # A write that finds the output full waits in poll, which is interrupted
  # too; so is the close of standard output, which Linux has done all the
  # same.
  with_faults FAULT_WRITE=2:EAGAIN FAULT_EINTR=1 --
  expect_output
  with_faults FAULT_CLOSE=EINTR --
  expect_output
  ;;
read_error)
  large_readme
  with_faults FAULT_READ=2:EIO --
  expect_failure 'readme: README.ZK: Input/output error'
  [[ -s $work/out ]] || fail "no line read before the error was shown"
  [[ $(tail -c 1 "$work/out" | od -An -c) == *'\n'* ]] || fail "output does not end on a line end"
  cmp -s "$work/out" <(head -c "$(stat -c %s "$work/out")" "$work/expected") ||
    fail "the lines before the error are not the file's first lines"
  ;;
nonblocking_output)
  posix_only "non-blocking descriptors"
  [[ -n ${READMEZK_NONBLOCKING:-} ]] || skip "no nonblocking helper built"
  large_readme 200000
  (cd "$here" && "${runner[@]}" "$READMEZK_NONBLOCKING" "${runner[@]}" "$program" 2>"$work/err" |
    { sleep 0.5; cat; } >"$work/out")
  status=${PIPESTATUS[0]}
  expect_output
  ;;
broken_pipe)
  not_on_dos "no pipes"
  large_readme 200000
  (cd "$here" && "${runner[@]}" "$program" 2>"$work/err" | head -c 100 >/dev/null; exit "${PIPESTATUS[0]}")
  status=$?
  if $windows; then # no SIGPIPE there: the program ends quietly by itself
    [[ $status -eq 1 && ! -s $work/err ]] || fail "a reader going away: status $status, $(cat "$work/err")"
    exit $((failures > 0))
  fi
  [[ $status -eq 141 ]] || fail "a reader going away: status $status, expected death by SIGPIPE (141)"
  [[ ! -s $work/err ]] || fail "a reader going away: unexpected message $(cat "$work/err")"
  (trap '' PIPE && cd "$here" && "${runner[@]}" "$program" 2>"$work/err" | head -c 100 >/dev/null
    exit "${PIPESTATUS[0]}")
  status=$?
  expect_failure 'readme: write error: Broken pipe'
  ;;
output_is_input)
  if $windows; then
    # Wine cannot tell which file an inherited standard output is: the
    # read-me is refused or, where the program cannot tell, shown once onto
    # its own end, as no more is read than it held. The size limit keeps a
    # program that would copy it for ever from filling the disk.
    readme 'one\r\ntwo\r\n'
    cp "$here/README.ZK" "$work/original"
    (cd "$here" && ulimit -f 4096 && exec timeout 10 "${runner[@]}" "$program" >>README.ZK 2>"$work/err")
    status=$?
    if [[ $status -eq 0 && ! -s $work/err ]]; then
      cat "$work/original" "$work/original" >"$work/expected"
      cmp -s "$work/expected" "$here/README.ZK" || fail "README.ZK is not itself twice: $(stat -c %s "$here/README.ZK") bytes"
    else
      expect_failure 'readme: README.ZK: input file is output file'
      cmp -s "$work/original" "$here/README.ZK" || fail "README.ZK changed (>>)"
    fi
    exit $((failures > 0))
  fi
  posix_only "Wine cannot tell which file an inherited standard output is"
  readme 'one\r\ntwo\r\n'
  cp "$here/README.ZK" "$work/original"
  # Without the guard the program would copy the file onto its own end for ever.
  (cd "$here" && exec timeout 10 "${runner[@]}" "$program" >>README.ZK 2>"$work/err")
  status=$?
  expect_failure 'readme: README.ZK: input file is output file'
  cmp -s "$work/original" "$here/README.ZK" || fail "README.ZK changed (>>)"
  (cd "$here" && exec timeout 10 "${runner[@]}" "$program" 1<>README.ZK 2>"$work/err")
  status=$?
  expect_failure 'readme: README.ZK: input file is output file'
  cmp -s "$work/original" "$here/README.ZK" || fail "README.ZK changed (1<>)"
  ln -s README.ZK "$here/other" && (cd "$here" && exec timeout 10 "${runner[@]}" "$program" >>other 2>"$work/err")
  status=$?
  expect_failure 'readme: README.ZK: input file is output file'
  # Its own output pipe as the read-me: it would wait for ever for what only
  # it could write.
  rm "$here/README.ZK"
  ln -s /dev/stdout "$here/README.ZK"
  (cd "$here" && timeout 10 "${runner[@]}" "$program" 2>"$work/err" | cat >"$work/out"; exit "${PIPESTATUS[0]}")
  status=$?
  expect_failure 'readme: README.ZK: input file is output file'
  # Or its own standard error pipe, where the message itself goes.
  rm "$here/README.ZK"
  ln -s /dev/stderr "$here/README.ZK"
  (cd "$here" && timeout 10 "${runner[@]}" "$program" 2>&1 >/dev/null | cat >"$work/err"; exit "${PIPESTATUS[0]}")
  status=$?
  expect_failure 'readme: README.ZK: input file is output file'
  # Standard error that is the read-me file is written to only after the
  # last read: the read-me is shown.
  rm "$here/README.ZK"
  readme 'one\r\ntwo\r\n'
  : >"$work/err"
  (cd "$here" && exec timeout 10 "${runner[@]}" "$program" 2>>README.ZK >"$work/out")
  status=$?
  expect_screen 'one\ntwo\n'
  cmp -s "$work/original" "$here/README.ZK" || fail "README.ZK changed (2>>)"
  # A device that is both, as a terminal is, is read as it is.
  rm "$here/README.ZK"
  ln -s /dev/null "$here/README.ZK"
  (cd "$here" && exec timeout 10 "${runner[@]}" "$program" >/dev/null 2>"$work/err")
  status=$?
  [[ $status -eq 0 && ! -s $work/err ]] || fail "/dev/null in and out: status $status, $(cat "$work/err")"
  ;;
low_memory)
  posix_only "memory limits"
  [[ -z ${READMEZK_SANITIZED:-} ]] || skip "sanitizers reserve more address space than the limits"
  not_emulated "the emulator reserves more address space than the limits"
  readme 'hello\r\n'
  screen 'hello\n' >"$work/expected"
  # Below some limit (about 1 MiB of address space for the static build,
  # more for a shared one) the C library's start-up fails before the program
  # runs: a limit counts where the program, run without a read-me, gets as
  # far as its own message.
  tried=0
  for limit in '-v 1200' '-v 1600' '-v 2400' '-v 4000' '-d 200' '-d 600' '-d 1200'; do
    # shellcheck disable=SC2086
    started=$(cd "$work" && ulimit $limit && "${runner[@]}" "$program" 2>&1 >/dev/null)
    [[ $started == readme:* ]] || continue
    tried=$((tried + 1))
    # shellcheck disable=SC2086
    status=$(cd "$here" && ulimit $limit && "${runner[@]}" "$program" >"$work/out" 2>"$work/err"; echo $?)
    expect_shown_or_failure 'readme: README.ZK: Cannot allocate memory'
  done
  ((tried > 0)) || skip "the C library does not start under any of the limits"
  ;;
small_stack)
  posix_only "stack limits"
  [[ -z ${READMEZK_SANITIZED:-} ]] || skip "sanitizers need a larger stack"
  not_emulated "the emulator itself needs a larger stack"
  large_readme
  # The program reads no environment: it runs with none, so that the
  # caller's does not take the stack.
  # shellcheck disable=SC2016
  status=$(cd "$here" && env -i /bin/sh -c 'ulimit -s 16 && exec "$@"' sh "${runner[@]}" "$program" \
    >"$work/out" 2>"$work/err"; echo $?)
  expect_output
  ;;
few_descriptors)
  posix_only "descriptor limits"
  [[ -z ${READMEZK_SANITIZED:-} ]] || skip "sanitizer run-times need descriptors of their own"
  ! $binfmt_emulated || skip "not under binfmt_misc's $emulator: it holds a descriptor of the program's file"
  readme 'shown\r\n'
  # The shell needs descriptors of its own for redirections: the limit is
  # set after them. Standard input is never read: the file may take its
  # descriptor.
  (cd "$here" && exec <&- >"$work/out" 2>"$work/err" && ulimit -n 3 && exec "${runner[@]}" "$program")
  status=$?
  expect_screen 'shown\n'
  # Standard output closed: the file may not take it, and there is no other.
  (cd "$here" && exec </dev/null >&- 2>"$work/err" && ulimit -n 3 && exec "${runner[@]}" "$program")
  status=$?
  expect_failure 'readme: README.ZK: Too many open files'
  ;;
full_error_pipe)
  posix_only "non-blocking descriptors"
  [[ -n ${READMEZK_NONBLOCKING:-} ]] || skip "no nonblocking helper built"
  # Standard error is a non-blocking pipe, full when the message comes: it
  # arrives once the reader drains the pipe.
  (cd "$here" && "${runner[@]}" "$READMEZK_NONBLOCKING" --full-error "${runner[@]}" "$program" 2>&1 >/dev/null |
    { sleep 0.5; cat; } >"$work/all_err"; exit "${PIPESTATUS[0]}")
  status=$?
  tr -d 'x' <"$work/all_err" >"$work/err"
  expect_failure 'readme: README.ZK: No such file or directory'
  ;;
overlay_output)
  not_on_dos "no overlay file systems"
  [[ $(id -u) -eq 0 ]] || skip "mounting an overlay needs root"
  command -v mount >/dev/null || skip "no mount command"
  mkdir "$work/lower" "$work/upper" "$work/overlay_work" "$work/merged"
  mount -t overlay overlay -o "lowerdir=$work/lower,upperdir=$work/upper,workdir=$work/overlay_work" \
    "$work/merged" 2>/dev/null || skip "an overlay cannot be mounted here"
  trap 'umount "$work/merged" || umount -l "$work/merged"; rm -rf "$work"' EXIT
  here=$work/merged
  # The read-me seen through the overlay and in its upper folder is one
  # file with two identities: output appended to it in the upper folder
  # gets one copy, and the program ends. The size limit keeps a program
  # that would copy it for ever from filling the disk.
  for lines in 2 20000; do
    large_readme "$lines"
    ! $dos_like || sed -i 's/$/\r/' "$work/expected"
    cp "$here/README.ZK" "$work/original"
    (cd "$here" && ulimit -f 4096 &&
      exec timeout 10 "${runner[@]}" "$program" >>"$work/upper/README.ZK" 2>"$work/err")
    status=$?
    [[ $status -eq 0 && ! -s $work/err ]] || fail "$lines lines onto their own end: status $status, $(cat "$work/err")"
    cat "$work/original" "$work/expected" >"$work/twice"
    cmp -s "$work/twice" "$here/README.ZK" ||
      fail "$lines lines onto their own end: $(stat -c %s "$here/README.ZK") bytes, expected $(stat -c %s "$work/twice")"
  done
  ;;
growing_readme)
  not_on_dos "no pipes"
  # Shown to a pipe, a read-me that grows while it is read is read to its
  # end. The reader adds a line once the first has come, when the program
  # cannot have read more than the pipe holds.
  large_readme 200000
  ! $dos_like || sed -i 's/$/\r/' "$work/expected"
  screen 'added\n' >>"$work/expected"
  (cd "$here" && "${runner[@]}" "$program" 2>"$work/err" | {
    IFS= read -r first && printf '%s\n' "$first" && printf 'added\r\n' >>README.ZK && cat
  } >"$work/out"; exit "${PIPESTATUS[0]}")
  status=$?
  expect_output
  # The kernel's own files say they are empty: with output to a file, one is
  # still read to its end.
  if [[ -r /proc/version ]]; then
    rm "$here/README.ZK"
    ln -s /proc/version "$here/README.ZK"
    tr -d '\r' </proc/version >"$work/expected"
    ! $dos_like || sed -i 's/$/\r/' "$work/expected"
    run
    expect_output
  fi
  ;;
past_4_gib)
  not_on_dos "FAT holds no file past 4 GiB"
  # Emulated, it takes a while: it is run there for 32-bit programs alone
  # (ELF class 1), whose offsets are at stake.
  ! $emulated || [[ $(od -An -tu1 -j4 -N1 "$program") -eq 1 ]] ||
    skip "4 GiB take long emulated: checked on 32-bit programs"
  [[ -z ${READMEZK_SANITIZED:-} ]] || skip "4 GiB take minutes with sanitizers"
  # A sparse read-me of lines of 64 MiB of NULs, then lines past 4 GiB, each
  # ended as the screen ends it: what is shown is the file itself. Offsets
  # and sizes of 32 bits would have the file refused, or cut short. The
  # output is checked as it comes out of the pipe, by its length and CRC.
  # tmpfs reads its holes without filling the page cache: four times as fast.
  if [[ -d /dev/shm && -w /dev/shm ]] && here=$(mktemp -d /dev/shm/readme-e2e.XXXXXX); then
    trap 'rm -rf "$here" "$work"' EXIT
  else
    here=$work/here
  fi
  end=$'\n'
  ! $dos_like || end=$'\r\n'
  ulimit -S -f "$(ulimit -H -f)"
  : >"$here/README.ZK"
  line=$((64 << 20))
  for ((offset = line - ${#end}; offset < (1 << 32) + line; offset += line)); do
    printf '%s' "$end" | dd of="$here/README.ZK" bs=1 seek="$offset" conv=notrunc status=none
  done
  printf '%s' "past 4 GiB$end" "the last line$end" >>"$here/README.ZK"
  (($(stat -c %s "$here/README.ZK") > 1 << 32)) || skip "no file past 4 GiB can be made in $here"
  (($(stat -c '%b * %B' "$here/README.ZK") < 1 << 30)) || skip "no sparse files in $here"
  shown=$(cd "$here" && { "${runner[@]}" "$program" 2>"$work/err" </dev/null; echo $? >"$work/status"; } |
    cksum)
  [[ $shown == "$(cksum <"$here/README.ZK")" ]] ||
    fail "not shown as it is: CRC and length $shown, expected $(cksum <"$here/README.ZK")"
  status=$(cat "$work/status")
  [[ $status -eq 0 ]] || fail "status $status, expected 0"
  [[ ! -s $work/err ]] || fail "unexpected message: $(cat "$work/err")"
  ;;
fifo)
  posix_only "named pipes"
  mkfifo "$here/README.ZK"
  # The writer gives up after a while where the program never opens the
  # FIFO, and the program where the writer never comes.
  # shellcheck disable=SC2016
  timeout 20 bash -c '{
    printf "one\r"
    sleep 0.2
    printf "\ntwo"
    sleep 0.2
    printf "\r"
    sleep 0.2
    printf "\nthree"
  } >"$1"' writer "$here/README.ZK" &
  writer=$!
  bounded=(timeout -k 5 20)
  run
  wait "$writer" || fail "the writer was not read to its end (status $?)"
  expect_screen 'one\ntwo\nthree\n'
  ;;
unchanged)
  # Random bytes with LF line ends: every one is shown as it is, and the
  # read-me is left as it was.
  { head -c 300000 /dev/urandom | tr -d '\r\032'; printf '\n'; } >"$here/README.ZK"
  cp "$here/README.ZK" "$work/original"
  if $dos_like; then sed 's/$/\r/' "$work/original"; else cat "$work/original"; fi >"$work/expected"
  run
  expect_output
  cp "$work/out" "$work/first"
  run
  cmp -s "$work/original" "$here/README.ZK" || fail "README.ZK was changed"
  cmp -s "$work/first" "$work/out" || fail "two runs differ"
  ;;
buffer_edges)
  posix_only "the POSIX build's sizes: read blocks of 128 KiB, an output buffer of 132 KiB"
  # Each text is shown as it is, and again with a page no one may touch
  # right after every block and buffer, where the sanitizers do not watch.
  guarded=false
  [[ -n ${READMEZK_PRELOADABLE:-} && -n ${READMEZK_FAULTS:-} && -n ${READMEZK_GUARD_PAGES:-} &&
    -z ${READMEZK_SANITIZED:-} ]] && guarded=true
  for text in block_end buffer_end; do
    case $text in
    block_end)
      # Lines ended by lone CRs are copied one by one, a short one with
      # the bytes after it: the last of the first block ends at its end.
      for _ in {1..2048}; do printf '%063d\r' 0; done >"$here/README.ZK"
      ;;
    buffer_end)
      # A line carried across the first block fills most of the buffer;
      # lines that are copied fill it to one byte short of the room for a
      # short line and its line end; then comes a short line.
      {
        head -c 132072 /dev/zero | tr '\0' 'x'
        printf '\r\n'
        for _ in {1..29}; do printf '%099d\r\n' 0; done
        printf '%098d\r\n' 0
        printf '%096d\r\n' 1
      } >"$here/README.ZK"
      ;;
    esac
    printf 'after\r\n' >>"$here/README.ZK"
    tr '\r' '\n' <"$here/README.ZK" | tr -s '\n' >"$work/expected"
    before=$failures
    run
    expect_output
    if $guarded; then
      guard_pages=1 with_faults --
      expect_output
    fi
    ((failures == before)) || echo "  (text $text)" >&2
  done
  ;;
read_limit)
  # With output to a file (the read-me itself, seen as another), no more is
  # read than the read-me held when it was opened; to a pipe, all of it.
  large_readme
  with_faults FAULT_GROW=$'added\r\n' --
  expect_output
  large_readme
  printf 'added\n' >>"$work/expected"
  faults_to_pipe=1 with_faults FAULT_GROW=$'added\r\n' --
  expect_output
  ;;
dos_longest_line)
  # The segment's layout is fixed (cmake/dos.ld): the longest line the heap
  # holds is shown, one byte more ends the program with a message, after
  # the lines before it. The documents give the same figure.
  longest=35444
  for length in $longest $((longest + 1)); do
    { printf 'before\r\n'; head -c "$length" /dev/zero | tr '\0' 'x'; printf '\r\nafter\r\n'; } >"$here/README.ZK"
    run
    if ((length == longest)); then
      tr -d '\r' <"$here/README.ZK" | sed 's/$/\r/' >"$work/expected"
      expect_output
    else
      expect_failure 'readme: README.ZK: Cannot allocate memory'
      [[ $(cat "$work/out") == $'before\r' ]] || fail "the line before the long one was not shown alone"
    fi
  done
  figure="${longest:0:2},${longest:2}" # as the documents write it
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  for document in README.md doc/readme.1 doc/readme-dos.txt bench/README.md; do
    grep -q "$figure bytes" "$root/$document" || fail "$document does not give the longest line as $figure bytes"
  done
  ;;
dos_self_append)
  # DOS cannot tell whether standard output is the read-me: with output to
  # a disk file it reads no more than the file held when opened, so the
  # read-me is shown once, onto its own end, and the run ends.
  readme 'one\r\ntwo\r\n'
  cp "$here/README.ZK" "$work/original"
  DOS_OUTPUT='>> README.ZK' run
  [[ $status -eq 0 && ! -s $work/err ]] || fail "appending to itself: status $status, $(cat "$work/err")"
  cat "$work/original" "$work/original" >"$work/expected"
  cmp -s "$work/expected" "$here/README.ZK" || fail "README.ZK is not itself twice: $(od -c "$here/README.ZK" | head -5)"
  # Output to another file, an exact copy included, is never refused.
  cp "$work/original" "$here/README.ZK"
  cp "$work/original" "$here/COPY.ZK"
  DOS_OUTPUT='>> COPY.ZK' run
  cmp -s "$work/expected" "$here/COPY.ZK" || fail "the copy did not get the whole read-me"
  ;;
dos_fat_append)
  # On a FAT disk, as DOSBox's own driver holds one (imgmount), the read-me
  # appended to itself is itself twice: DOSBox writes the sector a file
  # last read back when the file is closed, over what was appended to it
  # meanwhile, so the read-me is closed once its last byte is read. Sizes
  # within a sector, at a sector's and a read block's end, over several
  # blocks, one long line, and a Ctrl-Z that leaves the file's last sectors
  # unread.
  command -v mkfs.fat >/dev/null && command -v mcopy >/dev/null || skip "needs dosfstools and mtools"
  image=$work/floppy.img
  for size in 1000 4096 5000 line ctrl_z; do
    if [[ $size == line ]]; then
      { head -c 30000 /dev/zero | tr '\0' 'x'; printf '\r\n'; } >"$work/original"
    elif [[ $size == ctrl_z ]]; then
      seq 1 120 | awk '{ printf "line %d of the read-me\r\n", $1 }' >"$work/text"
      { cat "$work/text"; printf '\x1a'; head -c 1500 /dev/zero | tr '\0' 'y'; } >"$work/original"
    else
      # Cut to the size, and not between a CR and its LF.
      seq 1 2000 | awk '{ printf "line %d of the read-me\r\n", $1 }' | head -c $((size - 2)) |
        sed '$ s/\r$/x/' >"$work/original"
      printf '\r\n' >>"$work/original"
    fi
    rm -f "$image" "$work/appended"
    mkfs.fat -C "$image" 1440 >/dev/null
    mcopy -i "$image" "$work/original" ::README.ZK
    DOS_FAT_IMAGE=$image DOS_OUTPUT='>> README.ZK' run
    [[ $status -eq 0 && ! -s $work/err ]] || fail "$size bytes onto their own end: status $status, $(cat "$work/err")"
    mcopy -i "$image" ::README.ZK "$work/appended"
    if [[ $size == ctrl_z ]]; then
      cat "$work/original" "$work/text" >"$work/expected"
    else
      cat "$work/original" "$work/original" >"$work/expected"
    fi
    nuls=$(tr -cd '\0' <"$work/appended" | wc -c)
    cmp -s "$work/expected" "$work/appended" ||
      fail "$size bytes onto their own end: $(stat -c %s "$work/appended") bytes, $nuls NULs"
  done
  ;;
dos_standard_handles)
  # The read-me never takes standard input's, output's or error's handle,
  # whichever of them are closed (the launcher closes them, and notes the
  # handles the program reads from): with standard output open it is
  # shown, without it the program ends with status 1.
  readme 'shown\r\n'
  for closed in 0 02 12 012; do
    before=$failures
    DOS_LAUNCH="/CLOSE:$closed /READS:C:\READS.TXT" run
    reads=$(cat "$here/READS.TXT" 2>/dev/null)
    [[ $reads =~ ^[0-9]+$ ]] || reads=0
    [[ $reads -ne 0 ]] || fail "no read noted"
    [[ $((reads & 7)) -eq 0 ]] || fail "read from a standard handle (bits $reads)"
    if [[ $closed == *1* ]]; then
      [[ $status -eq 1 ]] || fail "standard output closed: status $status"
    else
      expect_screen 'shown\n'
    fi
    rm -f "$here/READS.TXT"
    ((failures == before)) || echo "  (handles $closed closed)" >&2
  done
  ;;
dos_write_refused)
  # A write DOS refuses is told by its cause, which function 59h keeps (the
  # launcher makes every write to standard output fail with the first code
  # and 59h give the second). A write-protected disk comes back through the
  # critical error the user fails (83, then 19). A code a write cannot give,
  # left from an earlier call, as DOSBox does for a device that fails or a
  # CD, is the device's failure.
  readme 'one\r\ntwo\r\n'
  for case in '83,19|Read-only file system' '19,19|Read-only file system' '5,5|Permission denied' \
    '6,6|Bad file descriptor' '2,2|Input/output error' '8,8|Input/output error' '29,29|Input/output error' \
    '83,83|Input/output error'; do
    before=$failures
    DOS_LAUNCH="/REFUSE:${case%|*}" run
    expect_failure "readme: write error: ${case#*|}"
    [[ ! -s $work/out ]] || fail "output got through: $(cat -A "$work/out")"
    ((failures == before)) || echo "  (codes ${case%|*})" >&2
  done
  # DOSBox's own: AUX and COM1 with no serial port behind them.
  for device in AUX COM1; do
    before=$failures
    DOS_OUTPUT="> $device" run
    expect_failure 'readme: write error: Input/output error'
    ((failures == before)) || echo "  (output to $device)" >&2
  done
  ;;
dos_low_memory)
  # DOS loads a .COM program into the largest free block, and takes its
  # copy of the environment out of the same block first: the program needs
  # 62 KiB from its PSP, so that 64 KiB free is enough. With less it ends at
  # once, its message on standard error however standard output is
  # redirected.
  readme 'hello\r\n'
  for case in 40:refused 61:refused 64:shown 100:shown; do
    before=$failures
    DOS_LAUNCH="/FREE:${case%:*}" run
    if [[ ${case#*:} == shown ]]; then
      expect_screen 'hello\n'
    else
      expect_failure 'readme: README.ZK: Cannot allocate memory'
      [[ ! -s $work/out ]] || fail "standard output got: $(cat -A "$work/out")"
    fi
    ((failures == before)) || echo "  (with ${case%:*} KiB free)" >&2
  done
  ;;
dos_short_writes)
  # DOS writes less than it was asked to where a disk is full or a device
  # fails (the launcher halves every write to standard output).
  readme 'one\r\ntwo\r\n'
  for case in 'D:\OUT.TXT|No space left on device' 'NUL|Input/output error'; do
    before=$failures
    DOS_LAUNCH=/SHORT DOS_OUTPUT="> ${case%|*}" run
    expect_failure "readme: write error: ${case#*|}"
    ((failures == before)) || echo "  (output to ${case%|*})" >&2
  done
  ;;
*)
  echo "no such case: $case_name" >&2
  exit 2
  ;;
esac

if [[ $failures -gt 0 ]]; then
  exit 1
fi
echo "PASS: $case_name"
