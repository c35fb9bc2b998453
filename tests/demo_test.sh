#!/usr/bin/env bash
# tools/demo.sh run headless in a terminal emulator of the test's own (a
# detached tmux), as a newcomer runs it:
#   plain      in a plain terminal of the least size it takes: the worked
#              example plays, the keyboard follows the dialogue, Ctrl+C in
#              the instrument's pane starts the instrument again, the break
#              key and Enter end it
#   nested     the same inside tmux, in a pane of that size (a terminal one
#              line taller, less tmux's status line)
#   small      a terminal too small: refused before anything is installed,
#              built or made
#   closed     the terminal closed while the example plays
#   interrupted  SIGTERM to the demo while the example plays
#   unprinted  a station that ends before it prints: the empty paper goes
#   resized    the terminal made smaller than the station, then larger, then
#              its size again: the station's pane is 25 lines again and the
#              station has repainted it
# Every case ends with no process and no tmux server of the demo's left, and
# nothing in its folders but a paper with something on it.
#
# usage: demo_test.sh plain|nested|small|closed|interrupted|unprinted|resized BUILD-DIR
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

# The processes of the demo: all that run with the TMPDIR it was given (its
# tmux server, the panes' shells, the station, the instrument). One grep
# reads every environment: a process a file would take seconds on a loaded
# machine.
demoProcesses() {
  local environ process
  for environ in $(grep -lzxF "TMPDIR=$work/tmp" /proc/[0-9]*/environ 2>/dev/null); do
    process=${environ%/environ}
    printf '%s %s\n' "${process#/proc/}" "$(tr '\0' ' ' 2>/dev/null <"$process/cmdline")"
  done
}

# The demo's own server is ended by its socket, which lives in the work
# folder, before the folder goes; what a failing demo left running is ended
# by its process id.
finish() {
  local server process
  for server in "$work/tmux"/*/* "$work/tmp"/xydist-demo.*/tmux.socket; do
    if [[ -S $server ]]; then tmux -S "$server" kill-server 2>/dev/null || true; fi
  done
  outer kill-server 2>/dev/null || true
  for process in $(demoProcesses | cut -d' ' -f1); do kill "$process" 2>/dev/null || true; done
  rm -rf "$work"
}
trap finish EXIT

