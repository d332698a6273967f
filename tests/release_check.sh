#!/usr/bin/env bash
# release_check.sh DIST WINDOWS_EXE WINDOWS32_EXE: checks the release
# pkg/release made in DIST from this repository's checked-out commit: its
# files and SHA256SUMS, one time stamp (SOURCE_DATE_EPOCH, else the commit's
# date) in every archive, the source tarball against the commit, a Debian
# package for each of Debian's release architectures, a static program for
# each processor (its ELF header that processor's, run under qemu-user), and the
# Windows zip: WINDOWS_EXE as readme.exe, and the manual and licence as plain
# CR LF text; the 32-bit Windows zip: WINDOWS32_EXE, a PE32 program for
# i386 marked large-address aware, as readme.exe beside the same texts. Neither program imports
# anything but the functions of Windows XP listed in tests/windows_imports.txt.
set -euo pipefail
dist=$(realpath "$1")
windows_exe=$(realpath "$2")
windows32_exe=$(realpath "$3")
cd "$(dirname "$0")/.."
export TZ=UTC LC_ALL=C
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
problem() {
  echo "release_check: $*" >&2
  exit 1
}

version=$(sed -n 's/^project(readme VERSION \([0-9][0-9.]*\)[ )].*/\1/p' CMakeLists.txt)
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
deb_architectures=(amd64 arm64 armel armhf i386 mips64el mipsel ppc64el s390x)
# Each static program's processor, with qemu-user's name for it (none where
# this machine runs it) and what readelf -h says of a program built for it.
static_builds=(
  'x86_64||ELF64 .*little endian Advanced Micro Devices X86-64 '
  'i686||ELF32 .*little endian Intel 80386 '
  'aarch64|aarch64|ELF64 .*little endian AArch64 '
  'armv5tel|arm|ELF32 .*little endian ARM .*soft-float ABI'
  'armv7l|arm|ELF32 .*little endian ARM .*hard-float ABI'
  'mips64el|mips64el|ELF64 .*little endian MIPS R3000 '
  'mipsel|mipsel|ELF32 .*little endian MIPS R3000 .*o32'
  'ppc64le|ppc64le|ELF64 .*little endian PowerPC64 '
  's390x|s390x|ELF64 .*big endian IBM S/390 '
  'riscv64|riscv64|ELF64 .*little endian RISC-V ')
release_files=()
for architecture in "${deb_architectures[@]}"; do release_files+=("readme_${version}_$architecture.deb"); done
for build in "${static_builds[@]}"; do release_files+=("readme-$version-${build%%|*}-linux.tar.gz"); done
windows_zip=readme-$version-win64.zip
windows32_zip=readme-$version-win32.zip
sources=readme-$version.tar.gz

# SHA256SUMS names every other file, and those are the release's.
(cd "$dist" && sha256sum --strict --quiet -c SHA256SUMS) || problem "SHA256SUMS does not match"
awk '{print $2}' "$dist/SHA256SUMS" | sort >"$work/summed"
find "$dist" -mindepth 1 -maxdepth 1 -printf '%f\n' | grep -vx SHA256SUMS | sort >"$work/present"
diff -u "$work/present" "$work/summed" || problem "SHA256SUMS does not name exactly the files of $dist"
release_files+=("$windows_zip" "$windows32_zip" "$sources")
for file in "${release_files[@]}"; do
  grep -qxF "$file" "$work/present" || problem "no $file"
done
grep -vxF -f <(printf '%s\n' "${release_files[@]}" README.ZIP) "$work/present" &&
  problem "files that are not the release's"

# Every entry of a tar listing (tar -tv --full-time) carries TIME.
check_tar_times() {
  local what=$1 time
  time=$(date -d "@$epoch" '+%F %T')
  awk -v time="$time" '$4 " " $5 != time {print; bad = 1} END {exit bad}' "$work/listing" ||
    problem "$what: entries not dated $time"
}

