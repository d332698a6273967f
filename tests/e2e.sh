#!/usr/bin/env bash
# End-to-end tests of the built program: e2e.sh CASE PROGRAM [RUNNER...]
# Each case runs PROGRAM (through RUNNER, such as wine, when given) in a
# fresh temporary folder and checks its output bytes, messages and status.
# A program built for another processor runs through RUNNER (qemu-user), and
# so do the cases' own helper programs of the same build.
# Exit status 77 marks a case this platform cannot run (reported as skipped).
# The cases are the labels of the case statement below, each at the start of
# a line: tests/CMakeLists.txt takes them from there (those named dos_ for
# the DOS build only), so a new case is its label and its body, here.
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
# The build's sizes (CMakeLists.txt): the cases at their edges move with them.
read_block=${READMEZK_READ_BLOCK_SIZE:?the build gives the read block size}
output_buffer=${READMEZK_OUTPUT_BUFFER_SIZE:?the build gives the output buffer size}

# No file a case writes, the program's output included, grows past 256 MiB:
# a program that writes for ever fails its case (SIGXFSZ) and leaves the disk.
# (A soft limit: a case that makes a larger file itself raises it.)
ulimit -S -f 262144

# glibc fills the memory malloc hands out with 0x5A (and what is freed with
# 0xA5), so that a read of bytes never written shows in any case, not only
# where fresh memory happens to be zero. The sanitizer build's own malloc
# takes no notice.
$dos_like || export GLIBC_TUNABLES=${GLIBC_TUNABLES:+$GLIBC_TUNABLES:}glibc.malloc.perturb=165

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
# set (into the command $faults_reader where that is set), else to a file:
# appended to $work/out where $faults_append is set.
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
    (cd "$here" && "${command[@]}" 2>"$work/err" </dev/null | ${faults_reader:-cat} >"$work/out"
      exit "${PIPESTATUS[0]}")
  elif [[ -n ${faults_append:-} ]]; then
    (cd "$here" && exec "${command[@]}" >>"$work/out" 2>"$work/err" </dev/null)
  else
    (cd "$here" && exec "${command[@]}" >"$work/out" 2>"$work/err" </dev/null)
  fi
  status=$?
}

