#!/usr/bin/env bash
# Tries the Debian package as a station's administrator would: in a fresh
# Debian 12 booted with systemd-nspawn, the .deb installed with apt-get (its
# dependencies from the archive), the manual page read, the kiosk service run
# on a terminal this script reads and types into with the simulated
# instrument inside the container, then the package removed and purged and
# the container's files compared with those before. One line per check;
# exit 1 when any failed. Needs root and a few minutes; the Debian root made
# by debootstrap is kept in the cache folder for the next run.
set -euo pipefail

tools="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source_dir="$(dirname "$tools")"
cache=/var/cache/xydist-try-package
deb=
keep=
upgrade_from=

usage() {
  echo "usage: tools/try-package.sh [--deb FILE] [--upgrade-from FILE] [--cache DIR] [--keep]"
}

while (($#)); do
  case "$1" in
    --deb) (($# >= 2)) || { usage >&2; exit 2; }; deb=$2; shift 2 ;;
    --cache) (($# >= 2)) || { usage >&2; exit 2; }; cache=$2; shift 2 ;;
    --upgrade-from) (($# >= 2)) || { usage >&2; exit 2; }; upgrade_from=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --help)
      usage
      echo
      echo "Builds the package with tools/package.sh unless --deb names one, boots a"
      echo "fresh Debian 12 in a container (its root made once with debootstrap and"
      echo "kept in the cache folder, default $cache)"
      echo "and checks the package in it, one line a check; exit 1 when one failed."
      echo "  --upgrade-from FILE  install this earlier .deb first, with a data file of its"
      echo "          format, and check the upgrade to the package (the file renamed)"
      echo "  --keep  leave the container's root (its folder is named at the end)"
      exit 0
      ;;
    *) usage >&2; exit 2 ;;
  esac
done

if ((EUID != 0)); then
  echo "try-package: needs root (debootstrap, systemd-nspawn): sudo tools/try-package.sh" >&2
  exit 2
fi

"$tools/setup.sh" --packaging
if [[ -z $deb ]]; then
  "$tools/package.sh" >/dev/null
  version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)
  deb="$source_dir/build-deb/xydist_${version}_$(dpkg-architecture -q DEB_HOST_ARCH).deb"
fi
[[ -f $deb ]] || { echo "try-package: no such package: $deb" >&2; exit 2; }
deb=$(realpath "$deb")
if [[ -n $upgrade_from ]]; then
  [[ -f $upgrade_from ]] || { echo "try-package: no such package: $upgrade_from" >&2; exit 2; }
  upgrade_from=$(realpath "$upgrade_from")
fi

# The cached root: Debian 12's minimal base with systemd, so that it boots,
# and man-db, to read the manual page. Nothing of the package's own needs.
base="$cache/bookworm"
if [[ ! -e $base/.complete ]]; then
  echo "try-package: making a Debian 12 root in $base with debootstrap (once)"
  rm -rf "$base.new"
  mkdir -p "$cache"
  debootstrap --variant=minbase --include=systemd,systemd-sysv,dbus,man-db \
    --keyring=/usr/share/keyrings/debian-archive-keyring.gpg \
    bookworm "$base.new" http://deb.debian.org/debian >"$cache/debootstrap.log" 2>&1 ||
    { tail -n 20 "$cache/debootstrap.log" >&2; echo "try-package: debootstrap failed" >&2; exit 1; }
  rm -rf "$base"
  mv "$base.new" "$base"
  touch "$base/.complete"
fi

work=$(mktemp -d /var/tmp/xydist-try.XXXXXX)
root="$work/root"
nspawn=
cleanup() {
  [[ -s $work/terminal-holder ]] && kill "$(cat "$work/terminal-holder")" 2>/dev/null || true
  if [[ -n $nspawn ]] && kill -0 "$nspawn" 2>/dev/null; then
    kill -TERM "$nspawn" 2>/dev/null || true
    for _ in $(seq 1 100); do kill -0 "$nspawn" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$nspawn" 2>/dev/null || true
  fi
  if [[ -n $keep ]]; then
    echo "try-package: the container's root is kept in $root"
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT
cp -a --reflink=auto "$base" "$root"
rm -f "$root/.complete"
cp "$deb" "$root/root/"
package_file=$(basename "$deb")
# The data file's reader that the tests use, to read the station's rows
# with pandas and with Python's csv module.
cp "$source_dir/tests/support/read_series_data.py" "$root/root/"
if [[ -n $upgrade_from ]]; then
  mkdir "$root/root/earlier"
  cp "$upgrade_from" "$root/root/earlier/"
fi

# Booted with its own init and not registered with the host's machine
# manager. A host without systemd has no service manager to make the
# container a scope of its own either: there it stays in the script's own.
# The console's output is kept for a look when something fails.
scope=()
[[ -d /run/systemd/system ]] || scope=(--keep-unit)
systemd-nspawn --register=no "${scope[@]}" --quiet --console=read-only \
  --machine=xydist-try -D "$root" -b </dev/null >"$work/console.log" 2>&1 &
nspawn=$!

# The container's init is the child of systemd-nspawn in a PID namespace of its own.
leader=
for _ in $(seq 1 100); do
  for pid in $(pgrep -P "$nspawn" || true); do
    if [[ $(readlink "/proc/$pid/ns/pid") != $(readlink /proc/self/ns/pid) ]]; then
      leader=$pid
    fi
  done
  [[ -n $leader ]] && break
  kill -0 "$nspawn" 2>/dev/null || break
  sleep 0.1
done
if [[ -z $leader ]]; then
  cat "$work/console.log" >&2
  echo "try-package: the container did not start" >&2
  exit 1
fi

inside() {
  nsenter -t "$leader" -m -u -i -n -p -r -w -- \
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
}

failed=0
check() {
  local what=$1
  shift
  local said
  if said=$("$@" 2>&1); then
    echo "ok   $what"
  else
    echo "FAIL $what${said:+: $(tail -n 5 <<<"$said" | tr '\n' ' ')}"
    failed=1
  fi
}

# Asked before the container's systemd has made its socket, systemctl cannot
# connect yet: asked again until it can, for up to 90 seconds.
booted() {
  local state deadline=$((SECONDS + 90))
  while :; do
    state=$(inside timeout 90 systemctl is-system-running --wait 2>&1) || true
    [[ $state == *"Failed to connect to bus"* && $SECONDS -lt $deadline ]] || break
    sleep 0.5
  done
  [[ $state == running || $state == degraded ]] || { echo "system state: $state"; return 1; }
}
check "the container boots Debian 12 with systemd" booted


# What the checks use beside the package: logrotate for the shipped rule,
# pandas to read the data. Installed before the container's files are
# listed, so that they count as the system's own.
tools_installed() {
  inside apt-get -q update >/dev/null &&
    inside apt-get -q -y install --no-install-recommends logrotate python3-pandas >/dev/null
}
check "apt-get install logrotate python3-pandas (the checks' tools)" tools_installed

# Every file of the container's root file system, but those that dpkg, apt,
# the journal, logrotate's record and the boot itself change.
files() {
  inside find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /run -o -path /tmp \
    -o -path /var/tmp -o -path /var/lib/dpkg -o -path /var/lib/apt -o -path /var/cache/apt \
    -o -path /var/cache/debconf -o -path /var/cache/man -o -path /var/log -o -path /var/lib/systemd \
    -o -path /var/lib/logrotate \) -prune \
    -o -print | LC_ALL=C sort
}
# The files of every installed package but xydist (its dependencies stay).
other_packages_files() {
  inside sh -c 'for list in /var/lib/dpkg/info/*.list; do
    case "$list" in */xydist.list) ;; *) cat "$list" ;; esac; done' | LC_ALL=C sort -u
}
# The files that the user accounts hold: adduser writes them, and the user stays.
accounts='^/etc/(passwd|group|shadow|gshadow)-?$'
files >"$work/before"

installed() { inside sh -c "cd /root && apt-get -q -y install ./$package_file"; }
if [[ -z $upgrade_from ]]; then
  check "apt-get install ./$package_file takes its dependencies from the archive" installed
else
  # An earlier version, with a data file of its format in the service's
  # folder and one in a console's, and a file already in the new format.
  old_header='time,station,series,kind,index,x,y,value,error,step'
  new_header='time,station,pid,version,instrument,series,kind,index,x,y,value,error,step'
  earlier_installed() {
    inside sh -c "cd /root/earlier && apt-get -q -y install ./$(basename "$upgrade_from")" >/dev/null &&
      inside sh -c "mkdir -p /var/lib/xydist/tty5 &&
        printf '%s\n%s\n' '$old_header' '2026-12-26T09:30:05.123Z,bench:42,2026-12-26T09:30:05.123Z,count,,,,2,,' >/var/lib/xydist/series.csv &&
        printf '%s\n' '$old_header' >/var/lib/xydist/tty5/line.csv &&
        printf '%s\n' '$new_header' >/var/lib/xydist/tty5/new.csv &&
        chown -R xydist:xydist /var/lib/xydist"
  }
  check "apt-get install of the earlier $(basename "$upgrade_from"), with data files of its format" earlier_installed
  old_series=$(inside cat /var/lib/xydist/series.csv)
  upgraded() {
    local said
    said=$(inside sh -c "cd /root && apt-get -q -y install ./$package_file" 2>&1) || { echo "$said"; return 1; }
    inside test ! -e /var/lib/xydist/series.csv || { echo "series.csv is still there"; return 1; }
    [[ $(inside cat /var/lib/xydist/series.csv.old-format) == "$old_series" ]] || { echo "series.csv.old-format differs"; return 1; }
    inside test -f /var/lib/xydist/tty5/line.csv.old-format || { echo "tty5/line.csv not renamed"; return 1; }
    inside test -f /var/lib/xydist/tty5/new.csv || { echo "tty5/new.csv renamed"; return 1; }
    grep -q 'renamed to /var/lib/xydist/series.csv.old-format' <<<"$said" || { echo "postinst said: $said"; return 1; }
  }
  check "the upgrade to ./$package_file renames the data files of the earlier format to NAME.old-format" upgraded
fi

user_made() {
  inside getent passwd xydist >/dev/null || { echo "no user xydist"; return 1; }
  local groups
  groups=$(inside id -nG xydist)
  [[ " $groups " == *" dialout "* && " $groups " == *" lp "* ]] || { echo "groups: $groups"; return 1; }
  [[ $(inside getent passwd xydist | cut -d: -f7) == */nologin ]] || { echo "the user has a login shell"; return 1; }
}
check "postinst makes the system user xydist in the groups dialout and lp" user_made

man_renders() {
  local page warnings
  warnings=$(inside env MANWIDTH=80 man --warnings -P cat xydist 2>&1 >/dev/null)
  page=$(inside env MANWIDTH=80 man -P cat xydist 2>/dev/null)
  [[ -z $warnings ]] || { echo "$warnings"; return 1; }
  grep -q '^NAME' <<<"$page" && grep -q 'xydist' <<<"$page"
}
check "man xydist renders without a warning" man_renders

verified() {
  local said
  said=$(inside systemd-analyze verify xydist@tty2.service 2>&1) || { echo "$said"; return 1; }
  [[ -z $said ]] || { echo "$said"; return 1; }
}
check "systemd-analyze verify xydist@tty2.service says nothing" verified

python3 "$tools/try-package-kiosk.py" "$leader" "$source_dir/tests/sessions/worked_example.paper" \
  "$work/terminal-holder" || failed=1

if [[ -n $upgrade_from ]]; then
  old_format_kept() {
    [[ $(inside cat /var/lib/xydist/series.csv.old-format) == "$old_series" ]] &&
      [[ $(inside head -n 1 /var/lib/xydist/series.csv) == "$new_header" ]] ||
      { echo "series.csv: $(inside head -n 1 /var/lib/xydist/series.csv)"; return 1; }
  }
  check "after the upgrade the station starts a new series.csv and leaves the renamed one alone" old_format_kept
fi

# What the package leaves: after a removal only its conffile (and the user's
# folder), after a purge nothing but the user and /var/lib/xydist.
compare_files() {
  local stage=$1 expected=$2 left missing
  files >"$work/$stage"
  other_packages_files >"$work/others"
  left=$(LC_ALL=C comm -13 "$work/before" "$work/$stage" | LC_ALL=C comm -23 - "$work/others" |
    grep -Ev "$accounts|^/var/lib/xydist(/|$)" || true)
  missing=$(LC_ALL=C comm -23 "$work/before" "$work/$stage" | grep -Ev "$accounts" || true)
  [[ $left == "$expected" && -z $missing ]] ||
    { echo "left: ${left:-nothing}; gone: ${missing:-nothing}"; return 1; }
}
kept_user_and_state() {
  inside getent passwd xydist >/dev/null || { echo "the user xydist is gone"; return 1; }
  inside test -d /var/lib/xydist || { echo "/var/lib/xydist is gone"; return 1; }
}

# The two conffiles stay, as Debian keeps a removed package's conffiles.
removed() {
  inside apt-get -q -y remove xydist >/dev/null &&
    compare_files removed "$(printf '%s\n' /etc/default/xydist /etc/logrotate.d/xydist)"
}
check "apt-get remove xydist leaves only /etc/default/xydist and /etc/logrotate.d/xydist" removed
no_station_runs() {
  local units
  units=$(inside systemctl list-units --no-legend --plain --state=active,activating,reloading 'xydist@*')
  [[ -z $units ]] || { echo "$units"; return 1; }
  ! inside pgrep -x xydist >/dev/null || { echo "a station still runs"; return 1; }
}
check "the removal stops the running station" no_station_runs
[[ -s $work/terminal-holder ]] && kill "$(cat "$work/terminal-holder")" 2>/dev/null || true
check "the user xydist and /var/lib/xydist stay after the removal" kept_user_and_state

# A console's own settings file is the administrator's, not the package's.
purged() {
  inside sh -c 'printf "XYDIST_COM1=/dev/ttyUSB7\n" >/etc/default/xydist-tty7' &&
    inside apt-get -q -y purge xydist >/dev/null && compare_files purged /etc/default/xydist-tty7 &&
    inside rm /etc/default/xydist-tty7
}
check "apt-get purge xydist leaves no file of the package, and a console's own settings file" purged
check "the user xydist and /var/lib/xydist stay after the purge" kept_user_and_state

# An instance the administrator enabled stays enabled over a removal, as any
# service does, and goes with the purge.
enabled_then_purged() {
  inside sh -c "cd /root && apt-get -q -y install ./$package_file" >/dev/null &&
    inside systemctl enable xydist@tty2.service &&
    inside apt-get -q -y purge xydist >/dev/null && compare_files purged-enabled ""
}
check "apt-get purge xydist also takes away an enabled xydist@tty2" enabled_then_purged

if ((failed)); then
  echo "try-package: some checks failed; the container's console is in $work/console.log" >&2
  keep=1
  exit 1
fi
echo "try-package: every check passed"