# Nothing of the demo's is left: no process, no tmux server or socket, and
# in its temporary folder at most the paper, which then holds something.
leftNothing() {
  local until=$((SECONDS + 20)) left
  while ((SECONDS < until)) && [[ -n $(demoProcesses) ]]; do sleep 0.1; done
  [[ -z $(demoProcesses) ]] || fail "processes left: $(demoProcesses)"
  [[ -z $(ls -A "$work/tmux") ]] || fail "a tmux folder was made: $(ls -A "$work/tmux")"
  left=("$work/tmp"/*)
  if [[ -e ${left[0]} ]]; then
    ((${#left[@]} == 1)) && [[ ${left[0]} == "$work/tmp"/xydist-paper.* ]] ||
      fail "left behind: $(ls -AR "$work/tmp")"
    [[ -s ${left[0]} ]] || fail "an empty paper was left"
  fi
}

# The demo runs in the pane; its exit status goes to a file. "plain" takes
# TMUX away, so the demo sees a terminal that is not tmux.
rows=31
[[ $case == small ]] && rows=24
unset_tmux=
[[ $case != nested ]] && unset_tmux=TMUX
demo=$root/tools/demo.sh
arguments=(--build "$build")
case $case in
  small)
    # A copy of the demo whose set-up only leaves a mark, and no build.
    mkdir -p "$work/root/tools"
    cp "$demo" "$work/root/tools/demo.sh"
    printf '#!/bin/sh\ntouch %q\n' "$work/setup-ran" >"$work/root/tools/setup.sh"
    chmod +x "$work/root/tools/setup.sh"
    demo=$work/root/tools/demo.sh
    arguments=()
    ;;
  unprinted)
    # A station that ends at once, before it prints anything.
    mkdir "$work/stub"
    printf '#!/bin/sh\nexit 0\n' >"$work/stub/xydist"
    chmod +x "$work/stub/xydist"
    ln -s "$build/xydist-instrument" "$work/stub/xydist-instrument"
    arguments=(--build "$work/stub")
    ;;
esac
run='
if [[ -n $4 ]]; then unset TMUX; fi
tmp=$1 tmuxTmp=$2 demo=$3
shift 4
TMPDIR=$tmp TMUX_TMPDIR=$tmuxTmp bash "$demo" "$@"
echo $? >"$tmp/../status"
exec sleep 600
'
outer new-session -d -s demo -x 80 -y "$rows" \
  bash -c "$run" demo "$work/tmp" "$work/tmux" "$demo" "$unset_tmux" "${arguments[@]}"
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

# The demo's own tmux server, asked about its panes.
demoTmux() { env -u TMUX tmux -S "$(ls "$work/tmp"/xydist-demo.*/tmux.socket)" "$@"; }
focus() { demoTmux display -p '#{pane_title}' 2>/dev/null | cut -d: -f1; }
# Waits until the keyboard is in the named pane.
focusIs() {
  local tries=200
  while ((tries-- > 0)); do
    [[ $(focus) == "$1" ]] && return 0
    sleep 0.1
  done
  return 1
}

case $case in
  small)
    ended || fail "the demo did not end"
    [[ $(status) == 2 ]] || fail "exit status $(status), not 2"
    shows '^demo: needs a terminal of 80 columns by 31 lines; this one has 80 by 24$' 1 ||
      fail "no message on the terminal's size"
    [[ ! -e $work/setup-ran ]] || fail "it installed before it looked at the size"
    [[ -z $(ls -A "$work/tmp") ]] || fail "left behind: $(ls -A "$work/tmp")"
    echo "PASS: the demo refuses a small terminal before anything else and leaves nothing"
    exit 0
    ;;
  closed)
    shows '^\? 2' || fail "the example did not start"
    outer kill-server
    leftNothing
    echo "PASS: the demo's terminal closed while it played leaves only its paper"
    exit 0
    ;;
  interrupted)
    shows '^\? 2' || fail "the example did not start"
    # The demo's own process: the one of its shells whose parent is none of
    # them (its subshells, the player and command substitutions, are).
    shells=$(demoProcesses | grep -F 'tools/demo.sh' | cut -d' ' -f1)
    demoPid=
    for pid in $shells; do
      parent=$(awk '/^PPid:/ {print $2}' "/proc/$pid/status" 2>/dev/null)
      grep -qxF -- "$parent" <<<"$shells" || demoPid=$pid
    done
    [[ $demoPid =~ ^[0-9]+$ ]] || fail "the demo's process is not found among: $shells"
    kill -TERM "$demoPid"
    ended || fail "the demo did not end on SIGTERM"
    [[ $(status) == 1 ]] || fail "exit status $(status), not 1"
    leftNothing
    echo "PASS: the demo interrupted while it played ends at once and leaves only its paper"
    exit 0
    ;;
  unprinted)
    shows '^The station has ended \(exit status 0\)' || fail "the station's end is not told"
    outer send-keys -t demo Enter
    ended || fail "the demo did not end"
    [[ $(status) == 0 ]] || fail "exit status $(status)"
    shows '^demo: nothing was printed' || fail "the demo does not say that nothing was printed"
    leftNothing
    [[ -z $(ls -A "$work/tmp") ]] || fail "the empty paper was left: $(ls -A "$work/tmp")"
    echo "PASS: a station that printed nothing leaves no paper"
    exit 0
    ;;
  resized)
    shows '^ Your turn: a count above, then points below\. Paper: ' || fail "the demo never handed over"
    # Below the station's 25 lines, the station writes nothing; at every
    # size that fits, its pane is 25 lines and shows the dialogue again.
    for size in 80x20 110x40 80x$rows; do
      outer resize-window -t demo -x "${size%x*}" -y "${size#*x}"
      sleep 1
    done
    height() { demoTmux list-panes -F '#{pane_height} #{pane_title}' | grep ' station:' | cut -d' ' -f1; }
    tries=50
    while ((tries-- > 0)) && [[ $(height) != 25 ]]; do sleep 0.1; done
    [[ $(height) == 25 ]] || fail "the station's pane is $(height) lines after the terminal's size came back"
    shows '^\? 2$' 50 && shows '^ DI\( 2 \)=-0\.5000$' 50 ||
      fail "the station's pane does not show the worked example again after the resize"
    outer send-keys -t demo 'C-\'
    shows '^Press Enter to leave the demo\.' || fail "the end of the station is not told"
    outer send-keys -t demo Enter
    ended || fail "the demo did not end"
    leftNothing
    echo "PASS: the demo's station keeps its 25 lines through a terminal made smaller and larger"
    exit 0
    ;;
