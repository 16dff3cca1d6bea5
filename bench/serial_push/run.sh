#!/usr/bin/env bash
# Builds and runs the serial push benchmark and the idle-CPU check in an
# optimised build of its own (bench/CMakeLists.txt must add_subdirectory(serial_push)). Usage: bench/serial_push/run.sh [build folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-bench}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRIN_TESTS=OFF >/dev/null
if ! grep -q serial_push "$root/bench/CMakeLists.txt"; then
  echo "bench/CMakeLists.txt needs add_subdirectory(serial_push)" >&2
  exit 1
fi
cmake --build "$build" --target bench_serial_push TavrinUpdate
"$build/bench/serial_push/bench_serial_push" "${@:2}"
"$build/bench/serial_push/bench_serial_push" --idle "$build/app/TavrinUpdate"
