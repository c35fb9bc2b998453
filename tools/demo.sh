#!/usr/bin/env bash
# The station beside its simulated instrument, on a tmux server of its own:
# the station in the upper pane (25 lines), the instrument below it. By
# default the worked example plays by itself (the count 2, the points (0, 0),
# (3, 4) and (3, 0) at 300 baud as the station asks for each, the answer
# "y"); then the keyboard and the instrument are the user's, the keyboard
# following the dialogue from pane to pane. Only the paper is left behind.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

usage() {
  echo "usage: tools/demo.sh [--by-hand] [--build DIR] [--help]"
}

by_hand=0
build=
while (($#)); do
  case $1 in
    --by-hand) by_hand=1 ;;
    --build)
      (($# >= 2)) || { usage >&2; exit 2; }
      build=$2
      shift
      ;;
    --help)
      usage
      cat <<'EOF'

Runs the station beside its simulated instrument in tmux, on a tmux server
of its own, from a plain terminal or from inside tmux (the terminal, or the
tmux pane it is started in, needs 80 columns by 31 lines). It plays the
worked example first: the count 2, the points (0, 0), (3, 4) and (3, 0),
the answer "y". Then the station and the instrument are yours; the keyboard
goes to the station when it offers the average and to the instrument once a
count is answered (Tab moves it too). Ctrl+C in the instrument's pane starts
the instrument again.

  --by-hand    play nothing; the station and the instrument are yours at once
  --build DIR  use the xydist and xydist-instrument built in DIR as they are;
               without it, tools/setup.sh installs what is missing and the
               default preset builds them in build/

The printed report is left in a file xydist-paper.* in $TMPDIR (or /tmp
when it is unset), named at the end.
EOF
      exit 0
      ;;
    *)
      usage >&2
      exit 2
      ;;
  esac
  shift
done

# An interruption at any moment ends the demo through its EXIT trap, which
# is set before anything is made: nothing but a paper with something on it
# is left.
log=
dir=
paper=
socket=
controller=
cleanup() {
  if [[ -n $controller ]]; then kill "$controller" 2>/dev/null || true; fi
  if [[ -n $socket ]]; then tm kill-server 2>/dev/null || true; fi
  if [[ -n $dir ]]; then rm -rf "$dir"; fi
  if [[ -n $log ]]; then rm -f "$log"; fi
  if [[ -n $paper && ! -s $paper ]]; then rm -f "$paper"; fi
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

# Everything that can refuse is asked before anything is installed, built or
# made. The size is the kernel's, whatever TERM says; inside tmux it is the
# pane's, so a terminal with tmux's status line needs one line more.
needLines=31
needColumns=80
if [[ ! -t 0 || ! -t 1 ]]; then
  echo "demo: needs a terminal" >&2
  exit 2
fi
read -r lines columns < <(stty size)
if ((lines < needLines || columns < needColumns)); then
  echo "demo: needs a terminal of $needColumns columns by $needLines lines; this one has $columns by $lines" >&2
  exit 2
fi
if [[ -z $build ]]; then
  "$root/tools/setup.sh"
  build=$root/build
  log=$(mktemp "${TMPDIR:-/tmp}/xydist-build.XXXXXX")
  echo "demo: building xydist and xydist-instrument in $build"
  if ! {
    { [[ -f $build/CMakeCache.txt ]] || (cd "$root" && cmake --preset default); } &&
      (cd "$root" && cmake --build --preset default --target xydist xydist-instrument)
  } >"$log" 2>&1; then
    cat "$log" >&2
    echo "demo: the build failed; its output is above" >&2
    exit 1
  fi
  rm -f "$log"
  log=
fi
build=$(cd "$build" && pwd)
for program in xydist xydist-instrument; do
  if [[ ! -x $build/$program ]]; then
    echo "demo: $build/$program is missing" >&2
    exit 2
  fi
done
command -v tmux >/dev/null || { echo "demo: tmux is needed (tools/setup.sh installs it)" >&2; exit 2; }

dir=$(mktemp -d "${TMPDIR:-/tmp}/xydist-demo.XXXXXX")
paper=$(mktemp "${TMPDIR:-/tmp}/xydist-paper.XXXXXX")
# The server's socket lives in the demo's own folder, so that it goes with it
# and no tmux folder of the user's is made.
socket=$dir/tmux.socket

# A tmux of the demo's own server: no configuration and no prefix of the
# user's applies, and it works inside the user's tmux as well.
tm() { env -u TMUX tmux -S "$socket" -f /dev/null "$@"; }

# The station's pane: the station, then what happened and how to leave. The
# shell ignores the break key's SIGQUIT, as an interactive shell does.
station_pane='
trap "" QUIT
tmux -S "$4" wait-for xydist-demo-go
cd "$1" || exit 1
XYDIST_COM1=$1/com1 XYDIST_LPT1=$2 "$3"
status=$?
tmux -S "$4" set-option -g status-left " The station has ended. Enter in its pane leaves the demo."
echo
echo "The station has ended (exit status $status). Its paper: $2"
printf "Press Enter to leave the demo. "
read -r _
tmux -S "$4" kill-server
'
# The instrument's pane: the instrument on the lines typed there. Ctrl+\
# typed there by mistake must not end it, as it would end a program with the
# terminal's signal characters on; Ctrl+C ends it (as it would any program)
# and it starts again, so the station never waits on a port that is gone.
instrument_pane='
trap "" QUIT
trap : INT
echo "A point: X Y and Enter, e.g. 3 4 (-9.999 to 99.999 print as sent)."
while :; do
  "$1" --link "$2/com1" >/dev/null
  echo "The instrument has ended (exit status $?); it starts again."
  sleep 1
done
'

# The focus follows the dialogue: to the station when it offers the
# average (the answer is a key typed there), and to the instrument once a
# count is answered there. The station's output, as tmux hands it over, is
# read up to each "?": the offer ends in "(Y/N)?", and the count prompt's
# "(MAX VAL IS 11)" comes before the "? " of its input line.
follower='
while IFS= read -r -d "?" said; do
  case $said in
    *"(Y/N)") tmux -S "$1" set-option -g @dialogue offer \; select-pane -t "$2" ;;
    *"(MAX VAL IS 11)"*) tmux -S "$1" set-option -g @dialogue count ;;
  esac
