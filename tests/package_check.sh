#!/usr/bin/env bash
# package_check.sh DEB [RUNNER...]: checks the Debian package's files,
# architecture and dependencies, then unpacks it into a temporary folder and
# runs the unpacked program (through RUNNER, qemu-user, for a package of
# another processor).
set -euo pipefail
deb=$1
shift
runner=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
problem() {
  echo "package_check: $*" >&2
  exit 1
}

dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$' | sort >"$work/files"
printf '%s\n' ./usr/bin/readme ./usr/share/doc/readme/changelog.gz ./usr/share/doc/readme/copyright \
  ./usr/share/lintian/overrides/readme ./usr/share/man/man1/readme.1.gz >"$work/expected"
diff -u "$work/expected" "$work/files" || problem "unexpected file list"
owners=$(dpkg-deb -c "$deb" | awk '{print $2}' | sort -u)
[[ $owners == root/root ]] || problem "files not owned by root/root: $owners"

# Debian packages link against the shared C library, and say so, by the
# package's own name: a package of another architecture depends on that
# architecture's libc6 as a package built there does, not on a cross
# toolchain's (libc6-arm64-cross) or on a qualified name (libc6:arm64).
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends =~ ^libc6\ \(\>=\ 2\.[0-9]+\)(,|$) ]] || problem "does not depend on libc6: ${depends:-nothing}"
[[ $depends != *:* && $depends != *-cross* ]] || problem "depends on another architecture's packages: $depends"
dpkg-deb -x "$deb" "$work/root"
program=$work/root/usr/bin/readme
grep -q 'NEEDED.*\[libc\.so\.6\]' <<<"$(readelf -d "$program")" || problem "the program is not linked against libc"

# The Architecture field names the processor and ABI the program is built
# for, as its ELF header tells them (class, byte order, machine, flags).
architecture=$(dpkg-deb -f "$deb" Architecture)
header=$(readelf -h "$program" | sed -n 's/^ *\(Class\|Data\|Machine\|Flags\): *//p' | tr '\n' ' ')
case $architecture in
amd64) pattern='^ELF64 .*little endian Advanced Micro Devices X86-64 ' ;;
i386) pattern='^ELF32 .*little endian Intel 80386 ' ;;
arm64) pattern='^ELF64 .*little endian AArch64 ' ;;
armel) pattern='^ELF32 .*little endian ARM .*soft-float ABI' ;;
armhf) pattern='^ELF32 .*little endian ARM .*hard-float ABI' ;;
mipsel) pattern='^ELF32 .*little endian MIPS R3000 .*o32' ;;
mips64el) pattern='^ELF64 .*little endian MIPS R3000 ' ;;
ppc64el) pattern='^ELF64 .*little endian PowerPC64 ' ;;
s390x) pattern='^ELF64 .*big endian IBM S/390 ' ;;
*) problem "Architecture: $architecture is none of Debian's release architectures" ;;
esac
[[ $header =~ $pattern ]] || problem "Architecture: $architecture, but the program is $header"
[[ $(basename "$deb") == "readme_$(dpkg-deb -f "$deb" Version)_$architecture.deb" ]] ||
  problem "$(basename "$deb") is not named for its version and architecture"

mkdir "$work/sample"
printf 'from the package\r\nsecond line\r\n\x1a' >"$work/sample/README.ZK"
output=$(cd "$work/sample" && "${runner[@]}" "$program")
[[ $output == $'from the package\nsecond line' ]] || problem "wrong output: $output"
grep -q '^\.TH README 1 ' <<<"$(zcat "$work/root/usr/share/man/man1/readme.1.gz")" || problem "the manual page is not readme(1)"
grep -q '^License: ISC' "$work/root/usr/share/doc/readme/copyright" || problem "no ISC licence in copyright"
changelog=$(zcat "$work/root/usr/share/doc/readme/changelog.gz")
grep -q "^readme ($(dpkg-deb -f "$deb" Version)) " <<<"${changelog%%$'\n'*}" ||
  problem "the changelog's version is not the package's"
echo "package_check: $(basename "$deb") is sound (Architecture: $architecture, Depends: $depends)"
