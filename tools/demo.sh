#!/usr/bin/env bash
# The station beside its simulated instrument, in one tmux window: the
# station in the upper pane (25 lines), the instrument below it. Type the
# count in the station's pane; type points such as "3 4" in the
# instrument's pane (Ctrl+B, then an arrow key, moves between them). Ctrl+\
# in the station's pane ends it; the printed report is left in paper.txt of
# the folder the script names.
set -euo pipefail

build=${1:-build}
for program in xydist xydist-instrument; do
  if [[ ! -x $build/$program ]]; then
    echo "demo: $build/$program is missing; build first: cmake --workflow --preset default" >&2
    exit 2
  fi
done
command -v tmux >/dev/null || { echo "demo: tmux is needed" >&2; exit 2; }
if (( $(tput lines) < 32 || $(tput cols) < 80 )); then
  echo "demo: the terminal needs at least 80 columns and 32 lines" >&2
  exit 2
fi

dir=$(mktemp -d /tmp/xydist-demo.XXXXXX)
build=$(cd "$build" && pwd)
printf -v station 'cd %q && XYDIST_COM1=%q XYDIST_LPT1=%q %q; echo; echo "station ended; report in %q"; read -r' \
  "$dir" "$dir/com1" "$dir/paper.txt" "$build/xydist" "$dir/paper.txt"
printf -v instrument 'echo "instrument: type points as X Y, e.g. 3 4"; %q --link %q' \
  "$build/xydist-instrument" "$dir/com1"

tmux new-session -s "xydist-demo-$$" -n station "$instrument" \; \
  split-window -v -b -l "$(( $(tput lines) - 6 ))" "$station" \; \
  select-pane -t 0
echo "report: $dir/paper.txt"
