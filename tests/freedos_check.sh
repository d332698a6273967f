#!/usr/bin/env bash
# freedos_check.sh ZIP COM: checks the FreeDOS package ZIP (README.ZIP) as
# FreeDOS's installers take it: every name in DOS's 8.3 form and upper case,
# the program in BIN, identical to COM, the Linux Software Map entry in
# APPINFO with its fields, the manual and licence in DOC\README, every text
# file with CR LF line ends and no control characters, the manual written
# for DOS (no words of POSIX systems, lines that fit an 80-column screen),
# and the sources in SOURCE\README\SOURCES.ZIP under their own names and
# in DOSSRC.ZIP beside it under 8.3 names, no two alike, with NAMES.TXT
# giving each its own: where this is a git checkout, each exactly the files
# git tracks, as they are here.
set -u
zip=$1
com=$2
root=$(cd "$(dirname "$0")/.." && pwd)
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

unzip -tq "$zip" >/dev/null || { echo "FAIL: $zip is not a sound zip" >&2; exit 1; }
mapfile -t names < <(unzip -Z1 "$zip")

# 8.3: a name of one to eight characters, an extension of up to three.
dos_name='^[A-Z0-9_~!#$%&()@^{}-]{1,8}(\.[A-Z0-9_~!#$%&()@^{}-]{1,3})?$'
for name in "${names[@]}"; do
  IFS=/ read -ra parts <<<"${name%/}"
  for part in "${parts[@]}"; do
    [[ $part =~ $dos_name ]] || fail "$name: '$part' is not an upper-case 8.3 name"
  done
done

has() { grep -qxF "$1" <<<"$(printf '%s\n' "${names[@]}")"; }
for wanted in APPINFO/README.LSM BIN/README.COM DOC/README/README.TXT DOC/README/LICENSE.TXT \
  SOURCE/README/SOURCES.ZIP SOURCE/README/DOSSRC.ZIP; do
  has "$wanted" || fail "no $wanted"
done

has BIN/README.COM && { unzip -p "$zip" BIN/README.COM | cmp -s - "$com" || fail "BIN/README.COM differs from $com"; }

for name in "${names[@]}"; do
  [[ $name == *.LSM || $name == *.TXT ]] || continue
  text=$(unzip -p "$zip" "$name" | od -An -v -tx1 | tr -s ' \n' '  ')
  lines_without_cr=$(unzip -p "$zip" "$name" | LC_ALL=C grep -c -v $'\r$')
  ((lines_without_cr == 0)) || fail "$name: $lines_without_cr lines end without CR LF"
  [[ $text == *' 0d 0a ' ]] || fail "$name: the last line has no CR LF"
  crs=$(unzip -p "$zip" "$name" | tr -cd '\r' | wc -c)
  lfs=$(unzip -p "$zip" "$name" | tr -cd '\n' | wc -c)
  ((crs == lfs)) || fail "$name: $crs CRs but $lfs LFs: a CR stands alone or an LF lacks one"
  unzip -p "$zip" "$name" | LC_ALL=C grep -q $'[\x01-\x08\x0b\x0c\x0e-\x1f\x7f]' &&
    fail "$name: holds control characters (backspaces, escapes)"
done

if has DOC/README/README.TXT; then
  manual=$(unzip -p "$zip" DOC/README/README.TXT | tr -d '\r')
  # A line of 80 characters leaves DOS's cursor on the next line: 79 at most.
  long=$(awk 'length($0) > 79 { n++ } END { print n + 0 }' <<<"$manual")
  ((long == 0)) || fail "README.TXT: $long lines wider than 79 columns"
  # (The program's own message for a closed output names a descriptor.)
  for word in SIGPIPE '\$ ' '/dev/' '\bless\b' '/mnt/' '/usr/' 'POSIX' 'Linux' 'FUSE' '\(1\)' \
    '(?<!Bad file )descriptor' \
    'input file is output file' 'Broken pipe'; do
    grep -qP -- "$word" <<<"$manual" && fail "README.TXT speaks of '$word', not of DOS"
  done
  for wanted in 'README.ZK' 'readme: README.ZK: Needs a 386 or later processor' \
    'readme: README.ZK: Cannot allocate memory' 'README >> README.ZK' 'A:\GAME>README' 'ERRORLEVEL'; do
    grep -qF -- "$wanted" <<<"$manual" || fail "README.TXT does not say '$wanted'"
  done
fi

