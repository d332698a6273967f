#!/usr/bin/env bash
# register_check.sh OBJDUMP PROGRAM SOURCE_DIR [OPTION...]: fails when main,
# which holds the per-line loop and its state (see host.h), hands that state
# by address to a function it calls: one that takes the Host, the Screen,
# the screen's queue, a file's reading or the splitter's cursor by reference
# or pointer, or a member of Host or Screen that is not static, and so
# receives `this`. The compiler keeps state in registers only while no call
# out of line receives its address. What the state costs where it stays in
# memory all the same (clang) is the instruction count's to find
# (instruction_count.sh).
# OPTIONs go to objdump (the DOS program's 16-bit code needs -Mi8086).
# Exit status 77 (skipped) where there is no objdump.
set -u
objdump=$1
program=$2
source_dir=$3
shift 3
command -v "$objdump" >/dev/null ||
  { echo "SKIP: no $objdump to disassemble the program"; exit 77; }
disassembly=$("$objdump" -d -C --no-show-raw-insn "$@" "$program") ||
  { echo "FAIL: $objdump cannot read $program" >&2; exit 1; }
# main's body, to the next symbol; every address it names with a symbol,
# but its own: the functions it calls or jumps to, and the data it takes.
called=$(awk '/^[0-9a-f]+ <_?main>:$/ { on = 1; next } on && /^[0-9a-f]+ <.*>:$/ { exit } on' \
  <<<"$disassembly" | sed -nE 's/^.*[0-9a-f]+ <(.*)>$/\1/p' | grep -Ev '^_?main\+' | sort -u)
[[ -n $called ]] || { echo "FAIL: no main with calls in $program (stripped?)" >&2; exit 1; }
# A clone's name ends with what the compiler made of it ("[clone .isra.0]").
functions=$(sed -E 's/ \[clone [^]]*\]//g' <<<"$called" | grep '(' | sort -u)
state='readme::(Host|Screen|Screen::Queue|Host::Reading|LineSplitter::Cursor)( const)?[&*]'
escapes=$(grep -E "[(,] ?$state" <<<"$functions" || true)
while read -r function; do
  name=$(sed -E 's/^readme::(Host|Screen)::([A-Za-z_0-9]+)\(.*/\2/' <<<"$function")
  # Its declaration in host.h or screen.h, with the attributes before it.
  if ! grep -Eq "^ *(\[\[[^]]*\]\] *)*static [^;(]*\b$name\(" "$source_dir"/src/host.h \
    "$source_dir"/src/screen.h; then
    escapes+=$'\n'"$function (not static: it receives this)"
  fi
done < <(grep -E '^readme::(Host|Screen)::[A-Za-z_0-9]+\(' <<<"$functions")
escapes=$(sed '/^$/d' <<<"$escapes")
if [[ -n $escapes ]]; then
  echo "FAIL: main hands the loop's state by address to functions out of line," >&2
  echo "so the compiler keeps it in memory (keep them inline, or let them take" >&2
  echo "the state by value and hand it back; see host.h):" >&2
  echo "$escapes" >&2
  exit 1
fi
echo "main hands its loop's state to no function out of line; it calls:"
echo "$functions"
