#!/usr/bin/env bash
# dosbox_run.sh LAUNCHER PROGRAM [ARG...]: runs the DOS program PROGRAM in
# DOSBox with the current folder as drive C:, its standard output and error
# (the latter through LAUNCHER, tools/dos_launch.cpp) copied to this script's,
# and ends with its exit status. With DOS_OUTPUT set (such as '>> README.ZK'),
# standard output goes there instead, in the current folder; DOS_LAUNCH holds
# options for LAUNCHER (such as '/FREE:40'). With DOS_FAT_IMAGE set to a FAT
# image, it is mounted as drive E: with DOSBox's own FAT driver, and the
# program runs there, its output redirected as DOS_OUTPUT says: a floppy
# image as it is, a larger one as a hard disk of 16 heads and 63 sectors a
# track, its first partition the drive. With DOS_BATCH set to the name of a
# batch file in the current folder, that is called on the drive in place of
# the one run, with PROGRAM as %1; it ends with status 0
# once the batch has run.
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
if [[ -n ${DOS_BATCH:-} ]]; then
  printf '%s\r\nCALL C:\\%s D:\\README.COM\r\nECHO 0 > D:\\STATUS.TXT\r\n' "$drive" "$DOS_BATCH" \
    >"$box/RUN.BAT"
else
  printf '%s\r\nD:\\LAUNCH.COM %s D:\\ERR.TXT D:\\STATUS.TXT D:\\README.COM %s %s\r\n' "$drive" "${DOS_LAUNCH:-}" "$*" \
    "$output" >"$box/RUN.BAT"
fi
mounts=(-c "mount c \"$PWD\"" -c "mount d \"$box\"")
if [[ -n ${DOS_FAT_IMAGE:-} ]]; then
  image_sectors=$(($(stat -c %s "$DOS_FAT_IMAGE") / 512))
  if ((image_sectors <= 2880)); then
    mounts+=(-c "imgmount e \"$DOS_FAT_IMAGE\" -t floppy")
  else
    mounts+=(-c "imgmount e \"$DOS_FAT_IMAGE\" -t hdd -size 512,63,16,$((image_sectors / (63 * 16)))")
  fi
fi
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
exit "$(tr -d "\r\n" <"$box/STATUS.TXT")"
