#!/usr/bin/env bash
# dos_start_check.sh COM ELF: checks that readme.com's first instructions,
# those that run before the processor check's verdict, are 8086
# instructions only, so that an 8086, 186 or 286 gets as far as the message
# that it cannot run the program. COM is the program, ELF the same program
# before objcopy, for its symbols: the start is at _start (offset 100h, the
# .COM file's first byte) and its 8086 part ends at __start_checked.
set -u
com=$1
elf=$2
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

address_of() { nm "$elf" | awk -v name="$1" '$3 == name { print $1 }'; }
start=$(address_of _start)
checked=$(address_of __start_checked)
[[ $start == 00000100 ]] || { echo "FAIL: _start is at '$start', not at 100h" >&2; exit 1; }
[[ -n $checked ]] || { echo "FAIL: no __start_checked symbol in $elf" >&2; exit 1; }
length=$((0x$checked - 0x100))
((length > 0)) || { echo "FAIL: the start's 8086 part is empty" >&2; exit 1; }

# One line an instruction: offset, bytes, mnemonic and operands. A long
# instruction's further bytes come on a line of their own, without a
# mnemonic.
listing=$(objdump -D -b binary -m i8086 --stop-address="$length" "$com" |
  awk -F'\t' '/^ *[0-9a-f]+:\t/ && NF >= 3 { print }')
[[ -n $listing ]] || { echo "FAIL: objdump decoded nothing" >&2; exit 1; }

# The first byte after the 8086's own prefixes (segments, LOCK, REP) names
# the instruction. Not on an 8086: 0Fh (two-byte opcodes: 286 and 386), 60h
# to 6Fh (186 and 286 forms; 64h to 67h are the 386's FS, GS, operand- and
# address-size prefixes), C0h/C1h (shifts by an immediate), C8h/C9h (ENTER,
# LEAVE).
decoded=0
while IFS=$'\t' read -r offset bytes instruction; do
  read -ra opcode_bytes <<<"$bytes"
  at=$(printf '%04Xh' $((0x${offset//[ :]/} + 0x100)))
  decoded=$((decoded + ${#opcode_bytes[@]}))
  for byte in "${opcode_bytes[@]}"; do
    case $byte in
    26 | 2e | 36 | 3e | f0 | f2 | f3) continue ;;
    esac
    case $byte in
    0f | 6[0-9a-f] | c[0189])
      fail "at $at, ${bytes% } ($instruction): not an 8086 instruction"
      ;;
    esac
    break
  done
  [[ $instruction != *'(bad)'* ]] || fail "at $at, ${bytes% }: not an instruction"
done <<<"$listing"
# Continuation lines of long instructions, counted for the length.
extra=$(objdump -D -b binary -m i8086 --stop-address="$length" "$com" |
  awk -F'\t' '/^ *[0-9a-f]+:\t/ && NF == 2 { n += split($2, b, " ") } END { print n + 0 }')
((decoded + extra == length)) || fail "the instructions decoded ($((decoded + extra)) bytes) do not end where the 8086 part does ($length)"

# The part must hold the FLAGS test that tells a 386 from what came before.
if ! grep -q $'\tpushf' <<<"$listing" || ! grep -q $'\tpopf' <<<"$listing"; then
  fail "no FLAGS test (PUSHF, POPF) in the start's 8086 part"
fi

if ((failures > 0)); then
  exit 1
fi
echo "PASS: the start's first $length bytes are 8086 instructions, with the processor check"