done
'

# What to do stands where it does not scroll away: in each pane's top border
# and in the status line. A coordinate in -9.999 to 99.999 prints as sent;
# one beyond prints in the "%" form of a number too wide for its field.
station_title="station: count, y/n. Ctrl+\\ ends it (awaiting a point: once it has come)"
instrument_title="instrument: X Y and Enter send a point, e.g. 3 4. Tab: the station"
status_playing=" Watch the worked example play by itself; then the station is yours."
status_yours=" Your turn: a count above, then points below. Paper: $paper"

# The window is the terminal less the status line, so attaching changes no
# pane's size. The station's pane comes first and is never below 25 lines;
# the station in it starts once the instrument's link is there.
station=$(tm new-session -d -P -F '#{pane_id}' -s demo -x "$columns" -y "$((lines - 1))" \
  bash -c "$station_pane" station "$dir" "$paper" "$build/xydist" "$socket")
tm set-option -g status-left-length 200 \; set-option -g status-right "" \; \
  set-option -g window-status-format "" \; set-option -g window-status-current-format "" \; \
  set-option -g status-left "$( ((by_hand)) && echo "$status_yours" || echo "$status_playing")" \; \
  set-option -g pane-border-status top \; set-option -g pane-border-format " #{pane_title} " \; \
  bind-key -n Tab select-pane -t :.+
instrument=$(tm split-window -v -P -F '#{pane_id}' -t "$station" -l "$((lines - 28))" \
  bash -c "$instrument_pane" instrument "$build/xydist-instrument" "$dir")
tm select-pane -t "$instrument" -T "$instrument_title" \; \
  select-pane -t "$station" -T "$station_title" \; resize-pane -t "$station" -y 25 \; select-pane -t "$station"
# tmux shares a resize out between the panes: after the terminal was smaller
# than the station, the station's pane would stay below 25 lines, where the
# station writes nothing. Each resize gives it its 25 lines back.
tm set-hook -g window-resized "resize-pane -t $station -y 25"
tm pipe-pane -O -t "$station" "exec bash -c '$follower' follower '$socket' '$station'" \; \
  bind-key -n Enter if-shell -F "#{&&:#{==:#{pane_id},$station},#{==:#{@dialogue},count}}" \
  "send-keys Enter ; set-option -g @dialogue points ; select-pane -t $instrument" "send-keys Enter"
for _ in $(seq 50); do
  [[ -L $dir/com1 ]] && break
  sleep 0.1
done
tm wait-for -S xydist-demo-go

# Waits until the pane shows a line matching the pattern; false after 30 s
# or once the station has ended.
shows() {
  local pane=$1 pattern=$2 tries=150 screen
  while ((tries-- > 0)); do
    screen=$(tm capture-pane -p -t "$pane" 2>/dev/null) || return 1
    grep -qE -- "$pattern" <<<"$screen" && return 0
    grep -q '^The station has ended' <<<"$(tm capture-pane -p -t "$station" 2>/dev/null)" && return 1
    sleep 0.2
  done
  return 1
}

# Types the text into the pane as a person would.
typed() {
  local pane=$1 text=$2 i
  for ((i = 0; i < ${#text}; ++i)); do
    tm send-keys -t "$pane" -l "${text:i:1}"
    sleep 0.15
  done
}

# The worked example, each step once the station shows it has taken the
# one before.
play() {
  shows "$station" '^\?' || return
  sleep 1
  typed "$station" 2
  tm send-keys -t "$station" Enter
  local k=1 point
  for point in "0 0" "3 4" "3 0"; do
    if ((k == 1)); then shows "$station" '^\? 2' || return; else shows "$station" "^x\\( $((k - 1)) \\)=" || return; fi
    sleep 1
    typed "$instrument" "$point"
    tm send-keys -t "$instrument" Enter
    k=$((k + 1))
  done
  shows "$station" 'ENTER \(Y/N\)\?$' || return
  sleep 1.5
  tm send-keys -t "$station" -l y
  shows "$station" '^ DI\( 2 \)=' || return
  # The user's turn begins once the keyboard is set to follow the next
  # count, which the station prints right after.
  local tries=100
  while ((tries-- > 0)) && [[ $(tm show-options -gv @dialogue 2>/dev/null) != count ]]; do sleep 0.1; done
}

if ((!by_hand)); then
  {
    # Played, or interrupted by a hand: the station is the user's, unless it
    # has ended meanwhile.
    play || true
    if ! grep -q '^The station has ended' <<<"$(tm capture-pane -p -t "$station")"; then
      tm set-option -g status-left "$status_yours" \; select-pane -t "$station"
    fi
  } >/dev/null 2>&1 &
  controller=$!
fi

# Attached from the background, so that a signal to the demo (SIGTERM,
# SIGINT, SIGHUP) ends it at once through its trap instead of once the user
# has left; the terminal stays the client's, as the demo runs no job control.
tm attach-session -t demo <&0 &
wait $! || true
if [[ -s $paper ]]; then
  echo "demo: the paper is in $paper"
else
  echo "demo: nothing was printed"
fi
