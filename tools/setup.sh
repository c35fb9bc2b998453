#!/usr/bin/env bash
# Installs the packages of tools/packages.txt that this machine lacks, with
# apt-get (through sudo when not run as root). Says nothing when nothing is
# missing, so it can stand in front of every build command. With --packaging
# it installs those of tools/packages-packaging.txt as well: what building
# the Debian package and trying it in a container need.
set -euo pipefail

tools="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
lists=("$tools/packages.txt")

usage() {
  echo "usage: tools/setup.sh [--packaging] [--list | --help]"
}

list_only=
for argument in "$@"; do
  case "$argument" in
    --help)
      usage
      echo
      echo "Installs, with apt-get, what building and testing xydist needs and this"
      echo "machine lacks (Debian 12, Ubuntu 24.04). Through sudo when not root."
      echo "  --packaging  also what tools/package.sh and tools/try-package.sh need"
      echo "  --list       print the packages needed, one a line, and install nothing"
      exit 0
      ;;
    --packaging) lists+=("$tools/packages-packaging.txt") ;;
    --list) list_only=1 ;;
    *)
      usage >&2
      exit 2
      ;;
  esac
done

# The list: one package name a line, "#" starts a comment. A name that is not
# a Debian package name is refused, never handed to apt-get as an option.
packages=()
for list in "${lists[@]}"; do
  while IFS= read -r line || [[ -n $line ]]; do
    line=${line%%#*}
    read -r name rest <<<"$line" || true
    [[ -z ${name-} ]] && continue
    if [[ -n ${rest-} || ! $name =~ ^[a-z0-9][a-z0-9+.-]+$ ]]; then
      echo "setup: $list: not a package name: $line" >&2
      exit 1
    fi
    packages+=("$name")
  done <"$list"
done

if [[ -n $list_only ]]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

if ! command -v dpkg-query >/dev/null || ! command -v apt-get >/dev/null; then
  echo "setup: no dpkg-query or apt-get here; install by hand what stands for: ${packages[*]}" >&2
  exit 1
fi

missing=()
for name in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$name" 2>/dev/null || true)
  [[ $status == installed ]] || missing+=("$name")
done
((${#missing[@]})) || exit 0

if ((EUID == 0)); then
  as_root=()
elif command -v sudo >/dev/null; then
  as_root=(sudo)
else
  echo "setup: missing ${missing[*]}; run tools/setup.sh as root or install sudo" >&2
  exit 1
fi

echo "setup: installing ${missing[*]} with apt-get${as_root:+ through sudo}"
# sudo asks for its password here, before apt-get's output is put aside.
if ((${#as_root[@]})) && ! sudo -v; then
  echo "setup: sudo refused; run tools/setup.sh as root, or install by hand: ${missing[*]}" >&2
  exit 1
fi
# apt-get's own output is kept and shown only when it fails.
log=$(mktemp "${TMPDIR:-/tmp}/xydist-setup.XXXXXX")
trap 'rm -f "$log"' EXIT
if ! { "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -q update &&
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get -q -y --no-install-recommends install "${missing[@]}"; } </dev/null >"$log" 2>&1; then
  cat "$log" >&2
  echo "setup: apt-get failed; its output is above" >&2
  exit 1
fi