tar -tvzf "$dist/$sources" --full-time --numeric-owner >"$work/listing"
check_tar_times "$sources"
awk '$2 != "0/0"' "$work/listing" | grep . && problem "$sources: entries not owned by 0/0"
mkdir "$work/released" "$work/committed"
tar -xzf "$dist/$sources" -C "$work/released"
[[ $(ls "$work/released") == "readme-$version" ]] || problem "$sources: not all under readme-$version/"
git archive HEAD | tar -x -C "$work/committed"
diff -r "$work/committed" "$work/released/readme-$version" || problem "$sources: not the commit's tree"
git ls-tree -r HEAD | awk '$1 == "100755" {print $4}' | sort >"$work/executable.committed"
(cd "$work/released/readme-$version" && find . -type f -perm -u+x | sed 's,^\./,,' | sort) \
  >"$work/executable.released"
diff -u "$work/executable.committed" "$work/executable.released" ||
  problem "$sources: executable files differ from the commit's"

for architecture in "${deb_architectures[@]}"; do
  deb=readme_${version}_$architecture.deb
  dpkg-deb --fsys-tarfile "$dist/$deb" | tar -tv --full-time >"$work/listing"
  check_tar_times "$deb"
  [[ $(dpkg-deb -f "$dist/$deb" Version) == "$version" ]] || problem "$deb: not version $version"
  [[ $(dpkg-deb -f "$dist/$deb" Architecture) == "$architecture" ]] || problem "$deb: not for $architecture"
done

