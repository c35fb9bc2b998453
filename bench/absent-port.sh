#!/usr/bin/env bash
# The real station with its instrument unplugged and plugged back, in tmux:
# the trap lines a second and the processor time while the port is absent,
# then for each of a few plugs the time from the instrument's link being made
# (as udev makes a /dev/serial/by-id name) to the station holding the device
# open, and to the point's line on paper.
# Usage: bench/absent-port.sh [seconds absent, default 10] [plugs, default 5]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${XYDIST_BUILD:-build}
absentSeconds=${1:-10}
plugs=${2:-5}
for tool in tmux; do
  command -v "$tool" >/dev/null || { echo "absent-port: $tool is needed" >&2; exit 2; }
done
[[ -f $build/CMakeCache.txt ]] || cmake --preset default >/dev/null
cmake --build "$build" -j6 --target xydist xydist-instrument >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/xydist-absent.XXXXXX")
session=xydist-absent
# A tmux server of the run's own, its socket in the work folder: nothing of
# the user's tmux is used or left behind.
socket=$work/tmux.socket
tm() { env -u TMUX tmux -S "$socket" -f /dev/null "$@"; }
cleanup() {
  tm kill-server 2>/dev/null || true
  [[ -n ${instrumentPid:-} ]] && kill "$instrumentPid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The time in microseconds, and short sleeps, without starting a process:
# the waits below look every half millisecond.
now() { local t=${EPOCHREALTIME/[.,]/}; echo "$t"; }
exec {napFd}<> <(:)
nap() { read -r -t 0.0005 -u "$napFd" _ || true; }
# Waits until the command succeeds, at most $1 seconds.
await() {
  local limit=$1
  shift
  local until=$(($(now) + limit * 1000000))
  until "$@"; do
    (($(now) < until)) || return 1
    nap
  done
}
trapLines() { grep -c '^ 68            20 ' "$work/paper" 2>/dev/null || true; }
hasTrapLines() { (($(trapLines) > $1)); }
# Nanoseconds on a processor, all threads of the process.
cpuNanoseconds() {
  local total=0 task used rest
  for task in /proc/"$1"/task/*; do
    read -r used rest <"$task/schedstat"
    total=$((total + used))
  done
  echo "$total"
}
holdsDevice() {
  local fd
  for fd in /proc/"$stationPid"/fd/*; do
    [[ $fd -ef $1 ]] && return 0
  done
  return 1
}
paperHas() { grep -q -- "$1" "$work/paper" 2>/dev/null; }

tm new-session -d -s "$session" -x 80 -y 25 \
  "cd '$work' && exec env TERM=tmux-256color XYDIST_COM1='$work/com1' XYDIST_LPT1='$work/paper' '$root/$build/xydist'"
stationPid=$(tm list-panes -t "$session" -F '#{pane_pid}')
await 10 sh -c "env -u TMUX tmux -S '$socket' capture-pane -p -t '$session' | grep -q 'MAX VAL IS 11'"
tm send-keys -t "$session" 9 Enter
await 10 hasTrapLines 0

lines0=$(trapLines)
cpu0=$(cpuNanoseconds "$stationPid")
start=$(now)
sleep "$absentSeconds"
elapsed=$(($(now) - start))
lines1=$(trapLines)
cpu1=$(cpuNanoseconds "$stationPid")
awk -v n=$((lines1 - lines0)) -v t="$elapsed" -v c=$((cpu1 - cpu0)) 'BEGIN {
  printf "port absent: %.2f trap lines a second, CPU %.3f %% (%d lines, %.1f ms CPU in %.1f s)\n",
         n / (t / 1e6), 100 * (c / 1e9) / (t / 1e6), n, c / 1e6, t / 1e6 }'

for plug in $(seq 1 "$plugs"); do
  # Plugged in: the instrument makes its link; the station takes the device.
  coproc instrument { exec "$root/$build/xydist-instrument" --baud 9600 --link "$work/com1" >"$work/instrument.out"; }
  instrumentPid=$instrument_PID
  await 10 [ -L "$work/com1" ]
  made=$(now)
  await 10 holdsDevice "$work/com1"
  opened=$(now)
  echo "1.$plug 2.$plug" >&"${instrument[1]}"
  await 10 paperHas "x( $plug )="
  printed=$(now)
  awk -v p="$plug" -v o=$((opened - made)) -v l=$((printed - made)) 'BEGIN {
    printf "plug %d: link made -> device open %.2f ms, -> point line on paper %.1f ms (the record itself takes 14.9 ms at 9600 baud)\n",
           p, o / 1e3, l / 1e3 }'
  # Unplugged: the instrument goes with its link; the station's read fails
  # and the trap loop finds the port absent again.
  traps=$(trapLines)
  exec {instrument[1]}>&-
  wait "$instrumentPid" 2>/dev/null || true
  instrumentPid=
  await 10 hasTrapLines $((traps + 1))
done

tm send-keys -t "$session" 'C-\'
await 10 sh -c "! kill -0 $stationPid 2>/dev/null"
echo "station ended by the break key"