# with_hooks VARIABLE=VALUE... -- runs the Windows program with the hooks
# of tools/kernel_hooks.cpp loaded into it and the variables set, which tell
# what the system calls it hooks tell the program; its output goes to
# $work/out. The program is the one built: only its imports are changed.
with_hooks() {
  $windows || skip "Windows' import tables"
  [[ -n ${READMEZK_WITH_HOOKS:-} ]] || skip "no with_hooks helper built"
  local settings=()
  while [[ $1 != -- ]]; do settings+=("$1"); shift; done
  shift
  (cd "$here" && exec "${bounded[@]}" env "${settings[@]}" "${runner[@]}" "$READMEZK_WITH_HOOKS" "$program" "$@" \
    >"$work/out" 2>"$work/err" </dev/null)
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
  for length in $((read_block + 8928)) $((2 * read_block + 37856)) $((read_block + 18929)) \
    $((2 * read_block)) $((read_block + 68927)) "$read_block" $((read_block + 38928)); do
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
    # Names that are not it: longer, shorter, and differing from it in one
    # byte at each place in turn, by another letter, or by a byte that is
    # no letter's other case.
    rm "$here"/*
    for spelled in README.ZKX README README.Z $'README\x0eZK' $'README\x0dZK' 'README.Z{' \
      {S,s}EADME.ZK R{F,f}ADME.ZK RE{B,b}DME.ZK REA{E,e}ME.ZK READ{N,n}E.ZK READM{F,f}.ZK \
      README_ZK README.{A,a}K README.Z{L,l}; do
      printf 'not it\r\n' >"$here/$spelled"
    done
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
  fi
  if ! $dos; then
    # Where no name is README.ZK as spelled, the first in byte order is
    # taken, whichever the folder lists first. tmpfs lists names by when
    # they were made, so there both orders are met, for two names and, on
    # POSIX, for three.
    if [[ -d /dev/shm && -w /dev/shm ]] && here=$(mktemp -d /dev/shm/readme-e2e.XXXXXX); then
      trap 'rm -rf "$here" "$work"' EXIT
    fi
    orders=('readme.zk ReadMe.Zk' 'ReadMe.Zk readme.zk')
    $windows || orders+=('readme.zk ReadMe.Zk README.zk' 'README.zk ReadMe.Zk readme.zk')
    for names in "${orders[@]}"; do
      rm -rf "${here:?}"/*
      read -ra spelled_names <<<"$names"
      for spelled in "${spelled_names[@]}"; do
        printf '%s\r\n' "$spelled" >"$here/$spelled"
      done
      first=$(printf '%s\n' "${spelled_names[@]}" | LC_ALL=C sort | head -n 1)
      run
      expect_screen '%s\n' "$first"
      ((failures == 0)) || { echo "  (names made in the order $names)" >&2; break; }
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
  # A read-me there is, that cannot be read, is not passed over for a name
  # that differs from it in case.
  printf 'lower case\r\n' >"$here/readme.zk"
  run
  expect_failure 'readme: README.ZK: Permission denied'
  ;;
exact_name_errors)
  posix_only "symbolic links and sockets"
  # The exact name fails for a reason of its own: that reason is told, and
  # no name that differs from it in case is taken in its place.
  printf 'lower case\r\n' >"$here/readme.zk"
  ln -s README.ZK "$here/README.ZK"
  run
  expect_failure 'readme: README.ZK: Too many levels of symbolic links'
  rm "$here/README.ZK"
  if command -v python3 >/dev/null; then
    python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$here/README.ZK"
    run
    expect_failure 'readme: README.ZK: No such device or address'
  fi
  ;;
case_variant_kinds)
  posix_only "FIFOs, sockets and devices"
  # Names that differ from README.ZK in case and are no regular file are
  # passed over, each before one that is: a FIFO (which would have the
  # program wait for a writer), a link to one, a device, a link to a
  # folder, a dangling link, and a socket where one can be made. None of
  # them is opened: a writer waiting for a reader of the FIFO still waits.
  bounded=(timeout -k 5 20)
  for kind in fifo fifo_link device folder_link dangling socket; do
    before=$failures
    rm -rf "${here:?}"/* "$work/fifo"
    case $kind in
    fifo) mkfifo "$here/README.zk" ;;
    fifo_link) mkfifo "$work/fifo" && ln -s "$work/fifo" "$here/README.zk" ;;
    device) ln -s /dev/zero "$here/README.zk" ;;
    folder_link) ln -s / "$here/README.zk" ;;
    dangling) ln -s nowhere "$here/README.zk" ;;
    socket)
      command -v python3 >/dev/null || continue
      python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$here/README.zk"
      ;;
    esac
    writer=
    if [[ $kind == fifo ]]; then
      bash -c 'printf "the FIFO\r\n" >"$1"' writer "$here/README.zk" &
      writer=$!
      # Until it waits in its open (or a while, where that cannot be seen).
      for _ in {1..50}; do
        [[ $(cat "/proc/$writer/wchan" 2>/dev/null) != fifo_open ]] || break
        sleep 0.05
      done
    fi
    printf 'lower case\r\n' >"$here/readme.zk"
    run
    expect_screen 'lower case\n'
    if [[ -n $writer ]]; then
      kill -0 "$writer" 2>/dev/null || fail "the FIFO was opened: its writer did not wait"
      kill "$writer" 2>/dev/null
      wait "$writer" 2>/dev/null
    fi
    # Alone, it is not the read-me: the exact name's error is told.
    rm "$here/readme.zk"
    run
    expect_failure 'readme: README.ZK: No such file or directory'
    ((failures == before)) || echo "  (a case variant that is a $kind)" >&2
  done
  # A link to a regular file is one, and is shown.
  rm -rf "${here:?}"/*
  printf 'linked\r\n' >"$work/real"
  ln -s "$work/real" "$here/readme.zk"
  run
  expect_screen 'linked\n'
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
short_reads)
  # Reads that give less than was asked for, as FUSE with direct_io and
  # network file systems do, of sizes around the system's pages and read
  # blocks, with output to a pipe and appended to a file that holds the
  # read-me already, where only what the read-me held is read.
  large_readme 6000
  cp "$work/expected" "$work/shown"
  cp "$here/README.ZK" "$work/original"
  for most in 1 7 4095 4096 65537 131071; do
    before=$failures
    cp "$work/original" "$here/README.ZK"
    cp "$work/shown" "$work/expected"
    faults_to_pipe=1 with_faults FAULT_SHORT_READ=$most --
    expect_output
    cp "$work/original" "$work/out"
    cat "$work/original" "$work/shown" >"$work/expected"
    faults_append=1 with_faults FAULT_SHORT_READ=$most FAULT_GROW=$'added\r\n' --
    expect_output
    ((failures == before)) || echo "  (reads of at most $most bytes)" >&2
  done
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
pipe_size)
  posix_only "pipe sizes"
  [[ -n ${READMEZK_PIPE_SIZE:-} ]] || skip "no pipe_size helper built"
  # The pipe to the reader is made 256 KiB, or less where the user's pipe
  # quota (in pages: 0 for none) leaves no 256th for it, in halves down to
  # the 64 KiB a pipe starts with; never smaller than it was.
  large_readme 2000
  page=$(getconf PAGESIZE)
  initial=$(echo x | "${runner[@]}" "$READMEZK_PIPE_SIZE")
  [[ $initial =~ ^[0-9]+$ ]] || skip "the size of a pipe cannot be told here"
  # Expected for a quota of that many pages.
  expected_size() {
    local size=262144 share=$(($1 / 256))
    if (($1 > 0)); then
      while ((size > share * page)); do size=$((size / 2)); done
    fi
    echo $((size > initial ? size : initial))
  }
  quota=$(cat /proc/sys/fs/pipe-user-pages-soft 2>/dev/null) || quota=
  for case in "the system's|$quota" '0|0' '16384|16384' '16383|16383' '8192|8192' '4096|4096' '1024|1024' \
    'unreadable|x'; do
    given=${case%%|*}
    pages=${case#*|}
    [[ -n $pages ]] || continue
    if [[ $given == "the system's" ]]; then
      faults_to_pipe=1 faults_reader="${runner[*]} $READMEZK_PIPE_SIZE" with_faults --
    else
      faults_to_pipe=1 faults_reader="${runner[*]} $READMEZK_PIPE_SIZE" with_faults FAULT_PIPE_QUOTA="$pages" --
    fi
    if [[ $pages == x ]]; then want=$initial; else want=$(expected_size "$pages"); fi
    [[ $status -eq 0 && ! -s $work/err ]] || fail "quota $given: status $status, $(cat "$work/err")"
    [[ $(cat "$work/out") == "$want" ]] || fail "quota of $given pages: a pipe of $(cat "$work/out") bytes, expected $want"
  done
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
    # program that would copy it for ever from filling the disk. (A handle
    # Windows opened, it can tell: output_opened_by_windows.)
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
  # Where the name that differs in case was opened, the message names it.
  rm "$here/other" && mv "$here/README.ZK" "$here/readme.zk"
  (cd "$here" && exec timeout 10 "${runner[@]}" "$program" >>readme.zk 2>"$work/err")
  status=$?
  expect_failure 'readme: readme.zk: input file is output file'
  cmp -s "$work/original" "$here/readme.zk" || fail "readme.zk changed (>>)"
  mv "$here/readme.zk" "$here/README.ZK"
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
  # Only a name that differs in case: the folder's listing is let go before
  # it is opened, under the tightest limits, with standard input closed, or
  # open and descriptor 3 the one free.
  mv "$here/README.ZK" "$here/readme.zk"
  for limit in 3 4; do
    (cd "$here" && if ((limit == 3)); then exec <&-; else exec </dev/null 3<&-; fi &&
      exec >"$work/out" 2>"$work/err" && ulimit -n "$limit" && exec "${runner[@]}" "$program")
    status=$?
    expect_screen 'shown\n'
  done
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
  # The kernel's own files say they are empty (/proc) or a page long (/sys):
  # with output to a file, one is still read to its end; on POSIX also
  # appended to a file longer than it.
  files=(/proc/version)
  befores=('')
  $windows || files+=(/sys/devices/system/cpu/online)
  $windows || befores+=("$(head -c 20000 /dev/zero | tr '\0' 'x')")
  for file in "${files[@]}"; do
    [[ -r $file ]] || continue
    rm -f "$here/README.ZK"
    ln -s "$file" "$here/README.ZK"
    for before in "${befores[@]}"; do
      printf '%s' "$before" >"$work/out"
      (cd "$here" && exec "${bounded[@]}" "${runner[@]}" "$program" >>"$work/out" 2>"$work/err" </dev/null)
      status=$?
      { printf '%s' "$before"; tr -d '\r' <"$file"; } >"$work/expected"
      ! $dos_like || sed -i 's/$/\r/' "$work/expected"
      expect_output
      ((failures == 0)) || { echo "  ($file appended to ${#before} bytes)" >&2; break 2; }
    done
  done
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
  # With standard error closed too, where the FIFO would take its
  # descriptor and be taken for an output the program reads.
  for error in open closed; do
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
    if [[ $error == open ]]; then
      run
    else
      : >"$work/err"
      (cd "$here" && exec "${bounded[@]}" "${runner[@]}" "$program" >"$work/out" 2>&- </dev/null)
      status=$?
    fi
    wait "$writer" || fail "the writer was not read to its end (status $?), standard error $error"
    expect_screen 'one\ntwo\nthree\n'
  done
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
  posix_only "the screen's line end is one byte on POSIX systems only"
  # Each text is shown as it is, and again with a page no one may touch
  # right after every block and buffer, where the sanitizers do not watch.
  guarded=false
  [[ -n ${READMEZK_PRELOADABLE:-} && -n ${READMEZK_FAULTS:-} && -n ${READMEZK_GUARD_PAGES:-} &&
    -z ${READMEZK_SANITIZED:-} ]] && guarded=true
  # Where the processor has AVX-512, the x86-64 program rewrites CRs to
  # LFs in the block and few lines of these texts are copied: with the
  # guard pages they are shown once more under valgrind, whose processor
  # has none. (e_machine 3Eh: x86-64.)
  again_without_avx512=false
  $guarded && [[ ${#runner[@]} -eq 0 ]] && command -v valgrind >/dev/null &&
    grep -qw avx512_vbmi2 /proc/cpuinfo &&
    [[ $(od -An -tx1 -j18 -N2 "$READMEZK_PRELOADABLE" | tr -d ' \n') == 3e00 ]] &&
    again_without_avx512=true
  for text in block_end ctrl_z_at_block_end buffer_end; do
    case $text in
    block_end)
      # Lines ended by lone CRs are copied one by one, a short one with
      # the bytes after it: the last of the first block ends at its end.
      for ((i = 0; i < read_block / 64; i++)); do printf '%063d\r' 0; done >"$here/README.ZK"
      ;;
    ctrl_z_at_block_end)
      # A line ended by a Ctrl-Z, the first block's last byte, is copied
      # with the bytes after it, on every processor: its third piece too
      # (70 bytes).
      {
        for ((i = 0; i < read_block / 64 - 2; i++)); do printf '%063d\r' 0; done
        printf '%056d\r%070d\x1A' 0 1
      } >"$here/README.ZK"
      ;;
    buffer_end)
      # A line carried across the first block fills most of the buffer;
      # lines that are copied fill it to one byte short of the room for a
      # short line (96 bytes) and its line end (1): 29 of 100 bytes and
      # one of 99 on the screen; then comes a short line.
      long=$((output_buffer - 29 * 100 - 99 - 97))
      ((long > read_block)) || fail "the buffer leaves too little room after a block for this case"
      {
        head -c "$long" /dev/zero | tr '\0' 'x'
        printf '\r\n'
        for _ in {1..29}; do printf '%099d\r\n' 0; done
        printf '%098d\r\n' 0
        printf '%096d\r\n' 1
      } >"$here/README.ZK"
      ;;
    esac
    printf 'after\r\n' >>"$here/README.ZK"
    sed '/\x1A/{s/\x1A.*//;q}' "$here/README.ZK" | tr '\r' '\n' | tr -s '\n' >"$work/expected"
    before=$failures
    run
    expect_output
    if $guarded; then
      guard_pages=1 with_faults --
      expect_output
    fi
    if $again_without_avx512; then
      runner=(valgrind -q --tool=none)
      guard_pages=1 with_faults --
      runner=()
      expect_output
    fi
    ((failures == before)) || echo "  (text $text)" >&2
  done
  ;;
