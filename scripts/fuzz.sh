#!/usr/bin/env bash
# Runs the libFuzzer targets of the fuzz build.
#   scripts/fuzz.sh run    BUILD_DIR SECONDS   each target for SECONDS; what it learns
#                                              stays in BUILD_DIR/fuzz-corpus/<target>
#   scripts/fuzz.sh replay BUILD_DIR SECONDS   each target over its checked-in corpus,
#                                              then SECONDS of fuzzing (make test)
# A crash, leak, sanitizer report or broken invariant fails the script; the
# input is kept in BUILD_DIR/fuzz-artifacts/. Targets run one after the other.
set -euo pipefail
mode=${1:?mode: run or replay}
build=${2:?build folder}
seconds=${3:?seconds per target}
root=$(cd "$(dirname "$0")/.." && pwd)

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp:print_suppressions=0}

mkdir -p "$build/fuzz-artifacts"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

failed=()
for source in "$root"/fuzz/fuzz_*.cpp; do
  target=$(basename "$source" .cpp)
  binary="$build/fuzz/$target"
  seeds="$root/fuzz/corpus/$target"
  if [ "$mode" = run ]; then
    learned="$build/fuzz-corpus/$target"
  else
    learned="$scratch/$target" # a replay leaves the checked-in corpus as it is
  fi
  mkdir -p "$learned"
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
           -artifact_prefix="$build/fuzz-artifacts/$target-")
  [ -f "$root/fuzz/dict/$target.dict" ] && options+=(-dict="$root/fuzz/dict/$target.dict")
  echo "== $target ($mode, ${seconds}s)"
  if ! "$binary" "${options[@]}" "$learned" "$seeds" >"$scratch/$target.log" 2>&1; then
    failed+=("$target")
    tail -n 60 "$scratch/$target.log"
  fi
  grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units|stat::average_exec_per_sec)|INFO: seed corpus' \
    "$scratch/$target.log" || true
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "Fuzz targets failed: ${failed[*]} (inputs in $build/fuzz-artifacts/)"
  exit 1
fi
