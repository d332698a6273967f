#!/usr/bin/env bash
# dosbox_run.sh LAUNCHER PROGRAM [ARG...]: runs the DOS program PROGRAM in
# DOSBox with the current folder as drive C:, its standard output and error
# (the latter through LAUNCHER, tools/dos_launch.cpp) copied to this script's,
# and ends with its exit status. With DOS_OUTPUT set (such as '>> README.ZK'),
# standard output goes there instead, in the current folder; DOS_LAUNCH holds
# options for LAUNCHER (such as '/FREE:40'). With DOS_FAT_IMAGE set to a FAT
# floppy image, it is mounted as drive E: with DOSBox's own FAT driver, and
# the program runs there, its output redirected as DOS_OUTPUT says.
set -u
launcher=$1
program=$2
shift 2
box=$(mktemp -d)
trap 'rm -rf "$box"' EXIT
cp "$launcher" "$box/LAUNCH.COM"
cp "$program" "$box/README.COM"
output='> D:\OUT.TXT'
[[ -z ${DOS_OUTPUT:-} ]] || output=${DOS_OUTPUT//\//\\}
drive=C:
[[ -z ${DOS_FAT_IMAGE:-} ]] || drive=E:
printf '%s\r\nD:\\LAUNCH.COM %s D:\\ERR.TXT D:\\STATUS.TXT D:\\README.COM %s %s\r\n' "$drive" "${DOS_LAUNCH:-}" "$*" \
  "$output" >"$box/RUN.BAT"
mounts=(-c "mount c \"$PWD\"" -c "mount d \"$box\"")
[[ -z ${DOS_FAT_IMAGE:-} ]] || mounts+=(-c "imgmount e \"$DOS_FAT_IMAGE\" -t floppy")
cat >"$box/dosbox.conf" <<'CONF'
[dosbox]
memsize=16
[cpu]
core=normal
cycles=max
[mixer]
nosound=true
[speaker]
pcspeaker=false
CONF
# A batch file run without CALL never returns to the next command, and
# DOSBox would wait for ever: the timeout is the last guard.
SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 120 dosbox -conf "$box/dosbox.conf" -noconsole \
  "${mounts[@]}" -c "C:" -c "CALL D:\\RUN.BAT" -c exit >/dev/null 2>&1 ||
  { echo "dosbox_run: DOSBox failed or timed out" >&2; exit 125; }
[[ ! -f $box/OUT.TXT ]] || cat "$box/OUT.TXT"
[[ ! -f $box/ERR.TXT ]] || cat "$box/ERR.TXT" >&2
[[ -f $box/STATUS.TXT ]] || { echo "dosbox_run: the program did not run" >&2; exit 125; }
exit "$(cat "$box/STATUS.TXT")"