read_limit)
  # A read-me that grows while it is read, as one onto whose end its own
  # output goes under another identity does. With output appended to a
  # file as long as the read-me, no more is read than the file held when
  # the program started; with output to a file it outgrows, or to a pipe,
  # all of it is read.
  large_readme
  cp "$here/README.ZK" "$work/original"
  cp "$work/expected" "$work/shown"
  for output in same_size one_byte_shorter empty pipe; do
    before=$failures
    cp "$work/original" "$here/README.ZK"
    case $output in
    same_size) cp "$work/original" "$work/out" ;;
    one_byte_shorter) head -c -1 "$work/original" >"$work/out" ;;
    *) : >"$work/out" ;;
    esac
    { cat "$work/out" "$work/shown"; [[ $output == same_size ]] || printf 'added\n'; } >"$work/expected"
    if [[ $output == pipe ]]; then
      faults_to_pipe=1 with_faults FAULT_GROW=$'added\r\n' --
    else
      faults_append=1 with_faults FAULT_GROW=$'added\r\n' --
    fi
    expect_output
    ((failures == before)) || echo "  (output: $output)" >&2
  done
  ;;
lying_sizes)
  # A FUSE file system with direct_io, over a folder: every file tells its
  # size as 0, or as 4096 whatever it holds, or its own, and reads give all
  # that is asked or at most 1000 bytes. Appended onto its own end, seen
  # through the mount, the read-me is shown once; to another file, or to a
  # pipe, all of it. The size limit keeps a program that would copy it for
  # ever from filling the disk.
  posix_only "FUSE"
  [[ -n ${READMEZK_LYING_FS:-} ]] || skip "no FUSE test file system built (it needs libfuse3, and this processor)"
  [[ -c /dev/fuse && -r /dev/fuse && -w /dev/fuse ]] || skip "no /dev/fuse to mount with"
  command -v fusermount3 >/dev/null || [[ $(id -u) -eq 0 ]] || skip "no fusermount3 to mount with"
  mkdir "$work/lower" "$work/mount"
  here=$work/mount
  mounted=
  unmount() {
    [[ -n $mounted ]] || return 0
    fusermount3 -u "$work/mount" 2>/dev/null || umount "$work/mount" 2>/dev/null || umount -l "$work/mount"
    wait "$mounted" 2>/dev/null
    mounted=
  }
  trap 'unmount; rm -rf "$work"' EXIT
  for lines in 2 20000; do
    seq 0 $((lines - 1)) | awk '{ printf "line %d of a large read-me\r\n", $1 }' >"$work/lower/README.ZK"
    tr -d '\r' <"$work/lower/README.ZK" >"$work/shown"
    cp "$work/lower/README.ZK" "$work/original"
    for told in 0 4096 own; do
      for most in 0 1000; do
        options=source=$work/lower,most=$most
        [[ $told == own ]] || options+=,told_size=$told
        "$READMEZK_LYING_FS" "$work/mount" -f -o "$options" 2>"$work/fs_err" &
        mounted=$!
        for _ in {1..100}; do
          mountpoint -q "$work/mount" && break
          kill -0 "$mounted" 2>/dev/null || break
          sleep 0.05
        done
        mountpoint -q "$work/mount" || skip "FUSE cannot mount here: $(cat "$work/fs_err")"
        before=$failures
        cp "$work/original" "$work/lower/README.ZK"
        (cd "$here" && ulimit -f 4096 &&
          exec timeout 10 "${runner[@]}" "$program" >>"$work/lower/README.ZK" 2>"$work/err")
        status=$?
        [[ $status -eq 0 && ! -s $work/err ]] || fail "onto its own end: status $status, $(cat "$work/err")"
        cat "$work/original" "$work/shown" >"$work/expected"
        cmp -s "$work/expected" "$work/lower/README.ZK" ||
          fail "onto its own end: $(stat -c %s "$work/lower/README.ZK") bytes, expected $(stat -c %s "$work/expected")"
        cp "$work/original" "$work/lower/README.ZK"
        cp "$work/shown" "$work/expected"
        run
        expect_output
        (cd "$here" && "${runner[@]}" "$program" 2>"$work/err" | cat >"$work/out"; exit "${PIPESTATUS[0]}")
        status=$?
        expect_output
        unmount
        ((failures == before)) || echo "  ($lines lines, sizes told: $told, reads of at most $most bytes)" >&2
      done
    done
  done
  ;;
