#!/usr/bin/env bash
# Many instruments at once against one alone, in the same run: the wall time
# of eight simulated LAN instruments of a 20 MiB release fetching from one
# file server against one instrument alone (target <= 1.25 x), the program's
# CPU time (user + system: the file server lives in it) over each run, and its
# peak memory (max RSS); then four serial instruments on four
# pseudo-terminals against one (target <= 1.1 x).
#
#   bench/fleet/run.sh [build folder]   (BASE=6450000 SERIAL_BASE=200000 LAN_COUNT=8 SERIAL_COUNT=4)
#
# Builds its own optimised programs (default build-bench); NO_BUILD=1 uses the
# folder as it is. Needs the loopback addresses 127.0.0.2 and on (Linux has
# the whole 127/8 on lo) and /usr/bin/time (installed when missing).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-bench}
base=${BASE:-6450000}              # gui.znc; the files an instrument fetches are about 3.25 times this
serial_base=${SERIAL_BASE:-200000}
lan_count=${LAN_COUNT:-8}
serial_count=${SERIAL_COUNT:-4}

if [ ! -x /usr/bin/time ]; then
  apt-get install -y time >/dev/null
fi
if [ -z "${NO_BUILD:-}" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRIN_TESTS=OFF >/dev/null
  cmake --build "$build" --target tavrin-update tavrin-instrument-sim >/dev/null
fi
sim="$build/tools/instrument-sim/tavrin-instrument-sim"
cli="$build/cli/tavrin-update"

work=$(mktemp -d)
sim_pids=()
cleanup() {
  for pid in "${sim_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 30000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
  done
}
now_ms() { date +%s%3N; }

# Starts one simulator; its output in $work/sim-$1.out. Waits for its ready line.
start_sim() {
  local name=$1
  shift
  "$sim" --quiet "$@" >"$work/sim-$name.out" &
  sim_pids+=($!)
  for _ in $(seq 200); do
    grep -q '^\(TCP\|PTY\) ' "$work/sim-$name.out" && return
    sleep 0.05
  done
  echo "bench: simulator $name did not start" >&2
  exit 1
}

# Waits for every simulator and checks that each got every byte.
check_sims() {
  for pid in "${sim_pids[@]}"; do wait "$pid" || true; done
  sim_pids=()
  for out in "$work"/sim-*.out; do
    if ! grep -q '^RESULT ok files=5/5' "$out"; then
      echo "bench: $(basename "$out"): $(grep '^RESULT' "$out" || echo no result)" >&2
      exit 1
    fi
  done
  rm -f "$work"/sim-*.out
}

# Runs tavrin-update under /usr/bin/time; prints "wall_ms cpu_s max_rss_kib".
timed() {
  local t0 t1 status=0
  t0=$(now_ms)
  /usr/bin/time -v -o "$work/time" "$cli" "$@" --release "$work/release" >"$work/out" 2>"$work/err" || status=$?
  t1=$(now_ms)
  if [ "$status" -ne 0 ]; then
    echo "bench: tavrin-update $* exited $status" >&2
    tail -20 "$work/out" "$work/err" >&2
    exit 1
  fi
  local user sys rss
  user=$(sed -n 's/^\s*User time (seconds): //p' "$work/time")
  sys=$(sed -n 's/^\s*System time (seconds): //p' "$work/time")
  rss=$(sed -n 's/^\s*Maximum resident set size (kbytes): //p' "$work/time")
  echo "$((t1 - t0)) $(echo "$user + $sys" | bc) $rss"
}

lan_run() {
  local count=$1 tcp ftp hosts=()
  tcp=$(free_port)
  ftp=$(free_port)
  for i in $(seq 2 $((count + 1))); do
    start_sim "lan$i" --no-pty --listen "127.0.0.$i:$tcp" --package "$work/release" --ftp-host 127.0.0.1 \
      --ftp-port "$ftp" --ftp-source "127.0.0.$i" --key-delay 1000
    hosts+=(--host "127.0.0.$i")
  done
  timed lan "${hosts[@]}" --port "$tcp" --ftp-port "$ftp"
  check_sims
}

serial_run() {
  local count=$1 ports=()
  for i in $(seq 1 "$count"); do
    start_sim "serial$i" --listen none --package "$work/release" --key-delay 600
    ports+=(--port "$(sed -n 's/^PTY //p' "$work/sim-serial$i.out")")
  done
  timed serial "${ports[@]}" --yes
  check_sims
}

ratio() { echo "scale=3; $1 / $2" | bc; }

"$sim" --make-sample "$work/release" --size "$base" >/dev/null
echo "| run | wall ms | CPU s | peak RSS KiB | load (1/5/15 min) |"
echo "|---|---|---|---|---|"
read -r one_ms one_cpu one_rss < <(lan_run 1)
echo "| LAN, 1 instrument | $one_ms | $one_cpu | $one_rss | $(cut -d' ' -f1-3 /proc/loadavg) |"
read -r many_ms many_cpu many_rss < <(lan_run "$lan_count")
echo "| LAN, $lan_count instruments | $many_ms | $many_cpu | $many_rss | $(cut -d' ' -f1-3 /proc/loadavg) |"
lan_ratio=$(ratio "$many_ms" "$one_ms")

rm -rf "$work/release"
"$sim" --make-sample "$work/release" --size "$serial_base" >/dev/null
read -r sone_ms sone_cpu sone_rss < <(serial_run 1)
echo "| serial, 1 instrument | $sone_ms | $sone_cpu | $sone_rss | $(cut -d' ' -f1-3 /proc/loadavg) |"
read -r smany_ms smany_cpu smany_rss < <(serial_run "$serial_count")
echo "| serial, $serial_count instruments | $smany_ms | $smany_cpu | $smany_rss | $(cut -d' ' -f1-3 /proc/loadavg) |"
serial_ratio=$(ratio "$smany_ms" "$sone_ms")
echo
echo "LAN: $lan_count at once take $lan_ratio x one alone (target <= 1.25)"
echo "serial: $serial_count at once take $serial_ratio x one alone (target <= 1.1)"
