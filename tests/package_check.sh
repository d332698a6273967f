#!/usr/bin/env bash
# package_check.sh DEB: checks the Debian package's files and dependencies,
# then unpacks it into a temporary folder and runs the unpacked program.
set -euo pipefail
deb=$1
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

# Debian packages link against the shared C library, and say so.
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends == *libc6* ]] || problem "does not depend on libc6: ${depends:-nothing}"
dpkg-deb -x "$deb" "$work/root"
ldd "$work/root/usr/bin/readme" | grep -q 'libc\.so' || problem "the program is not linked against libc"

mkdir "$work/sample"
printf 'from the package\r\nsecond line\r\n\x1a' >"$work/sample/README.ZK"
output=$(cd "$work/sample" && "$work/root/usr/bin/readme")
[[ $output == $'from the package\nsecond line' ]] || problem "wrong output: $output"
zcat "$work/root/usr/share/man/man1/readme.1.gz" | grep -q '^\.TH README 1 ' || problem "the manual page is not readme(1)"
grep -q '^License: ISC' "$work/root/usr/share/doc/readme/copyright" || problem "no ISC licence in copyright"
zcat "$work/root/usr/share/doc/readme/changelog.gz" | head -1 |
  grep -q "^readme ($(dpkg-deb -f "$deb" Version)) " || problem "the changelog's version is not the package's"
echo "package_check: $(basename "$deb") is sound (Depends: $depends)"