console_parts)
  $windows || skip "Windows' console alone writes in parts"
  command -v script >/dev/null && command -v iconv >/dev/null || skip "needs script and iconv"
  # Output to the console goes in parts of 16 KiB; where two meet, no
  # character of the console's code page is cut in two. Wine's console on
  # a terminal of its own (made by script) shows the text as UTF-8. Each
  # line is of characters of one to three bytes (UTF-8), or of one and two
  # (Japanese, Simplified Chinese), and long enough to be cut several
  # times; the three lines start at three offsets, so that the cuts meet
  # characters at different bytes.
  characters() { LC_ALL=C.UTF-8 grep -o . "$1" | sort -u | tr -d '\n'; }
  for case in '65001|UTF-8|aé€' '932|CP932|a亜表ｱ漾滝' '936|GBK|a中文'; do
    page=${case%%|*} charset=${case#*|} charset=${charset%|*} characters=${case##*|}
    for shift in '' b bb; do
      printf '%s' "$shift"
      for _ in {1..8000}; do printf '%s' "$characters"; done
      printf '\r\n'
    done | iconv -f UTF-8 -t "$charset" >"$here/README.ZK"
    iconv -f "$charset" -t UTF-8 "$here/README.ZK" | tr -d '\r\n' >"$work/expected"
    (cd "$here" && LC_ALL=C.UTF-8 exec "${bounded[@]}" script -qfec \
      "$(printf '%q ' "${runner[@]}" cmd /c "chcp $page >nul & Z:${program//\//\\}")" \
      "$work/typescript" </dev/null >/dev/null 2>&1)
    status=$?
    # What the console writes, without its control sequences and line ends,
    # holds the text's characters and no other. (It writes a row again
    # where a write ends within it, so the text may show more than once.)
    sed -n '2,$p' "$work/typescript" | sed '$d' | sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' | tr -d '\r\n' >"$work/out"
    [[ $status -eq 0 ]] || fail "code page $page: status $status"
    [[ $(characters "$work/out") == "$(characters "$work/expected")" ]] ||
      fail "code page $page: shown as $(characters "$work/out"), not $(characters "$work/expected")"
    (($(stat -c %s "$work/out") >= $(stat -c %s "$work/expected"))) ||
      fail "code page $page: $(stat -c %s "$work/out") bytes shown of $(stat -c %s "$work/expected")"
  done
  ;;
windows_short_writes)
  # WriteFile may write less than it was asked to, to a pipe or a file as to
  # a console, and the rest is written after it; Wine writes in full. The
  # sizes, around the system's pages and the output buffer
  # ($output_buffer bytes), which a write is of at most.
  large_readme 10000
  cp "$here/README.ZK" "$work/expected" # its lines end as the screen's
  for most in 1 7 4095 4096 $((output_buffer - 1)) $((output_buffer + 1)); do
    with_hooks HOOK_SHORT_WRITE=$most --
    expect_output
    ((failures == 0)) || { echo "  (writes of at most $most bytes)" >&2; break; }
  done
  # A write that tells success but wrote nothing fails: the first, a later
  # one, and one that goes on from a short write. What was written before
  # it stands.
  for settings in HOOK_ZERO_WRITE=1 HOOK_ZERO_WRITE=3 'HOOK_SHORT_WRITE=4096 HOOK_ZERO_WRITE=2'; do
    read -ra hook_settings <<<"$settings"
    with_hooks "${hook_settings[@]}" --
    expect_failure 'readme: write error: Input/output error'
    cmp -s "$work/out" <(head -c "$(stat -c %s "$work/out")" "$work/expected") ||
      fail "$settings: the output is not the read-me's start"
  done
  ;;
windows_console_writes)
  # Written to a console, each write is of at most 16 KiB (before Windows 8
  # a larger one fails), cut where a character of the console's output code
  # page starts; its input code page, which a program may have set apart,
  # has no say. Wine's console takes any size and both pages at once, so
  # the hooks tell a console of two pages and the size of each write. Each
  # line runs past a part's 16 KiB, shifted by one more byte than the one
  # before, so that the cut meets every byte of a run of characters of one
  # to three bytes (UTF-8) or of one and two (Japanese, Simplified Chinese);
  # one line is of several parts, and three lines of one byte characters
  # end at the edge. A part that is not whole characters fails to decode.
  part=16384
  for case in '65001|437|UTF-8|aé€' '932|437|CP932|a亜表ｱ漾滝' '65001|932|UTF-8|aé€' \
    '932|65001|CP932|a亜表ｱ漾滝' '936|437|GBK|a中文'; do
    IFS='|' read -r output_page input_page charset characters <<<"$case"
    run_bytes=$(printf '%s' "$characters" | iconv -f UTF-8 -t "$charset" | wc -c)
    {
      for ((shift = 0; shift < run_bytes; ++shift)); do
        printf "%${shift}s" '' | tr ' ' b
        for ((run = 0; run <= (part - shift) / run_bytes; ++run)); do printf '%s' "$characters"; done
        printf '\r\n'
      done
      for ((run = 0; run < 3 * part / run_bytes; ++run)); do printf '%s' "$characters"; done
      printf '\r\n'
      for size in $((part - 3)) $((part - 2)) $((part - 1)); do
        printf "%${size}s\r\n" '' | tr ' ' c
      done
    } | iconv -f UTF-8 -t "$charset" >"$here/README.ZK"
    cp "$here/README.ZK" "$work/expected" # its lines end as the screen's
    with_hooks HOOK_CONSOLE="$output_page:$input_page" HOOK_WRITE_SIZES=1 --
    tr -d '\r' <"$work/err" | sed -n 's/^kernel_hooks: write //p' >"$work/sizes"
    sed -i '/^kernel_hooks: write /d' "$work/err"
    expect_output
    at=0
    while read -r size; do
      ((size <= part)) || fail "a write of $size bytes at byte $at"
      tail -c +$((at + 1)) "$work/out" | head -c "$size" | iconv -f "$charset" -t UTF-8 >/dev/null 2>&1 ||
        fail "the write of $size bytes at byte $at is not whole characters of $charset"
      at=$((at + size))
    done <"$work/sizes"
    ((at == $(stat -c %s "$work/out"))) || fail "writes of $at bytes in all"
    ((failures == 0)) || { echo "  (output code page $output_page, input code page $input_page)" >&2; break; }
  done
  ;;
