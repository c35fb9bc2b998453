#!/usr/bin/env bash
# tools/demo.sh run headless in a terminal emulator of the test's own (a
# detached tmux): in a plain terminal, inside tmux, and in a terminal too
# small for it. The demo must play the worked example by itself, end on the
# break key and Enter, and leave nothing behind but its paper.
#
# usage: demo_test.sh plain|nested|small BUILD-DIR
set -euo pipefail

case=$1
build=$2
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
command -v tmux >/dev/null || { echo "tmux is not installed; skipped"; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/xydist-demo-test.XXXXXX")
mkdir "$work/tmp" "$work/tmux"
# The test's own terminal is a tmux server whose socket lives in the work
# folder, so nothing is left in the user's tmux folder.
socket=$work/outer.socket
outer() { env -u TMUX tmux -S "$socket" -f /dev/null "$@"; }
# The demo's own server is ended by its socket, which lives in the work
# folder, before the folder goes.
finish() {
  local server
  for server in "$work/tmux"/*/* "$work/tmp"/xydist-demo.*/tmux.socket; do
    if [[ -S $server ]]; then tmux -S "$server" kill-server 2>/dev/null || true; fi
  done
  outer kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT

fail() {
  echo "FAIL: $*"
  echo "--- the terminal:"
  outer capture-pane -p -t demo 2>/dev/null || true
  exit 1
}

# Waits until the terminal shows a line matching the pattern.
shows() {
  local pattern=$1 tries=${2:-300}
  while ((tries-- > 0)); do
    grep -qE -- "$pattern" <<<"$(outer capture-pane -p -t demo)" && return 0
    sleep 0.2
  done
  return 1
}

# The demo runs in the pane; its exit status goes to a file. "plain" takes
# TMUX away, so the demo sees a terminal that is not tmux.
rows=32
[[ $case == small ]] && rows=24
unset_tmux=
[[ $case == plain ]] && unset_tmux=TMUX
run='
if [[ -n $5 ]]; then unset TMUX; fi
TMPDIR=$1 TMUX_TMPDIR=$2 bash "$3/tools/demo.sh" --build "$4"
echo $? >"$1/../status"
exec sleep 600
'
outer new-session -d -s demo -x 80 -y "$rows" \
  bash -c "$run" demo "$work/tmp" "$work/tmux" "$root" "$build" "$unset_tmux"
outer set-option -t demo status off

status() { cat "$work/status" 2>/dev/null; }
ended() {
  local tries=150
  while ((tries-- > 0)); do
    [[ -s $work/status ]] && return 0
    sleep 0.2
  done
  return 1
}

if [[ $case == small ]]; then
  ended || fail "the demo did not end"
  [[ $(status) == 2 ]] || fail "exit status $(status), not 2"
  shows '^demo: needs a terminal of 80 columns by 32 lines; this one has 80 by 24$' 1 ||
    fail "no message on the terminal's size"
  [[ -z $(ls -A "$work/tmp") ]] || fail "left behind: $(ls -A "$work/tmp")"
  echo "PASS: the demo refuses a small terminal and leaves nothing"
  exit 0
fi

shows '^ Your turn: a count above, then points below\. Paper: ' || fail "the demo never handed over, or says not where the paper is"
screen=$(outer capture-pane -p -t demo)
for line in "? 2" "x( 3 )= 3.000      y( 3 )= 0.000" "AVERAGE DISTANCE= 4.5000" " DI( 2 )=-0.5000"; do
  grep -qxF -- "$line" <<<"$screen" || fail "the worked example shows no \"$line\""
done
[[ $(grep -c '^PLEASE ENTER DISTANCE NUMBER :(MAX VAL IS 11)$' <<<"$screen") == 2 ]] ||
  fail "the next series' prompt is not shown"
grep -qF 'instrument: X Y, Enter sends a point (-99.999 to 999.999). Tab: other pane' <<<"$screen" ||
  fail "the instrument's pane says not how to send a point"
grep -qF 'Ctrl+\ ends the station' <<<"$screen" || fail "nothing says how to end"

# The station's pane has the keyboard: the break key ends the station.
outer send-keys -t demo 'C-\'
shows '^Press Enter to leave the demo\.' || fail "the end of the station is not told"
shows '^The station has ended \(exit status 0\)\. Its paper: ' 1 || fail "the station's end is not told"
outer send-keys -t demo Enter
ended || fail "the demo did not end"
[[ $(status) == 0 ]] || fail "exit status $(status)"
shows '^demo: the paper is in ' || fail "the demo does not say where the paper is"

[[ -z $(ls -A "$work/tmux") ]] || fail "a tmux folder was made: $(ls -A "$work/tmux")"
left=("$work/tmp"/*)
((${#left[@]} == 1)) && [[ ${left[0]} == "$work/tmp"/xydist-paper.* ]] ||
  fail "left behind: $(ls -A "$work/tmp")"
cmp "${left[0]}" "$root/tests/sessions/worked_example.paper" || fail "the paper is not the worked example's"
for server in "$work/tmux"/*/*; do
  [[ -e $server ]] || continue
  ! tmux -S "$server" list-sessions >/dev/null 2>&1 || fail "the demo's tmux server is still running"
done
echo "PASS: the demo played the worked example ($case) and left only its paper"
