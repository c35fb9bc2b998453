#!/usr/bin/env bash
# The instructions one point costs early and late in a long series: the
# station's own logic (series, services, in-memory devices; no kernel, no
# terminal) over one series of 2,500 points under callgrind, which counts the
# instructions of points 100 to 109 and of points 2,400 to 2,409. A point's
# cost must not grow with the series. Prints one line.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${XYDIST_BUILD:-build}
command -v valgrind >/dev/null || { echo "point-cost: valgrind is needed" >&2; exit 2; }
[[ -f $build/CMakeCache.txt ]] || cmake --preset default >/dev/null
cmake --build "$build" -j6 --target xydist-point-cost >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/xydist-point-cost.XXXXXX")
trap 'rm -rf "$work"' EXIT
# A dump before each mark: .2 holds points 100 to 109, .4 points 2400 to 2409.
valgrind --tool=callgrind --dump-before=xydist_point_mark --callgrind-out-file="$work/cg.out" \
  "$build/bench/xydist-point-cost" --points 2500 --mark 100 --mark 110 --mark 2400 --mark 2410 >/dev/null 2>&1
instructions() { awk '/^summary:/ { print $2; exit }' "$work/cg.out.$1"; }
early=$(instructions 2)
late=$(instructions 4)
awk -v early="$early" -v late="$late" 'BEGIN {
  printf "instructions a point (callgrind, 2,500-point series): at point 100 %.0f, at point 2,400 %.0f, ratio %.3f\n",
    early / 10, late / 10, late / early }'