windows_file_identity)
  # A file is the read-me only where its volume's serial number and both
  # halves of its index are the read-me's; the files the tests make lie on
  # one volume, with indexes in the low half, so the hooks tell them.
  # Each: output's identity, the read-me's (serial:high:low), and whether
  # they are one file. Each field differs in its lowest bit and its
  # highest, and the halves of the index are crossed.
  readme 'one\r\ntwo\r\n'
  for ids in 1:0:5/1:0:5/same 0xffffffff:0xffffffff:0xffffffff/0xffffffff:0xffffffff:0xffffffff/same \
    2:0:5/3:0:5/other 0x80000001:0:5/1:0:5/other 1:1:5/1:0:5/other 1:0x80000000:5/1:0:5/other \
    1:0:4/1:0:5/other 1:0:0x80000005/1:0:5/other 1:5:7/1:7:5/other; do
    with_hooks HOOK_OUTPUT_ID="${ids%%/*}" HOOK_INPUT_ID="$(cut -d/ -f2 <<<"$ids")" --
    if [[ $ids == */same ]]; then
      expect_failure 'readme: README.ZK: input file is output file'
    else
      expect_screen 'one\ntwo\n'
    fi
    ((failures == 0)) || { echo "  (identities $ids)" >&2; break; }
  done
  ;;
windows_large_size)
  # With output to a disk file, no more is read than the read-me held when
  # it was opened, however large: a size past 4 GiB is told, of which the
  # low half is less than the read-me holds, or none. (A read-me of 4 GiB
  # would be written each run.)
  readme 'one\r\ntwo\r\nthree\r\n'
  for size in $((1 << 32)) $(((1 << 32) + 1)) $(((1 << 32) + 8)) $(((1 << 33) + 8)) $(((1 << 63) - 1)); do
    with_hooks HOOK_FILE_SIZE=$size --
    expect_screen 'one\ntwo\nthree\n'
    ((failures == 0)) || { echo "  (a size of $size told)" >&2; break; }
  done
  # The size told bounds what is read.
  with_hooks HOOK_FILE_SIZE=8 --
  expect_screen 'one\ntwo\n'
  ;;
windows_read_errors)
  # A read that fails is told in Windows' words for its code, whether it is
  # the first or one after lines were shown; a pipe's writer gone (109) is
  # the text's end. Lines of 65 bytes with CR LF, past one block.
  for ((i = 0; i < read_block / 65 + 20; i++)); do printf '%063d\r\n' "$i"; done >"$here/README.ZK"
  shown=$((read_block / 65)) # the whole lines of the first block
  for read in 1 2; do
    for failure in "33:Lock violation" "5:Permission denied" "6:Bad file descriptor" \
      "19:Read-only file system" "112:No space left on device"; do
      with_hooks HOOK_READ_FAIL=$read:${failure%%:*} --
      expect_failure "readme: README.ZK: ${failure#*:}"
      # (The screen's line ends are the read-me's: CR LF.)
      head -n $(((read - 1) * shown)) "$here/README.ZK" >"$work/expected"
      cmp -s "$work/expected" "$work/out" || fail "read $read, code ${failure%%:*}: not the lines before it"
    done
    # The text ends where the block does: its last line, cut there, is
    # shown with the screen's line end.
    head -c $(((read - 1) * read_block)) "$here/README.ZK" >"$work/expected"
    case $(((read - 1) * read_block % 65)) in
    0) ;;
    64) printf '\n' >>"$work/expected" ;; # the block ends on the line's CR
    *) printf '\r\n' >>"$work/expected" ;;
    esac
    with_hooks HOOK_READ_FAIL=$read:109 --
    expect_output
  done
  ;;
