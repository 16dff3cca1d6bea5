#!/usr/bin/env bash
# The demo behind `make run`: the instrument simulator plays a Tavrin on a
# pseudo-terminal that the program sees as COM1 and on TCP 127.0.0.1:49200, and
# the program runs beside a small sample release. Either road updates the
# simulated instrument (it checks every byte and prints its RESULT line):
#   Serial: press Start and answer Yes.
#   LAN: choose LAN, type 127.0.0.1, press Start; the simulator then fetches
#   the files from the program's FTP server (port 21 as root, else 2121, or
#   TAVRIN_FTP_PORT when it is set).
set -euo pipefail
build=${1:-build}
app="$build/app/TavrinUpdate"
sim="$build/tools/instrument-sim/tavrin-instrument-sim"
folder=$(dirname "$app")

# The program reads its release beside itself.
if [ ! -f "$folder/version.txt" ] || [ ! -d "$folder/Update" ]; then
  "$sim" --make-sample "$folder" --size 20000 >/dev/null
fi

# Port 21 needs privileges; an ordinary user's demo serves on 2121.
if [ -z "${TAVRIN_FTP_PORT:-}" ]; then
  if [ "$(id -u)" -eq 0 ]; then TAVRIN_FTP_PORT=21; else TAVRIN_FTP_PORT=2121; fi
fi
export TAVRIN_FTP_PORT

out=$(mktemp)
"$sim" --listen 127.0.0.1:49200 --ftp-port "$TAVRIN_FTP_PORT" --quiet --package "$folder" >"$out" &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; cat "$out"; rm -f "$out"' EXIT

for _ in $(seq 100); do
  grep -q '^PTY ' "$out" && break
  kill -0 "$sim_pid" 2>/dev/null || { echo "demo: the simulator did not start" >&2; exit 1; }
  sleep 0.1
done
pty=$(sed -n 's/^PTY //p' "$out")
[ -n "$pty" ] || { echo "demo: no pseudo-terminal from the simulator" >&2; exit 1; }

echo "demo: simulated instrument on $pty (COM1) and on TCP 127.0.0.1:49200"
echo "demo: Serial: press Start and answer Yes. LAN: choose LAN, type 127.0.0.1, press Start (FTP port $TAVRIN_FTP_PORT)"
TAVRIN_COM1="$pty" "$app"
