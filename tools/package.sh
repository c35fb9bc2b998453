#!/usr/bin/env bash
# Builds the Debian package of xydist: xydist_<version>_amd64.deb, its -dbgsym
# package, the source package and the .changes, checked by lintian. The build
# runs in a copy of the source outside the work tree, so that nothing of it,
# least of all a file owned by root, is left in the tree; only the results
# are copied to the output folder (default build-deb/ in the work tree), with
# the build's log (xydist_<version>_<arch>.build).
set -euo pipefail

tools="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source_dir="$(dirname "$tools")"
output="$source_dir/build-deb"

usage() {
  echo "usage: tools/package.sh [--output DIR]"
}

while (($#)); do
  case "$1" in
    --output)
      (($# >= 2)) || { usage >&2; exit 2; }
      output=$2
      shift 2
      ;;
    --output=*)
      output=${1#--output=}
      shift
      ;;
    --help)
      usage
      echo
      echo "Installs what building the package needs (tools/setup.sh --packaging),"
      echo "builds it in a temporary copy of the source, runs lintian on the result"
      echo "(no error and no warning may remain), and leaves the .deb, the -dbgsym"
      echo ".deb, the source package and the .changes in DIR (default build-deb/)."
      exit 0
      ;;
    *)
      usage >&2
      exit 2
      ;;
  esac
done

"$tools/setup.sh" --packaging

version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)
arch=$(dpkg-architecture -q DEB_HOST_ARCH)
work=$(mktemp -d "${TMPDIR:-/tmp}/xydist-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
tree="$work/xydist-$version"
mkdir "$tree"

# The source as it stands in the work tree: every file git tracks or would
# track (edits not yet committed included), never a build folder.
if git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard --deduplicate |
    while IFS= read -r -d '' file; do [[ -e $file || -L $file ]] && printf '%s\0' "$file"; done |
    tar --null -T - -cf -) | tar -xf - -C "$tree"
else
  (cd "$source_dir" && tar --exclude=./build --exclude='./build-*' --exclude=./.cache -cf - .) | tar -xf - -C "$tree"
fi

log="$work/build.log"
echo "package: building xydist $version in $work"
if ! (cd "$tree" && dpkg-buildpackage --unsigned-source --unsigned-changes --jobs-try=auto) >"$log" 2>&1; then
  tail -n 60 "$log" >&2
  mkdir -p "$output" && cp "$log" "$output/xydist_${version}_${arch}.build"
  echo "package: dpkg-buildpackage failed; the end of its output is above, all of it in $output/xydist_${version}_${arch}.build" >&2
  exit 1
fi

changes="$work/xydist_${version}_${arch}.changes"
results=("$changes")
while read -r _ _ _ _ name; do
  results+=("$work/$name")
done < <(sed -n '/^Files:/,/^[^ ]/{/^ /p}' "$changes")

# Errors and warnings fail the package; the informational tags are shown.
echo "package: lintian"
lintian_status=0
# (lintian's own warning about running as root is left out.)
lintian --info --display-info --fail-on error,warning "$changes" 2> >(grep -v 'running with root privileges' >&2) ||
  lintian_status=$?

mkdir -p "$output"
# The folder holds the latest package only, so that ./xydist_*_amd64.deb names one.
rm -f "$output"/xydist_*.{deb,dsc,tar.xz,changes,buildinfo,build} "$output"/xydist-dbgsym_*.deb
cp "$log" "$work/xydist_${version}_${arch}.build"
results+=("$work/xydist_${version}_${arch}.build")
cp "${results[@]}" "$output/"
# A package built as root in a user's work tree still belongs to that user.
if ((EUID == 0)); then
  owner=$(stat -c %u:%g "$source_dir")
  [[ $owner == 0:0 ]] || chown "$owner" "$output" "${results[@]/#$work/$output}"
fi
if ((lintian_status)); then
  echo "package: lintian found errors or warnings, above" >&2
  exit 1
fi
echo "package: $(cd "$output" && pwd)/xydist_${version}_${arch}.deb"