windows_folder_listings)
  # The folder as Windows may list it. One that cannot be listed (entered,
  # not read): README.ZK, opened, is shown, whatever the error. The root of
  # a FAT disk, with no "." and "..": the first name listed is looked at,
  # alone or before others.
  printf 'exact\r\n' >"$here/README.ZK"
  for code in 5 3 2; do
    with_hooks HOOK_SEARCH_FAIL=1:$code --
    expect_screen 'exact\n'
  done
  rm "$here/README.ZK"
  printf 'lower case\r\n' >"$here/readme.zk"
  with_hooks HOOK_NO_DOT_ENTRIES=1 --
  expect_screen 'lower case\n'
  printf 'other\r\n' >"$here/zz.txt"
  with_hooks HOOK_NO_DOT_ENTRIES=1 --
  expect_screen 'lower case\n'
  ;;
windows_handles_closed)
  # Every file the program opens and every search of its folder it starts
  # is closed by its end, and no block of _aligned_malloc's is given to
  # free(): where the name is listed as it is; where only a name that
  # differs in case is (the exact name opens it under Wine, and the folder
  # is then read for it); where a directory has the name; where none is
  # there.
  readme 'exact\r\n'
  with_hooks HOOK_HANDLES=1 --
  expect_screen 'exact\n'
  rm "$here/README.ZK"
  printf 'lower case\r\n' >"$here/readme.zk"
  with_hooks HOOK_HANDLES=1 --
  expect_screen 'lower case\n'
  mkdir "$here/README.ZK"
  with_hooks HOOK_HANDLES=1 --
  expect_screen 'lower case\n'
  rm -rf "${here:?}"/*
  with_hooks HOOK_HANDLES=1 --
  expect_failure 'readme: README.ZK: No such file or directory'
  # A name that opens, listed otherwise, and the name listed then opens no
  # more (it is gone, or denied): there is no such file.
  printf 'lower case\r\n' >"$here/readme.zk"
  for code in 2 5; do
    with_hooks HOOK_HANDLES=1 HOOK_OPEN_FAIL=2:$code --
    expect_failure 'readme: README.ZK: No such file or directory'
  done
  ;;
windows_long_line)
  $windows || skip "the 32-bit Windows program's address space"
  # A 32-bit program has 2 GiB of address space unless it is marked large-
  # address aware, when it has 4 GiB on 64-bit Windows (and under Wine): a
  # line of 800 MiB is shown, whose buffer, as it grows, needs more address
  # space than an unmarked program has (which ends with "Cannot allocate
  # memory"). (The 64-bit program is tried too: it has the space.) tmpfs
  # reads its holes without filling the page cache.
  if [[ -d /dev/shm && -w /dev/shm ]] && here=$(mktemp -d /dev/shm/readme-e2e.XXXXXX); then
    trap 'rm -rf "$here" "$work"' EXIT
  fi
  ulimit -S -f "$(ulimit -H -f)"
  truncate -s $((800 << 20)) "$here/README.ZK"
  printf '\r\nafter\r\n' >>"$here/README.ZK"
  shown=$(cd "$here" && { "${runner[@]}" "$program" 2>"$work/err" </dev/null; echo $? >"$work/status"; } | cksum)
  status=$(cat "$work/status")
  [[ $status -eq 0 && ! -s $work/err ]] || fail "a line of 800 MiB: status $status, $(cat "$work/err")"
  [[ $shown == "$(cksum <"$here/README.ZK")" ]] || fail "a line of 800 MiB: not shown as it is ($shown)"
  ;;
held_readme)
  $windows || skip "Windows' share modes"
  [[ -n ${READMEZK_HOLD_FILE:-} ]] || skip "no hold_file helper built"
  # Another program holds the read-me open and shares it with none: told
  # in Windows' reason, not the C library's. (A lock on a part of it is
  # told as a lock violation on Windows; Wine lets a read pass a lock.)
  readme 'one\r\ntwo\r\n'
  coproc holder { cd "$here" && exec "${runner[@]}" "$READMEZK_HOLD_FILE" README.ZK 2>&1; }
  held=
  IFS= read -r -t 30 held <&"${holder[0]}"
  [[ $held == held* ]] || fail "the read-me was not held: $held"
  run
  expect_failure 'readme: README.ZK: Sharing violation'
  eval "exec ${holder[1]}>&-"
  wait "$holder_PID"
  # Let go, it is shown.
  run
  expect_screen 'one\ntwo\n'
  ;;
output_opened_by_windows)
  $windows || skip "Windows handles"
  [[ -n ${READMEZK_WITH_OUTPUT:-} ]] || skip "no with_output helper built"
  # Standard output a handle another Windows program opened and passed on,
  # which Wine can tell the file of (an output the shell gives it, it
  # cannot). The read-me itself, opened to append to: refused before a
  # byte is written, the file as it was. A file whose handle is protected
  # from close: the lines are written, and the failed close is told.
  readme 'one\r\ntwo\r\n'
  cp "$here/README.ZK" "$work/before"
  with_output() { # with_output MODE NAME: the program under the helper, in $here
    (cd "$here" && exec "${bounded[@]}" "${runner[@]}" "$READMEZK_WITH_OUTPUT" "$1" "$2" "$program" \
      >"$work/out" 2>"$work/err" </dev/null)
    status=$?
  }
  with_output append README.ZK
  expect_failure 'readme: README.ZK: input file is output file'
  cmp -s "$work/before" "$here/README.ZK" || fail "the read-me was changed: $(od -An -c "$here/README.ZK" | head -c 300)"
  with_output protected OUT.TXT
  expect_failure 'readme: write error: Bad file descriptor'
  screen 'one\ntwo\n' >"$work/expected"
  cmp -s "$work/expected" "$here/OUT.TXT" || fail "not written before the close: $(od -An -c "$here/OUT.TXT" | head -c 300)"
  ;;
dos_longest_line)
  # The segment's layout is fixed (cmake/dos.ld): the longest line the heap
  # holds is shown, one byte more ends the program with a message, after
  # the lines before it. The documents give the same figure.
  longest=35440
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
  for document in README.md doc/readme-dos.txt bench/README.md; do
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
  # appended to itself is itself twice, its copy whole: DOSBox keeps the
  # sector a file's last read ended in, or the next where it ended on a
  # sector's edge, and writes it back when the file is closed, over a copy
  # appended to that sector meanwhile. Every size up to three sectors past
  # the first read block, and around the later block and cluster edges (a
  # cluster of one sector, two, and eight, on FAT12 floppies of 1.44 MB and
  # 720 KB and a FAT16 hard disk), past 64 KiB too; lines ended by CR LF,
  # LF and a lone CR, cut anywhere; and a Ctrl-Z in the first block that
  # leaves the rest unread. The sizes of one image run in one DOSBox run
  # (some 20 seconds each).
  command -v mkfs.fat >/dev/null && command -v mcopy >/dev/null || skip "needs dosfstools and mtools"
  image=$work/fat.img
  sizes=$(
    {
      seq 1 3584
      for edge in 4096 5120 6144 8192 16384 65536 69632; do
        for step in -513 -512 -511 -1 0 1 511 512 513; do echo $((edge + step)); done
      done
    } | sort -nu
  )
  for disk in 1440 720 hdd; do
    before=$failures
    rm -rf "$image" "$here"/*
    if [[ $disk == hdd ]]; then
      # A partition from the second track's start, as DOSBox looks for one.
      cylinders=40
      sectors=$((cylinders * 16 * 63))
      head -c $((sectors * 512)) /dev/zero >"$image"
      awk -v sectors=$((sectors - 63)) 'function le32(n) { return sprintf("%c%c%c%c", n % 256, int(n / 256) % 256,
        int(n / 65536) % 256, int(n / 16777216)) }
        BEGIN { printf "\x80\x01\x01%c\x06\x0f\xff\xff%s%s", 0, le32(63), le32(sectors) }' |
        dd of="$image" bs=1 seek=446 conv=notrunc status=none
      printf '\x55\xaa' | dd of="$image" bs=1 seek=510 conv=notrunc status=none
      mkfs.fat -F 16 -s 8 --offset=63 "$image" $(((sectors - 63) / 2)) >/dev/null
    else
      mkfs.fat -C "$image" "$disk" >/dev/null
    fi
    # Each size is a cut of one text (Z: of one with a Ctrl-Z at byte 1,500),
    # its file in a folder of a hundred (DOSBox slows with larger folders on
    # its own drives), beside what the read-me must become; a status other
    # than 0 is noted in FAILED.TXT.
    echo "$sizes" | awk -v here="$here" -v with_ctrl_z=$([[ $disk == 1440 ]] && echo 1 || echo 0) '
      function copy(text, cut) {
        cut = index(text, "\032")
        if (cut > 0) text = substr(text, 1, cut - 1)
        gsub(/\r\n/, "\n", text); gsub(/\r/, "\n", text)
        if (text != "" && substr(text, length(text)) != "\n") text = text "\n"
        gsub(/\n/, "\r\n", text)
        return text
      }
      function add(name, text, folder) {
        folder = "G" int(files / 100)
        if (files++ % 100 == 0) system("mkdir " here "/" folder)
        printf "%s", text >(here "/" folder "/" name ".IN"); close(here "/" folder "/" name ".IN")
        printf "%s%s", text, copy(text) >(here "/" folder "/" name ".EXP"); close(here "/" folder "/" name ".EXP")
        printf "COPY C:\\%s\\%s.IN README.ZK >NUL\r\n%%1 >> README.ZK\r\n", folder, name >batch
        printf "IF ERRORLEVEL 1 ECHO %s >> C:\\FAILED.TXT\r\n", name >batch
        printf "COPY README.ZK C:\\%s\\%s.OUT >NUL\r\nDEL README.ZK\r\n", folder, name >batch
      }
      BEGIN {
        batch = here "/SWEEP.BAT"
        split("\r\n \n \r", ends, " ")
        for (line = 1; length(text) < 70000; ++line) {
          text = text "line " line " " substr("of the read-me, which is long enough", 1, line * 7 % 37) ends[line % 3 + 1]
        }
        stopped = substr(text, 1, 1500) "\032"
        while (length(stopped) < 70000) stopped = stopped "after the end "
      }
      { add($1, substr(text, 1, $1)) }
      with_ctrl_z && $1 > 1500 && $1 <= 2700 { add("Z" $1, substr(stopped, 1, $1)) }
      END { print files >(here "/COUNT") }'
    expected_count=$(echo "$sizes" | wc -l)
    [[ $disk != 1440 ]] || expected_count=$((expected_count + 1200))
    [[ $(cat "$here/COUNT") == "$expected_count" ]] || fail "$(cat "$here/COUNT") read-mes made, not $expected_count"
    DOS_FAT_IMAGE=$image DOS_BATCH=SWEEP.BAT run
    [[ $status -eq 0 ]] || fail "DOSBox: status $status, $(cat "$work/err")"
    [[ ! -s $here/FAILED.TXT ]] || fail "status 1 for $(tr -d '\r' <"$here/FAILED.TXT" | head -c 200)"
    outputs=$(find "$here" -name '*.OUT' | wc -l)
    [[ $outputs == "$expected_count" ]] || fail "$outputs copies made, not $expected_count"
    if ! cmp -s <(cat "$here"/G*/*.EXP) <(cat "$here"/G*/*.OUT 2>/dev/null); then
      for expected in "$here"/G*/*.EXP; do
        cmp -s "$expected" "${expected%.EXP}.OUT" || echo "${expected##*/}"
      done | sed 's/\.EXP$//' | sort -n | head -n 60 | tr '\n' ' ' >"$work/differing"
      fail "copies not whole: $(cat "$work/differing")"
    fi
    ((failures == before)) || echo "  (on the $disk image)" >&2
  done
  ;;
dos_open)
  # The read-me is opened for reading alone, as DOS allows a read-only file
  # or a CD (the launcher refuses any other open). A failed open is told by
  # its code; only access denied, which is how DOS refuses a directory, has
  # the program ask what the name is (the launcher answers a directory to
  # any name): a missing disk asked twice would prompt twice.
  readme 'one\r\ntwo\r\n'
  DOS_LAUNCH=/READONLY run
  expect_screen 'one\ntwo\n'
  for case in '5|Is a directory' '2|No such file or directory' '3|No such file or directory' \
    '4|Too many open files' '12|Permission denied' '32|Permission denied' '21|Input/output error' \
    '31|Input/output error'; do
    before=$failures
    DOS_LAUNCH="/OPENFAIL:${case%|*}" run
    expect_failure "readme: README.ZK: ${case#*|}"
    [[ ! -s $work/out ]] || fail "output: $(cat -A "$work/out")"
    ((failures == before)) || echo "  (code ${case%|*})" >&2
  done
  ;;
