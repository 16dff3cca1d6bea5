#!/usr/bin/env bash
# Builds the release-check benchmark in an optimised build of its own and runs
# it. Usage: bench/release_check/run.sh [build folder] [rounds]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-bench}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRIN_TESTS=OFF >/dev/null
cmake --build "$build" --target bench_release_check
"$build/bench/release_check/bench_release_check" "${@:2}"
