#!/usr/bin/env bash
# Tries the station on the kernel's real serial drivers: a Debian 12 guest
# under QEMU (software emulation, no KVM) with a 16550 UART (the 8250 driver)
# and an FTDI USB serial adapter (ftdi_sio), both fed from this host at the
# line's real pace, 300 and 9600 baud. In the guest the station runs in tmux
# with its paper and data in regular files. The cases: the worked example
# with and without CR LF, records under way when the link opens, a break in
# the middle of a record, the USB adapter unplugged and plugged in again
# (QEMU's device_del and device_add), a power cut right after a point
# line (QEMU killed, the guest booted again, the paper read back), and the
# station on a VGA text console (tty2), its NumLock read with setleds at the
# start, a stop, a continue and the end. One line
# a case; exit 1 when any point was not as sent. Needs root and several
# minutes; the Debian root made by debootstrap is kept in the cache folder
# for the next run.
set -euo pipefail

tools="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source_dir="$(dirname "$tools")"
cache=/var/cache/xydist-try-drivers
build=
keep=
only=
repeat=1

usage() {
  echo "usage: tools/try-drivers.sh [--build DIR] [--cache DIR] [--only TEXT] [--repeat N] [--keep]"
}

while (($#)); do
  case "$1" in
    --build) (($# >= 2)) || { usage >&2; exit 2; }; build=$2; shift 2 ;;
    --cache) (($# >= 2)) || { usage >&2; exit 2; }; cache=$2; shift 2 ;;
    --only) (($# >= 2)) || { usage >&2; exit 2; }; only=$2; shift 2 ;;
    --repeat)
      (($# >= 2)) && [[ $2 =~ ^[1-9][0-9]*$ ]] || { usage >&2; exit 2; }
      repeat=$2
      shift 2
      ;;
    --keep) keep=1; shift ;;
    --help)
      usage
      echo
      echo "Builds xydist with the default preset unless --build names a build folder,"
      echo "makes a Debian 12 disk with the station on it (its root made once with"
      echo "debootstrap and kept in the cache folder, default $cache),"
      echo "boots it under QEMU and runs the station there on a 16550 UART and a USB"
      echo "serial adapter fed from this host; one line a case, exit 1 when any"
      echo "point was not as sent. The guest's disk and logs are made in \$TMPDIR"
      echo "(default /var/tmp)."
      echo "  --only TEXT  only the cases whose name contains TEXT (e.g. \"usb 300\")"
      echo "  --repeat N   each case N times in the one boot (the power cut once)"
      echo "  --keep       leave the guest's disk and logs (their folder is named at the end)"
      exit 0
      ;;
    *) usage >&2; exit 2 ;;
  esac
done

if ((EUID != 0)); then
  echo "try-drivers: needs root (debootstrap, chroot, the disk's owners): sudo tools/try-drivers.sh" >&2
  exit 2
fi

"$tools/setup.sh" --packaging
if [[ -z $build ]]; then
  build=$source_dir/build
  log=$(mktemp "${TMPDIR:-/tmp}/xydist-build.XXXXXX")
  if ! {
    { [[ -f $build/CMakeCache.txt ]] || (cd "$source_dir" && cmake --preset default); } &&
      (cd "$source_dir" && cmake --build --preset default --target xydist xydist-instrument)
  } >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "try-drivers: the build failed; its output is above" >&2
    exit 1
  fi
  rm -f "$log"
fi
build=$(cd "$build" && pwd)
for program in xydist xydist-instrument; do
  [[ -x $build/$program ]] || { echo "try-drivers: $build/$program is missing" >&2; exit 2; }
done

# The cached root: Debian 12's minimal base with its kernel (and the
# initramfs that finds a virtio disk), systemd and udev (which names the
# adapter in /dev/serial/by-id), tmux for the station's terminal, and kbd
# (setleds, chvt) for its virtual console.
base="$cache/bookworm"
if [[ ! -e $base/.complete ]]; then
  echo "try-drivers: making a Debian 12 root with its kernel in $base with debootstrap (once)"
  rm -rf "$base.new"
  mkdir -p "$cache"
  debootstrap --variant=minbase \
    --include=linux-image-amd64,systemd,systemd-sysv,udev,kmod,procps,e2fsprogs,tmux,ncurses-base,kbd \
    --keyring=/usr/share/keyrings/debian-archive-keyring.gpg \
    bookworm "$base.new" http://deb.debian.org/debian >"$cache/debootstrap.log" 2>&1 ||
    { tail -n 20 "$cache/debootstrap.log" >&2; echo "try-drivers: debootstrap failed" >&2; exit 1; }
  rm -rf "$base"
  mv "$base.new" "$base"
  touch "$base/.complete"
fi
# A root made before the console case has no kbd yet: added once.
if [[ ! -x $base/usr/bin/setleds ]]; then
  echo "try-drivers: adding kbd to the Debian 12 root in $base (once)"
  { chroot "$base" apt-get -q update && DEBIAN_FRONTEND=noninteractive chroot "$base" \
    apt-get -q install -y --no-install-recommends kbd; } >"$cache/kbd.log" 2>&1 ||
    { tail -n 20 "$cache/kbd.log" >&2; echo "try-drivers: installing kbd in the root failed" >&2; exit 1; }
fi

work=$(mktemp -d "${TMPDIR:-/var/tmp}/xydist-try-drivers.XXXXXX")
cleanup() {
  if [[ -n $keep ]]; then
    echo "try-drivers: the guest's disk and logs are kept in $work"
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT
root="$work/root"
cp -a --reflink=auto "$base" "$root"
rm -f "$root/.complete"

# The station and its instrument, an agent that runs the host's commands on
# a virtio port, and a user in the group dialout to run the station as.
install -m 755 "$build/xydist" "$build/xydist-instrument" "$root/usr/local/bin/"
install -m 755 "$tools/try-drivers-guest.sh" "$root/usr/local/sbin/xydist-try-agent"
cat >"$root/etc/systemd/system/xydist-try-agent.service" <<'EOF'
[Unit]
Description=The commands of tools/try-drivers.sh from the host
[Service]
ExecStart=/usr/local/sbin/xydist-try-agent
Restart=always
[Install]
WantedBy=multi-user.target
EOF
ln -s /etc/systemd/system/xydist-try-agent.service "$root/etc/systemd/system/multi-user.target.wants/"
echo '/dev/vda / ext4 defaults 0 1' >"$root/etc/fstab"
echo xydist-try >"$root/etc/hostname"
chroot "$root" useradd -m -G dialout -s /bin/bash xydist
# The root holds one kernel, the one debootstrap installed, and its initramfs.
kernels=("$root"/boot/vmlinuz-*)
initrds=("$root"/boot/initrd.img-*)
cp "${kernels[-1]}" "$work/vmlinuz"
cp "${initrds[-1]}" "$work/initrd"
truncate -s 3G "$work/disk.img"
mkfs.ext4 -q -d "$root" -L xydist-try "$work/disk.img"
rm -rf "$root"

status=0
python3 "$tools/try-drivers.py" --work "$work" --image "$work/disk.img" --kernel "$work/vmlinuz" \
  --initrd "$work/initrd" --golden "$source_dir/tests/sessions/worked_example.paper" --only "$only" --repeat "$repeat" || status=$?
if ((status != 0)); then
  echo "try-drivers: some cases failed; the guest's console logs are in $work" >&2
  keep=1
fi
exit "$status"
