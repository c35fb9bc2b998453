#!/usr/bin/env bash
# The soak: 1,000 series of 12 points through the real station (default
# build, build/), each record sent as soon as the link waits for it, the
# paper checked line by line against arithmetic done apart from the station,
# memory after the first and the last series. Ends by itself; exit 0 when
# every record gave its point line and the paper is right.
# Options go to the soak program: --series N, --spacing MICROSECONDS.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${XYDIST_BUILD:-build}
[[ -f $build/CMakeCache.txt ]] || cmake --preset default >/dev/null
cmake --build "$build" -j6 --target xydist xydist-soak >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/xydist-soak.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$build/bench/xydist-soak" --station "$build/xydist" --work "$work" "$@"