esac

shows '^ Your turn: a count above, then points below\. Paper: ' || fail "the demo never handed over, or says not where the paper is"
screen=$(outer capture-pane -p -t demo)
for line in "? 2" "x( 3 )= 3.000      y( 3 )= 0.000" "AVERAGE DISTANCE= 4.5000" " DI( 2 )=-0.5000"; do
  grep -qxF -- "$line" <<<"$screen" || fail "the worked example shows no \"$line\""
done
[[ $(grep -c '^PLEASE ENTER DISTANCE NUMBER :(MAX VAL IS 11)$' <<<"$screen") == 2 ]] ||
  fail "the next series' prompt is not shown"
grep -qF 'instrument: X Y and Enter send a point, e.g. 3 4. Tab: the station' <<<"$screen" ||
  fail "the instrument's pane says not how to send a point"
grep -qF 'Ctrl+\ ends it (awaiting a point: once it has come)' <<<"$screen" || fail "nothing says how to end"

# The user's turn, typed as a user types: into whichever pane has the
# keyboard. The count answered in the station gives the keyboard to the
# instrument; Ctrl+C there ends the instrument, which starts again.
focusIs station || fail "the keyboard is not in the station's pane after the example"
outer send-keys -t demo 1 Enter
focusIs instrument || fail "the keyboard did not go to the instrument once the count was answered"
outer send-keys -t demo C-c
shows 'The instrument has ended \(exit status [0-9]+\); it starts again\.$' ||
  fail "the instrument's end is not told"
# What is typed now waits in the pane's terminal for the instrument.
outer send-keys -t demo -l '12.5 7'
outer send-keys -t demo Enter
shows '^x\( 1 \)=12\.500      y\( 1 \)= 7\.000$' || fail "the instrument started again took no point"
outer send-keys -t demo -l '0 0'
outer send-keys -t demo Enter
# The offer gives the keyboard to the station, where its answer is typed.
shows 'ENTER \(Y/N\)\?$' || fail "no offer"
focusIs station || fail "the keyboard did not go to the station at the offer"
outer send-keys -t demo y
shows '^AVERAGE DISTANCE=14\.3265$' || fail "the answer typed did not reach the station"
# A break key pressed before the next series has begun would be dropped by
# its start, as the station does: it is pressed once the next count is asked
# (on paper, where nothing scrolls away).
prompts() { cat "$work/tmp"/xydist-paper.* | grep -c '^PLEASE ENTER DISTANCE NUMBER :(MAX VAL IS 11)'; }
tries=300
while ((tries-- > 0)) && (($(prompts) < 3)); do sleep 0.2; done
(($(prompts) == 3)) || fail "the next series did not begin"

# The station's pane has the keyboard: the break key ends the station.
outer send-keys -t demo 'C-\'
shows '^Press Enter to leave the demo\.' || fail "the end of the station is not told"
shows '^The station has ended \(exit status 0\)\. Its paper: ' 1 || fail "the station's end is not told"
outer send-keys -t demo Enter
ended || fail "the demo did not end"
[[ $(status) == 0 ]] || fail "exit status $(status)"
shows '^demo: the paper is in ' || fail "the demo does not say where the paper is"

leftNothing
left=("$work/tmp"/*)
expected=$root/tests/sessions/worked_example.paper
cmp -n "$(stat -c %s "$expected")" "${left[0]}" "$expected" || fail "the paper does not begin with the worked example's"
grep -qF 'AVERAGE DISTANCE=14.3265' "${left[0]}" || fail "the user's series is not on the paper"
echo "PASS: the demo played the worked example ($case), handed the keyboard over, and left only its paper"