# Each static program: under its own folder, installed as to a prefix
# (bin/, the manual, the copyright and changelog), linked statically for
# its processor, and showing a read-me.
mkdir "$work/sample"
printf 'one\r\ntwo\r\n\x1a' >"$work/sample/README.ZK"
for build in "${static_builds[@]}"; do
  processor=${build%%|*} qemu=${build#*|} pattern=${build##*|}
  qemu=${qemu%%|*}
  name=readme-$version-$processor-linux
  tar -tvzf "$dist/$name.tar.gz" --full-time --numeric-owner >"$work/listing"
  check_tar_times "$name.tar.gz"
  awk '$2 != "0/0"' "$work/listing" | grep . && problem "$name.tar.gz: entries not owned by 0/0"
  tar -tzf "$dist/$name.tar.gz" | grep -v '/$' | sort >"$work/entries"
  printf "$name/%s\n" bin/readme share/doc/readme/changelog.gz share/doc/readme/copyright \
    share/man/man1/readme.1.gz | diff -u - "$work/entries" || problem "$name.tar.gz: not the program and its manual"
  mkdir "$work/$name"
  tar -xzf "$dist/$name.tar.gz" -C "$work/$name"
  program=$work/$name/$name/bin/readme
  header=$(readelf -h "$program" | sed -n 's/^ *\(Class\|Data\|Machine\|Flags\): *//p' | tr '\n' ' ')
  [[ $header =~ $pattern ]] || problem "$name.tar.gz: the program is $header"
  # Each tool's whole output is taken before grep reads it: grep -q ends at
  # the first match, and a tool still writing then dies of SIGPIPE, which
  # pipefail would take for the pipeline's failure.
  segments=$(readelf -l "$program")
  sections=$(readelf -S "$program")
  grep -q INTERP <<<"$segments" && problem "$name.tar.gz: the program is not linked statically"
  grep -q '\.symtab' <<<"$sections" && problem "$name.tar.gz: the program is not stripped"
  output=$(cd "$work/sample" && ${qemu:+"qemu-$qemu-static"} "$program")
  [[ $output == $'one\ntwo' ]] || problem "$name.tar.gz: the program shows '$output'"
done

# The Windows zip: three files in this order, each dated (to the two
# seconds a zip holds) SOURCE_DATE_EPOCH.
zipinfo -1 "$dist/$windows_zip" >"$work/entries"
printf '%s\n' readme.exe README.TXT LICENSE.TXT | diff -u - "$work/entries" ||
  problem "$windows_zip: not readme.exe, README.TXT and LICENSE.TXT"
zipinfo -T "$dist/$windows_zip" | awk '/^-/ {print $7}' | while read -r stamp; do
  seconds=$(date -d "${stamp:0:8} ${stamp:9:2}:${stamp:11:2}:${stamp:13:2}" +%s)
  ((seconds - epoch <= 1 && epoch - seconds <= 1)) || problem "$windows_zip: an entry dated $stamp"
done
mkdir "$work/win64"
unzip -q "$dist/$windows_zip" -d "$work/win64"
cmp "$windows_exe" "$work/win64/readme.exe" || problem "$windows_zip: readme.exe is not $windows_exe"
for text in README.TXT LICENSE.TXT; do
  file=$work/win64/$text
  [[ -s $file ]] || problem "$text is empty"
  tail -c 2 "$file" | cmp -s - <(printf '\r\n') || problem "$text: the last line not ended CR LF"
  # Line ends CR LF, and no CR elsewhere.
  [[ $(tr -cd '\n' <"$file" | wc -c) == $(grep -c $'\r$' "$file") ]] || problem "$text: lines not ended CR LF"
  [[ $(tr -cd '\r' <"$file" | wc -c) == $(tr -cd '\n' <"$file" | wc -c) ]] || problem "$text: a CR not ending a line"
done
if grep -q $'[\b\e]' "$work/win64/README.TXT"; then problem "README.TXT: backspaces or escape bytes"; fi
tr -d '\r' <"$work/win64/README.TXT" | cmp -s - doc/readme-windows.txt || problem "README.TXT is not doc/readme-windows.txt"
# The manual for Windows: no words of POSIX systems, lines that fit an
# 80-column console.
awk 'length($0) > 80 { exit 1 }' <(tr -d '\r' <"$work/win64/README.TXT") || problem "README.TXT: lines wider than 80 columns"
# (Windows' own message for a closed output names a descriptor.)
for word in SIGPIPE '\$ ' '/dev/' '\bless\b' '/mnt/' '/usr/' 'POSIX' 'Linux' 'FUSE' '\(1\)' \
  '(?<!Bad file )descriptor' 'Broken pipe'; do
  if grep -qP -- "$word" "$work/win64/README.TXT"; then problem "README.TXT speaks of '$word', not of Windows"; fi
done
for wanted in 'readme: README.ZK: No such file or directory' 'C:\Games\Dune>readme' 'ERRORLEVEL'; do
  grep -qF -- "$wanted" "$work/win64/README.TXT" || problem "README.TXT does not say '$wanted'"
done
tr -d '\r' <"$work/win64/LICENSE.TXT" | cmp - LICENSE || problem "LICENSE.TXT is not LICENSE"

# The 32-bit Windows zip: the same entries, dates and texts as the 64-bit
# one's, with its own readme.exe.
zipinfo -1 "$dist/$windows32_zip" | diff -u "$work/entries" - ||
  problem "$windows32_zip: not the entries of $windows_zip"
diff -u <(zipinfo -T "$dist/$windows_zip" | awk '/^-/ {print $7}') \
  <(zipinfo -T "$dist/$windows32_zip" | awk '/^-/ {print $7}') ||
  problem "$windows32_zip: not dated as $windows_zip"
mkdir "$work/win32"
unzip -q "$dist/$windows32_zip" -d "$work/win32"
cmp "$windows32_exe" "$work/win32/readme.exe" || problem "$windows32_zip: readme.exe is not $windows32_exe"
for text in README.TXT LICENSE.TXT; do
  cmp "$work/win64/$text" "$work/win32/$text" || problem "$windows32_zip: $text is not $windows_zip's"
done
grep -q 'file format pei-i386$' <<<"$(i686-w64-mingw32-objdump -f "$work/win32/readme.exe")" ||
  problem "$windows32_zip: readme.exe is not a PE32 program for i386"
# Marked to take addresses past 2 GiB: 4 GiB of them on 64-bit Windows.
grep -qx $'\tlarge address aware' <<<"$(i686-w64-mingw32-objdump -p "$work/win32/readme.exe")" ||
  problem "$windows32_zip: readme.exe is not large-address aware"

# Each readme.exe imports from Windows' own KERNEL32.dll and msvcrt.dll
# alone, and from them only functions Windows XP has.
for program in x86_64:win64 i686:win32; do
  "${program%:*}-w64-mingw32-objdump" -p "$work/${program#*:}/readme.exe" |
    awk '/^\tDLL Name: / {dll = $3; next} dll != "" && /^\t[0-9a-f]+\t/ {print dll, $NF} /^$/ {dll = ""}' \
    >"$work/imports"
  grep -qx 'KERNEL32.dll WriteFile' "$work/imports" || problem "readme.exe for ${program#*:}: no imports found"
  if grep -vxF -f <(grep -v '^#' tests/windows_imports.txt) "$work/imports"; then
    problem "readme.exe for ${program#*:}: imports not in tests/windows_imports.txt"
  fi
done

echo "release_check: $(tr '\n' ' ' <"$work/present")are sound"
