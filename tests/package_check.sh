#!/usr/bin/env bash
# package_check.sh DEB: checks the Debian package's files and dependencies,
# then unpacks it into a temporary folder and runs the unpacked program.
set -euo pipefail
deb=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$' | sort >"$work/files"
printf '%s\n' ./usr/bin/readme ./usr/share/man/man1/readme.1 >"$work/expected"
diff -u "$work/expected" "$work/files" || { echo "package_check: unexpected file list" >&2; exit 1; }

depends=$(dpkg-deb -f "$deb" Depends)
dpkg-deb -x "$deb" "$work/root"
if ldd "$work/root/usr/bin/readme" >/dev/null 2>&1; then
  [[ $depends == *libc6* ]] || { echo "package_check: a shared build must depend on libc6" >&2; exit 1; }
else
  [[ -z $depends ]] || { echo "package_check: a static build needs nothing, yet depends on: $depends" >&2; exit 1; }
fi

mkdir "$work/sample"
printf 'from the package\r\nsecond line\r\n\x1a' >"$work/sample/README.ZK"
output=$(cd "$work/sample" && "$work/root/usr/bin/readme")
[[ $output == $'from the package\nsecond line' ]] || { echo "package_check: wrong output: $output" >&2; exit 1; }
grep -q '^\.TH README 1 ' "$work/root/usr/share/man/man1/readme.1" ||
  { echo "package_check: the manual page is not readme(1)" >&2; exit 1; }
echo "package_check: $(basename "$deb") is sound (Depends: ${depends:-none})"
