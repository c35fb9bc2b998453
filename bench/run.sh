#!/usr/bin/env bash
# The station's benchmark in one command: builds the station, the minimal
# program and the harness (default preset, build/), then prints one line per
# figure, the station beside the minimal program where one applies.
# Options go to the harness: --quick for a short run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${XYDIST_BUILD:-build}
for tool in strace; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is needed" >&2; exit 2; }
done
[[ -f $build/CMakeCache.txt ]] || cmake --preset default >/dev/null
cmake --build "$build" -j6 --target xydist xydist-minimal xydist-rules-floor xydist-bench >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/xydist-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$build/bench/xydist-bench" --station "$build/xydist" --minimal "$build/bench/xydist-minimal" --work "$work" "$@"
