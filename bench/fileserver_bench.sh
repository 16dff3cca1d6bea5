#!/usr/bin/env bash
# fileserver_bench.sh - measure the update file server beside vsftpd in one run.
# Not run by CI. Loopback only.
#
# Usage: bench/fileserver_bench.sh [FIXTURE_DIR]      (default /tmp/ftpfix)
# Env:   RUNS=3 CONC=10            passed to ftp_bench.sh
#        BUILD_DIR=build-rel       Release build holding bench/ftp_harness (built if missing)
#        FTPB_SCRIPTS=...          folder of make_fixture.sh, peers.sh, ftp_bench.sh
#                                  (default: the shared/bench folder beside the repository)
#        PORT_TAVRIN=2124          control port of the harness
#        RETR_PAUSE_MS=200         the pause before each download (0 measures the transfers alone)
#        FTPB_WORK=/tmp/ftpbench   results (peers.sh uses the same folder)
# Needs: curl, python3, vsftpd (apt-get install vsftpd).
set -euo pipefail

REPO="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [[ -z "${FTPB_SCRIPTS:-}" ]]; then
  for c in "$REPO/../shared/bench" "$REPO/../../shared/bench"; do
    [[ -x "$c/ftp_bench.sh" ]] && FTPB_SCRIPTS="$(cd "$c" && pwd)" && break
  done
fi
[[ -x "${FTPB_SCRIPTS:-}/ftp_bench.sh" ]] || { echo "set FTPB_SCRIPTS to the folder of ftp_bench.sh" >&2; exit 2; }

FIX="${1:-${FTPB_FIX:-/tmp/ftpfix}}"
export RUNS="${RUNS:-3}" CONC="${CONC:-10}"
BUILD_DIR="${BUILD_DIR:-$REPO/build-rel}"
PORT_TAVRIN="${PORT_TAVRIN:-2124}"
WORK="${FTPB_WORK:-/tmp/ftpbench}"
RES="$WORK/results"
mkdir -p "$RES"

[[ -f "$FIX/big256.bin" && -d "$FIX/list1000" ]] || "$FTPB_SCRIPTS/make_fixture.sh" "$FIX"
FIX="$(cd "$FIX" && pwd)"

if [[ ! -x "$BUILD_DIR/bench/ftp_harness" ]]; then
  cmake -S "$REPO" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRIN_TESTS=OFF > /dev/null
  cmake --build "$BUILD_DIR" -j2 --target ftp_harness
fi

# --- our server ---------------------------------------------------------------
BUSER=bench BPASS=bench-pw-1
TAVRIN_FTP_USER=$BUSER TAVRIN_FTP_PASSWORD=$BPASS \
  "$BUILD_DIR/bench/ftp_harness" "$FIX" "$PORT_TAVRIN" "${RETR_PAUSE_MS:-200}" > "$WORK/tavrin.log" 2>&1 &
HPID=$!
trap 'kill -TERM $HPID 2>/dev/null || true' EXIT
for ((i = 0; i < 100; i++)); do grep -q "listening" "$WORK/tavrin.log" && break; sleep 0.1; done
grep -q "listening" "$WORK/tavrin.log" || { cat "$WORK/tavrin.log" >&2; exit 1; }
echo "== tavrin (pid $HPID, port $PORT_TAVRIN)" >&2
"$FTPB_SCRIPTS/ftp_bench.sh" 127.0.0.1 "$PORT_TAVRIN" "$BUSER" "$BPASS" / "$HPID" \
  > "$RES/tavrin.txt" 2> "$RES/tavrin.err" || true
kill -TERM "$HPID" 2>/dev/null || true
wait "$HPID" 2>/dev/null || true
trap - EXIT

# --- stop with ten busy sessions (our server) ------------------------------------
# Ten sessions each in a stalled 256 MiB download with RETR lines pipelined behind
# it; the harness reports how long Stop takes once it is told to end.
TAVRIN_FTP_USER=$BUSER TAVRIN_FTP_PASSWORD=$BPASS \
  "$BUILD_DIR/bench/ftp_harness" "$FIX" "$PORT_TAVRIN" "${RETR_PAUSE_MS:-200}" > "$WORK/tavrin_stop.log" 2>&1 &
