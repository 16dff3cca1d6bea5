#!/usr/bin/env bash
# Many instruments at once against one alone, in the same run: the wall time
# of eight simulated LAN instruments of a 20 MiB release fetching from one
# file server against one instrument alone (target <= 1.25 x), the program's
# CPU time (user + system: the file server lives in it) over each run, and its
# peak memory (max RSS); then four serial instruments on four
# pseudo-terminals against one (target <= 1.1 x), twice: unpaced (a pty moves
# bytes as fast as the CPU lets it) and with the simulator holding each pty to
# a real line's speed (LINE_RATE baud, 10 bits per byte, both ways).
#
#   bench/fleet/run.sh [build folder]
#     BASE=6450000 LAN_COUNT=8                   LAN release and instruments
#     SERIAL_BASE=200000 SERIAL_COUNT=4          unpaced serial release and lines
#     LINE_RATE=115200 PACED_BASE=30000          paced serial rate and release
#     SKIP_LAN=1 / SKIP_SERIAL=1                 leave a part out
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
line_rate=${LINE_RATE:-115200}
paced_base=${PACED_BASE:-30000}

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

# serial_run <count> [simulator options]
serial_run() {
  local count=$1 ports=()
  shift
  for i in $(seq 1 "$count"); do
    start_sim "serial$i" --listen none --package "$work/release" --key-delay 600 "$@"
    ports+=(--port "$(sed -n 's/^PTY //p' "$work/sim-serial$i.out")")
  done
  timed serial "${ports[@]}" --yes
  check_sims
}

ratio() { echo "scale=3; $1 / $2" | bc; }
load() { cut -d' ' -f1-3 /proc/loadavg; }

# serial_pair <label> <base> [simulator options]: one line, then serial_count
# lines, in this run; prints both rows and remembers the ratio.
serial_pair() {
  local label=$1 size=$2 one_ms one_cpu one_rss many_ms many_cpu many_rss
  shift 2
  rm -rf "$work/release"
  "$sim" --make-sample "$work/release" --size "$size" >/dev/null
  read -r one_ms one_cpu one_rss < <(serial_run 1 "$@")
  echo "| serial $label, 1 instrument | $one_ms | $one_cpu | $one_rss | $(load) |"
  read -r many_ms many_cpu many_rss < <(serial_run "$serial_count" "$@")
  echo "| serial $label, $serial_count instruments | $many_ms | $many_cpu | $many_rss | $(load) |"
  ratios+=("serial $label: $serial_count at once take $(ratio "$many_ms" "$one_ms") x one alone (target <= 1.1)")
}

ratios=()
echo "| run | wall ms | CPU s | peak RSS KiB | load (1/5/15 min) |"
echo "|---|---|---|---|---|"
if [ -z "${SKIP_LAN:-}" ]; then
  "$sim" --make-sample "$work/release" --size "$base" >/dev/null
  read -r one_ms one_cpu one_rss < <(lan_run 1)
  echo "| LAN, 1 instrument | $one_ms | $one_cpu | $one_rss | $(load) |"
  read -r many_ms many_cpu many_rss < <(lan_run "$lan_count")
  echo "| LAN, $lan_count instruments | $many_ms | $many_cpu | $many_rss | $(load) |"
  ratios+=("LAN: $lan_count at once take $(ratio "$many_ms" "$one_ms") x one alone (target <= 1.25)")
fi
if [ -z "${SKIP_SERIAL:-}" ]; then
  serial_pair "unpaced" "$serial_base"
  serial_pair "at $line_rate baud" "$paced_base" --line-rate "$line_rate"
fi
echo
printf '%s\n' "${ratios[@]}"