if has SOURCE/README/SOURCES.ZIP; then
  sources=$(mktemp -d)
  unzip -p "$zip" SOURCE/README/SOURCES.ZIP >"$sources/SOURCES.ZIP"
  if ! unzip -tq "$sources/SOURCES.ZIP" >/dev/null; then
    fail "SOURCES.ZIP is not a sound zip"
  elif git -C "$root" rev-parse --show-toplevel >/dev/null 2>&1; then
    unzip -q "$sources/SOURCES.ZIP" -d "$sources/tree"
    if ! diff <(git -C "$root" ls-files | LC_ALL=C sort) <(cd "$sources/tree" && find . -type f | sed 's,^\./,,' | LC_ALL=C sort) >"$sources/diff"; then
      fail "SOURCES.ZIP does not hold the files git tracks: $(head -c 300 "$sources/diff")"
    fi
    while IFS= read -r file; do
      cmp -s "$root/$file" "$sources/tree/$file" || fail "SOURCES.ZIP: $file differs from the tree's"
    done < <(git -C "$root" ls-files)
  fi
  rm -rf "$sources"
fi

if has SOURCE/README/DOSSRC.ZIP; then
  sources=$(mktemp -d)
  unzip -p "$zip" SOURCE/README/DOSSRC.ZIP >"$sources/DOSSRC.ZIP"
  if ! unzip -tq "$sources/DOSSRC.ZIP" >/dev/null; then
    fail "DOSSRC.ZIP is not a sound zip"
  else
    mapfile -t short_names < <(unzip -Z1 "$sources/DOSSRC.ZIP")
    for name in "${short_names[@]}"; do
      IFS=/ read -ra parts <<<"$name"
      for part in "${parts[@]}"; do
        [[ $part =~ $dos_name ]] || fail "DOSSRC.ZIP: $name: '$part' is not an upper-case 8.3 name"
      done
    done
    alike=$(printf '%s\n' "${short_names[@]}" | sort | uniq -d | head -n 5)
    [[ -z $alike ]] || fail "DOSSRC.ZIP: names given twice: $alike"
    unzip -q "$sources/DOSSRC.ZIP" -d "$sources/tree"
    if [[ ! -f $sources/tree/NAMES.TXT ]]; then
      fail "DOSSRC.ZIP has no NAMES.TXT"
    elif git -C "$root" rev-parse --show-toplevel >/dev/null 2>&1; then
      # Each line after the first: the 8.3 path, a space, the file's own.
      tail -n +2 "$sources/tree/NAMES.TXT" | tr -d '\r' >"$sources/names"
      diff <(git -C "$root" ls-files | LC_ALL=C sort) <(cut -d ' ' -f 2- "$sources/names" | LC_ALL=C sort) \
        >"$sources/diff" || fail "NAMES.TXT does not name the files git tracks: $(head -c 300 "$sources/diff")"
      [[ $(($(wc -l <"$sources/names") + 1)) == "${#short_names[@]}" ]] ||
        fail "DOSSRC.ZIP holds ${#short_names[@]} files, NAMES.TXT names $(wc -l <"$sources/names") and itself"
      while IFS=' ' read -r short own; do
        cmp -s "$root/$own" "$sources/tree/${short//\\//}" || fail "DOSSRC.ZIP: $short is not $own"
      done <"$sources/names"
    fi
  fi
  rm -rf "$sources"
fi

if has APPINFO/README.LSM; then
  lsm=$(unzip -p "$zip" APPINFO/README.LSM | tr -d '\r')
  [[ $(head -n 1 <<<"$lsm") == Begin3 && $(tail -n 1 <<<"$lsm") == End ]] ||
    fail "README.LSM does not run from Begin3 to End"
  for field in Title Version Entered-date Description Keywords Author Maintained-by Primary-site \
    Platforms Copying-policy; do
    grep -qE "^$field: *[^ ]" <<<"$lsm" || fail "README.LSM has no $field"
  done
  version=$(sed -n 's/^project(readme VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
  grep -qxE "Version: *$version" <<<"$lsm" || fail "README.LSM's Version is not $version"
  grep -qE '^Entered-date: *[0-9]{4}-[0-9]{2}-[0-9]{2}$' <<<"$lsm" || fail "README.LSM's Entered-date is not YYYY-MM-DD"
fi

if ((failures > 0)); then
  exit 1
fi
echo "PASS: $zip: ${#names[@]} entries"
