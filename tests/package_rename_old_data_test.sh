#!/bin/sh
# The package's renaming of data files of another format
# (debian/rename-old-data), on a folder of cases: what is renamed, to which
# name, and what stays; and the header it knows is the station's own.
set -eu
source_dir=$1
script="$source_dir/debian/rename-old-data"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failed=0
fail() { echo "FAIL $*"; failed=1; }

header='time,station,pid,version,instrument,series,kind,index,x,y,value,error,step'
earlier='time,station,series,kind,index,x,y,value,error,step'
grep -qF "\"$header\\n\"" "$source_dir/services/DataRows.h" || fail "the script's header is not the station's"

mkdir "$dir/tty2" "$dir/tty2/deeper"
printf '%s\n1,2\n' "$header" >"$dir/current.csv"
printf '%s\n' "$header" >"$dir/header-only.csv"
printf '%s' "$header" >"$dir/header-without-lf.csv"
printf 'time,station,p' >"$dir/cut-short.csv"
: >"$dir/empty.csv"
printf '%s\nrow\n' "$earlier" >"$dir/earlier.csv"
printf 'a,b\n' >"$dir/foreign.csv"
printf '\n' >"$dir/blank-line.csv"
printf '%sX\n' "$header" >"$dir/longer-first-line.csv"
printf '%s\n' "$earlier" >"$dir/tty2/line.csv"
printf 'taken' >"$dir/tty2/line.csv.old-format"
printf '%s\n' "$earlier" >"$dir/tty2/deeper/two-down.csv"
printf '%s\n' "$earlier" >"$dir/paper.txt"
ln -s earlier.csv "$dir/link.csv"

said=$("$script" "$dir")

for kept in current.csv header-only.csv header-without-lf.csv cut-short.csv empty.csv tty2/deeper/two-down.csv \
  paper.txt link.csv; do
  [ -e "$dir/$kept" ] || [ -L "$dir/$kept" ] || fail "$kept was renamed"
done
for renamed in earlier.csv foreign.csv blank-line.csv longer-first-line.csv; do
  [ ! -e "$dir/$renamed" ] && [ -f "$dir/$renamed.old-format" ] || fail "$renamed was not renamed"
done
[ ! -e "$dir/tty2/line.csv" ] && [ -f "$dir/tty2/line.csv.old-format.2" ] &&
  [ "$(cat "$dir/tty2/line.csv.old-format")" = taken ] || fail "tty2/line.csv did not take the next free name"
[ "$(cat "$dir/earlier.csv.old-format")" = "$(printf '%s\nrow' "$earlier")" ] || fail "earlier.csv changed"
printf '%s\n' "$said" | grep -qxF "xydist: $dir/earlier.csv has the data format of an earlier version; renamed to $dir/earlier.csv.old-format" ||
  fail "the installer is not told: $said"
[ "$(printf '%s\n' "$said" | wc -l)" -eq 5 ] || fail "five renamed, said: $said"

# Before a start: the station's own file, only in the earlier format.
printf '%s\n' "$earlier" >"$dir/again.csv"
printf 'a,b\n' >"$dir/other.csv"
printf '%s\n' "$header" >"$dir/new.csv"
printf 'time,stat' >"$dir/short.csv"
for file in again.csv other.csv new.csv short.csv; do "$script" --earlier "$dir/$file"; done
"$script" --earlier ""
"$script" --earlier "$dir/missing.csv"
[ -f "$dir/again.csv.old-format" ] && [ ! -e "$dir/again.csv" ] || fail "again.csv was not renamed"
for kept in other.csv new.csv short.csv; do [ -e "$dir/$kept" ] || fail "--earlier renamed $kept"; done

status=0
"$script" 2>/dev/null || status=$?
[ "$status" -eq 2 ] || fail "no argument gives $status, not 2"
exit $failed
