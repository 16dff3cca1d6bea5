#!/usr/bin/env bash
# discover over a /24 on loopback: eight simulated instruments answer and the
# other addresses refuse (target: under 2 s); then a /24 where every address
# accepts and stays silent, which holds each probe for the whole time-out:
# the run takes about one time-out per wave of 64 addresses (ceil(254/64) = 4).
# Prints the wall time, the program's peak memory (max RSS) and the rows found.
#
#   bench/discover/run.sh [build folder]
#     TIMEOUT=1000        --timeout of discover, ms
#     SKIP_SILENT=1       leave the silent /24 out
#
# Builds its own optimised programs (default build-bench); NO_BUILD=1 uses the
# folder as it is. Needs the loopback addresses 127.0.1.x and 127.0.2.x
# (Linux has the whole 127/8 on lo), python3 and /usr/bin/time.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-bench}
timeout=${TIMEOUT:-1000}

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
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.1.1", 0)); print(s.getsockname()[1])')

# Eight instruments spread over the /24.
for host in 3 40 77 101 150 199 230 254; do
  "$sim" --no-pty --listen "127.0.1.$host:$port" --serial-number "B-$host" --quiet > "$work/sim$host" &
  pids+=($!)
done
for host in 3 40 77 101 150 199 230 254; do
  for _ in $(seq 100); do grep -q '^TCP' "$work/sim$host" && break; sleep 0.05; done
done

run() { # label, subnet
  /usr/bin/time -f "%e %M" -o "$work/time" "$cli" discover --subnet "$2" --command-port "$port" \
    --timeout "$timeout" > "$work/rows" 2> "$work/err" || true
  read -r seconds rss < <(tail -n1 "$work/time")
  printf '%-40s %6s s  %6s KiB max RSS  %s rows  (%s)\n' "$1" "$seconds" "$rss" "$(wc -l < "$work/rows")" \
    "$(tail -n1 "$work/err")"
}

run "answering 8, refusing 246 (127.0.1.0/24)" 127.0.1.0/24

if [ -z "${SKIP_SILENT:-}" ]; then
  # Every address of 127.0.2.0/24 accepts (the kernel completes the
  # handshake into the backlog) and never answers.
  python3 - "$port" > "$work/silent" <<'PY' &
import socket, sys, time
port = int(sys.argv[1])
held = []
for host in range(1, 255):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((f"127.0.2.{host}", port))
    s.listen(4)
    held.append(s)
print("ready", flush=True)
time.sleep(3600)
PY
  pids+=($!)
  for _ in $(seq 100); do grep -q ready "$work/silent" && break; sleep 0.05; done
  run "silent 254 (127.0.2.0/24), timeout ${timeout} ms" 127.0.2.0/24
fi