HPID=$!
trap 'kill -TERM $HPID 2>/dev/null || true' EXIT
for ((i = 0; i < 100; i++)); do grep -q "listening" "$WORK/tavrin_stop.log" && break; sleep 0.1; done
coproc BUSY { python3 "$REPO/bench/ftp_busy_stop.py" 127.0.0.1 "$PORT_TAVRIN" "$BUSER" "$BPASS" big256.bin 10 20; }
read -r -t 60 ready <&"${BUSY[0]}" || true
sleep 1
STOP_T0=$(date +%s%N)
kill -TERM "$HPID" 2>/dev/null || true
wait "$HPID" 2>/dev/null || true
STOP_T1=$(date +%s%N)
trap - EXIT
exec {BUSY[1]}>&-
wait "$BUSY_PID" 2>/dev/null || true
STOP_MS=$(sed -n 's/^stop_ms: //p' "$WORK/tavrin_stop.log")
echo "stop10_ms: ${STOP_MS:--} (signal to exit $(( (STOP_T1 - STOP_T0) / 1000000 )) ms, sessions ready: ${ready:-no})" >> "$RES/tavrin.txt"

# --- vsftpd in the same run -----------------------------------------------------
SERVERS=vsftpd SECPROBE=0 LOOPREF=0 FTPB_WORK="$WORK" "$FTPB_SCRIPTS/peers.sh" "$FIX" > "$WORK/peers_table.txt" 2>&1 || true

# --- table with the targets as ratios --------------------------------------------
python3 - "$RES/tavrin.txt" "$RES/vsftpd.txt" <<'PYEOF'
import sys
def load(p):
    d = {}
    try:
        for line in open(p):
            if ":" in line and not line.startswith("#"):
                k, v = line.split(":", 1); d[k.strip()] = v.split()[0] if v.split() else ""
    except OSError:
        pass
    return d
t, v = load(sys.argv[1]), load(sys.argv[2])
def num(d, k):
    try: return float(d[k])
    except (KeyError, ValueError): return None
rows = [
    ("RETR 256 MiB data phase (MB/s)", "retr256_xfer_MBps", ">= 0.75 x vsftpd", lambda a, b: a / b >= 0.75),
    ("RETR 256 MiB total (MB/s)", "retr256_MBps", "", None),
    ("machine CPU per 256 MiB (s)", "retr256_machine_cpu_s", "<= 2 x vsftpd", lambda a, b: a / b <= 2.0),
    ("server CPU per 256 MiB (s)", "retr256_server_cpu_s", "", None),
    ("10 clients aggregate (MB/s)", "conc10_MBps", ">= vsftpd", lambda a, b: a >= b),
    ("LIST 1000 files (ms)", "list1000_ms", "<= vsftpd", lambda a, b: a <= b),
    ("connect + login (ms)", "session_login_ms", "< 2 ms", None),
    ("full session (ms)", "session_ms", "", None),
]
print("%-34s %12s %12s %8s  %s" % ("figure (median)", "tavrin", "vsftpd", "ratio", "target"))
for name, key, target, ok in rows:
    a, b = num(t, key), num(v, key)
    ratio = "%.2f" % (a / b) if a is not None and b else "-"
    verdict = ""
    if ok and a is not None and b:
        verdict = "met" if ok(a, b) else "MISSED"
    if key == "session_login_ms" and a is not None:
        verdict = "met" if a < 2.0 else "MISSED"
    print("%-34s %12s %12s %8s  %s %s" % (name, t.get(key, "-"), v.get(key, "-"), ratio, target, verdict))
print("stop with 10 busy sessions (ms)   %12s" % t.get("stop10_ms", "-"))
print("10 clients all ok: tavrin %s, vsftpd %s" % (t.get("conc10_ok", "-"), v.get("conc10_ok", "-")))
PYEOF
