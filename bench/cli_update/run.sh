#!/usr/bin/env bash
# Command line against dialog: the same LAN and serial update of one release
# against the instrument simulator, once through TavrinUpdate (offscreen, its
# test hooks press Start and answer Yes) and once through tavrin-update; wall
# time from start to exit 0 of each, their ratio (target <= 1.02), and the
# command line's peak memory (max RSS from /usr/bin/time -v). Both write their
# transcripts into the bench's own state folder.
#
#   bench/cli_update/run.sh [build folder]   (BASE=6450000 SERIAL_BASE=200000)
#
# Builds its own optimised programs (default build-bench); NO_BUILD=1 uses the
# folder as it is.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-bench}
base=${BASE:-6450000}             # LAN: gui.znc; the release is about 3.25 times this
serial_base=${SERIAL_BASE:-200000} # serial: the same shape, smaller

if [ -z "${NO_BUILD:-}" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRIN_TESTS=OFF >/dev/null
  cmake --build "$build" --target TavrinUpdateDriven tavrin-update tavrin-instrument-sim >/dev/null
fi
sim="$build/tools/instrument-sim/tavrin-instrument-sim"
cli="$build/cli/tavrin-update"

work=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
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

# Starts the simulator; sets sim_pid, sim_out, and sim_port (LAN) or pty (serial).
start_sim() {
  sim_out="$work/sim.out"
  : >"$sim_out"
  "$sim" --quiet "$@" >"$sim_out" &
  sim_pid=$!
  for _ in $(seq 100); do
    grep -q '^\(TCP\|PTY\) ' "$sim_out" && break
    sleep 0.05
  done
  sim_port=$(sed -n 's/^TCP .*:\([0-9]*\)$/\1/p' "$sim_out")
  pty=$(sed -n 's/^PTY //p' "$sim_out")
}

# Waits for the simulator and checks that every byte arrived.
check_sim() {
  wait "$sim_pid" || true
  sim_pid=
  if ! grep -q '^RESULT ok files=5/5' "$sim_out"; then
    echo "bench: $1: the simulator reports $(grep '^RESULT' "$sim_out" || echo nothing)" >&2
    exit 1
  fi
}

# Runs a command to its end; prints its wall time in ms. Fails on a non-zero exit.
timed() {
  local label=$1
  shift
  local t0 t1 status=0
  t0=$(now_ms)
  "$@" >"$work/out" 2>"$work/err" || status=$?
  t1=$(now_ms)
  if [ "$status" -ne 0 ]; then
    echo "bench: $label exited $status" >&2
    cat "$work/out" "$work/err" >&2
    exit 1
  fi
  echo $((t1 - t0))
}

rss_kib() { sed -n 's/^\s*Maximum resident set size (kbytes): //p' "$work/err"; }

# LAN: the instrument presses its key as the prompt appears (REBOOT + 7000 ms).
mkdir -p "$work/lan" "$work/serial"
"$sim" --make-sample "$work/lan" --size "$base" >/dev/null
cp "$build/TavrinUpdateDriven" "$work/lan/TavrinUpdate"
ftp_port=$(free_port)
start_sim --no-pty --listen 127.0.0.1:0 --package "$work/lan" --ftp-host 127.0.0.1 --ftp-port "$ftp_port" --key-delay 7000
dialog_lan=$(QT_QPA_PLATFORM=offscreen XDG_STATE_HOME="$work/state" TAVRIN_FTP_PORT=$ftp_port timed "dialog lan" "$work/lan/TavrinUpdate" \
  --test-answer yes --test-lan "127.0.0.1:$sim_port" --test-press-start)
check_sim "dialog lan"
start_sim --no-pty --listen 127.0.0.1:0 --package "$work/lan" --ftp-host 127.0.0.1 --ftp-port "$ftp_port" --key-delay 7000
cli_lan=$(XDG_STATE_HOME="$work/state" timed "tavrin-update lan" /usr/bin/time -v "$cli" lan --host 127.0.0.1 \
  --port "$sim_port" --ftp-port "$ftp_port" --release "$work/lan")
check_sim "tavrin-update lan"
rss_lan=$(rss_kib)

# Serial: the dialog's COM1 is the simulator's pseudo-terminal.
"$sim" --make-sample "$work/serial" --size "$serial_base" >/dev/null
cp "$build/TavrinUpdateDriven" "$work/serial/TavrinUpdate"
start_sim --listen none --package "$work/serial"
dialog_serial=$(QT_QPA_PLATFORM=offscreen XDG_STATE_HOME="$work/state" TAVRIN_COM1=$pty timed "dialog serial" "$work/serial/TavrinUpdate" \
  --test-answer yes --test-press-start)
check_sim "dialog serial"
start_sim --listen none --package "$work/serial"
cli_serial=$(XDG_STATE_HOME="$work/state" timed "tavrin-update serial" /usr/bin/time -v "$cli" serial --port "$pty" \
  --yes --release "$work/serial")
check_sim "tavrin-update serial"
rss_serial=$(rss_kib)

ratio() { awk -v c="$1" -v d="$2" 'BEGIN {printf "%.3f", c / d}'; }
verdict() { awk -v r="$1" 'BEGIN {print (r <= 1.02) ? "met" : "MISSED"}'; }
r_lan=$(ratio "$cli_lan" "$dialog_lan")
r_serial=$(ratio "$cli_serial" "$dialog_serial")
echo "LAN    ($(du -sb "$work/lan/Update" | cut -f1) bytes in Update): dialog $dialog_lan ms, tavrin-update $cli_lan ms, ratio $r_lan (target <= 1.02: $(verdict "$r_lan")), max RSS $rss_lan KiB"
echo "serial ($(du -sb "$work/serial/Update" | cut -f1) bytes in Update): dialog $dialog_serial ms, tavrin-update $cli_serial ms, ratio $r_serial (target <= 1.02: $(verdict "$r_serial")), max RSS $rss_serial KiB"
