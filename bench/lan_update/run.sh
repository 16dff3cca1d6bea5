#!/usr/bin/env bash
# LAN update benchmark: a whole LAN update of a ~20 MiB release against the
# instrument simulator, timed from the program's start to its exit with status
# 0, divided by the waits the LAN road must sit out (the command dialogue's
# pauses, the 6000 ms reboot wait and 200 ms per RETR); and the program's CPU
# while the LAN road is armed and waiting for the instrument.
#
#   bench/lan_update/run.sh [build folder]     (RUNS=3 IDLE_SECONDS=20 BASE=6450000)
#
# Builds its own optimised TavrinUpdate and simulator (default build-bench).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-bench}
runs=${RUNS:-3}
idle_seconds=${IDLE_SECONDS:-20}
base=${BASE:-6450000} # gui.znc; the release is about 3.25 times this

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRIN_TESTS=OFF >/dev/null
cmake --build "$build" --target TavrinUpdateDriven tavrin-instrument-sim >/dev/null
sim="$build/tools/instrument-sim/tavrin-instrument-sim"

work=$(mktemp -d)
sim_pid=
app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# The program reads its release beside itself.
"$sim" --make-sample "$work" --size "$base" >/dev/null
cp "$build/TavrinUpdateDriven" "$work/TavrinUpdate"
release_bytes=$(find "$work/Update" -type f ! -name 'app_sw.bin' ! -name 'app_32.bin' -printf '%s\n' | awk '{s+=$1} END {print s}')

# A port in the dynamic range that nothing answers on right now.
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 30000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
  done
}
now_ms() { date +%s%3N; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# Starts the simulator on free ports; sets sim_pid, sim_port, ftp_port, sim_out.
start_sim() {
  ftp_port=$(free_port)
  sim_out="$work/sim.out"
  : >"$sim_out"
  "$sim" --no-pty --listen 127.0.0.1:0 --quiet --package "$work" --ftp-host 127.0.0.1 \
    --ftp-port "$ftp_port" "$@" >"$sim_out" &
  sim_pid=$!
  for _ in $(seq 100); do
    grep -q '^TCP ' "$sim_out" && break
    sleep 0.05
  done
  sim_port=$(sed -n 's/^TCP .*:\([0-9]*\)$/\1/p' "$sim_out")
  [ -n "$sim_port" ] || { echo "bench: the simulator did not start" >&2; exit 1; }
}

# Waits of the LAN road (ms): *IDN? 100, echo 10, HWID 10, HNAM and HIPA 800
# each, update command 2000, REBOOT 1000, reboot wait 6000, RETR 5 x 200.
mandated_ms=$((100 + 10 + 10 + 800 + 800 + 2000 + 1000 + 6000 + 5 * 200))

echo "release: $release_bytes bytes ($(awk -v b="$release_bytes" 'BEGIN {printf "%.1f", b / 1048576}') MiB), mandated waits: $mandated_ms ms"
ratios=()
for run in $(seq "$runs"); do
  # The operator presses the key as the prompt appears: REBOOT + 1000 + 6000 ms.
  start_sim --key-delay 7000
  t0=$(now_ms)
  QT_QPA_PLATFORM=offscreen TAVRIN_FTP_PORT=$ftp_port "$work/TavrinUpdate" --test-answer yes \
    --test-lan "127.0.0.1:$sim_port" --test-press-start >"$work/app.out" 2>/dev/null &
  app_pid=$!
  status=0
  wait "$app_pid" || status=$?
  t1=$(now_ms)
  app_pid=
  wait "$sim_pid" || true
  sim_pid=
  result=$(grep '^RESULT' "$sim_out" || true)
  if [ "$status" -ne 0 ] || ! grep -q 'BOX Update successful' "$work/app.out" || [[ "$result" != "RESULT ok files=5/5"* ]]; then
    echo "run $run: failed (exit $status, $result)" >&2
    cat "$work/app.out" >&2
    exit 1
  fi
  elapsed=$((t1 - t0))
  ratio=$(awk -v e="$elapsed" -v m="$mandated_ms" 'BEGIN {printf "%.3f", e / m}')
  ratios+=("$ratio")
  echo "run $run: update ${elapsed} ms, ratio $ratio ($result)"
done
median=$(printf '%s\n' "${ratios[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}')
verdict=$(awk -v r="$median" 'BEGIN {print (r <= 1.15) ? "met" : "MISSED"}')
echo "LAN update time / mandated waits (median of $runs): $median (target <= 1.15: $verdict)"

# Idle: LAN chosen, the monitor armed and the server listening, no instrument.
start_sim --key-delay 600000
QT_QPA_PLATFORM=offscreen TAVRIN_FTP_PORT=$ftp_port "$work/TavrinUpdate" --test-lan 127.0.0.1 >/dev/null 2>&1 &
app_pid=$!
sleep 2 # start-up and arming
ticks0=$(cpu_ticks "$app_pid")
sleep "$idle_seconds"
ticks1=$(cpu_ticks "$app_pid")
hz=$(getconf CLK_TCK)
idle=$(awk -v t=$((ticks1 - ticks0)) -v hz="$hz" -v s="$idle_seconds" 'BEGIN {printf "%.2f", 100 * t / hz / s}')
verdict=$(awk -v c="$idle" 'BEGIN {print (c < 0.2) ? "met" : "MISSED"}')
echo "idle CPU while the LAN road is armed: $idle % of a core over ${idle_seconds} s (target < 0.2 %: $verdict)"
