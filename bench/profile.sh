#!/usr/bin/env bash
# Where the station's point cycle spends its time: the benchmark's long
# series with the station under perf (processor samples with call chains)
# and under strace -c (system calls), both reports printed. Keeps the raw
# data in the folder it names.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${XYDIST_BUILD:-build}
for tool in perf strace; do
  command -v "$tool" >/dev/null || { echo "profile: $tool is needed" >&2; exit 2; }
done
[[ -f $build/CMakeCache.txt ]] || cmake --preset default >/dev/null
cmake --build "$build" -j6 --target xydist xydist-minimal xydist-rules-floor xydist-bench >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/xydist-profile.XXXXXX")
"$build/bench/xydist-bench" --station "$build/xydist" --minimal "$build/bench/xydist-minimal" --work "$work" --profile "$@"
echo "== processor time by function (self), the station only"
perf report -i "$work/perf.data" --stdio --no-children --comm xydist --sort sym --percent-limit 1 -g none 2>/dev/null |
  grep -v '^#' | grep -v '^$' | head -40
echo "== processor time by function (with callees)"
perf report -i "$work/perf.data" --stdio --children --comm xydist --sort sym --percent-limit 3 -g none 2>/dev/null |
  grep -v '^#' | grep -v '^$' | head -40
echo "== system calls"
head -25 "$work/syscalls.txt"
echo "raw data: $work"