dos_standard_handles)
  # The read-me never takes standard input's, output's or error's handle,
  # whichever of them are closed (the launcher closes them, and notes the
  # handles the program reads from): with standard output open it is
  # shown, without it the program ends with status 1, and says why where
  # standard error is open, for an empty read-me too (its close fails).
  for text in 'shown\r\n' ''; do
    readme "$text"
    for closed in 0 1 02 12 012; do
      before=$failures
      DOS_LAUNCH="/CLOSE:$closed /READS:C:\READS.TXT" run
      reads=$(cat "$here/READS.TXT" 2>/dev/null)
      [[ $reads =~ ^[0-9]+$ ]] || reads=0
      [[ -z $text || $reads -ne 0 ]] || fail "no read noted"
      [[ $((reads & 7)) -eq 0 ]] || fail "read from a standard handle (bits $reads)"
      if [[ $closed == 1 ]]; then
        expect_failure 'readme: write error: Bad file descriptor'
      elif [[ $closed == *1* ]]; then
        [[ $status -eq 1 ]] || fail "standard output closed: status $status"
      else
        expect_screen "${text:+shown\n}"
      fi
      rm -f "$here/READS.TXT"
      ((failures == before)) || echo "  (handles $closed closed, read-me '$text')" >&2
    done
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
dos_read_refused)
  # A read DOS refuses is told by its code (the launcher makes every read
  # fail with it): each code the program names, and one it does not.
  readme 'one\r\n'
  for case in '2|No such file or directory' '3|No such file or directory' \
    '18|No such file or directory' '4|Too many open files' '5|Permission denied' \
    '12|Permission denied' '32|Permission denied' '33|Permission denied' '6|Bad file descriptor' \
    '7|Cannot allocate memory' '8|Cannot allocate memory' '15|No such device' \
    '19|Read-only file system' '30|Input/output error' '21|Input/output error'; do
    before=$failures
    DOS_LAUNCH="/FAILREAD:${case%|*}" run
    expect_failure "readme: README.ZK: ${case#*|}"
    [[ ! -s $work/out ]] || fail "output got through: $(cat -A "$work/out")"
    ((failures == before)) || echo "  (code ${case%|*})" >&2
  done
  ;;
dos_low_memory)
  # DOS loads a .COM program into the largest free block, and takes its
  # copy of the environment out of the same block first where no smaller
  # one holds it: the program needs 62 KiB (3,968 paragraphs) from its PSP,
  # and its block's header one more, so a block of 3,969 paragraphs is
  # enough where the environment lies elsewhere (the launcher's own, which
  # is small), and 64 KiB holds one of up to 1,900 bytes (with the name
  # D:\README.COM: 1,933) as the documents say; 2 KiB needs 4,104
  # paragraphs. Each edge is stepped by a paragraph. With less memory the
  # program ends at once, its message on standard error however standard
  # output is redirected. The launcher notes the block DOS gave: where the
  # environment lies elsewhere it is the free paragraphs but the header,
  # and the program's need is its linker script's figure.
  need=$(($(nm "${program%.com}.elf" | awk '$3 == "__memory_paragraphs" { print "0x" $1 }')))
  ((need == 3968)) || fail "the linker script gives $need paragraphs, not the 3,968 stepped over here"
  readme 'hello\r\n'
  for case in 40:refused 61:refused 64:shown 100:shown /PARAGRAPHS:3968:refused /PARAGRAPHS:3969:shown \
    "/PARAGRAPHS:4096 /ENV:1900:shown" "/PARAGRAPHS:4096 /ENV:1933:shown" "/PARAGRAPHS:4096 /ENV:1934:refused" \
    "/PARAGRAPHS:4103 /ENV:2048:refused" "/PARAGRAPHS:4104 /ENV:2048:shown"; do
    before=$failures
    memory=${case%:*}
    [[ $memory == /* ]] || memory=/FREE:$memory
    DOS_LAUNCH="$memory /BLOCK:C:\BLOCK.TXT" run
    given=$(cat "$here/BLOCK.TXT" 2>/dev/null)
    rm -f "$here/BLOCK.TXT"
    if [[ $memory =~ ^/PARAGRAPHS:[0-9]+$ ]]; then
      [[ $given == $((${memory#*:} - 1)) ]] || fail "DOS gave a block of '$given' paragraphs"
    fi
    if [[ ${case##*:} == shown ]]; then
      expect_screen 'hello\n'
    else
      expect_failure 'readme: README.ZK: Cannot allocate memory'
      [[ ! -s $work/out ]] || fail "standard output got: $(cat -A "$work/out")"
    fi
    ((failures == before)) || echo "  (with $memory)" >&2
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
dos_no_handles)
  # Every handle taken but those named (the launcher opens NUL on each free
  # one, then closes those; DOS needs one to load the program, and frees it
  # again): where only standard input's is free the read-me cannot be moved
  # off it, and is refused; where one above the standard handles is free
  # it is shown, opened there or moved there.
  readme 'shown\r\n'
  for case in '0|Too many open files' '5|shown' '05|shown' '9|shown'; do
    before=$failures
    DOS_LAUNCH="/FULL /CLOSE:${case%|*}" run
    if [[ ${case#*|} == shown ]]; then
      expect_screen 'shown\n'
    else
      expect_failure "readme: README.ZK: ${case#*|}"
      [[ ! -s $work/out ]] || fail "something was shown: $(cat -A "$work/out")"
    fi
    ((failures == before)) || echo "  (handles ${case%|*} free)" >&2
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
