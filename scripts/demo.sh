#!/usr/bin/env bash
# The demo behind `make run`: the instrument simulator plays a Tavrin on a
# pseudo-terminal that the program sees as COM1, and the program runs beside a
# small sample release. Press Start, answer Yes, and the simulated instrument
# is updated over the serial road (the simulator checks every byte and prints
# its RESULT line when it ends).
set -euo pipefail
build=${1:-build}
app="$build/app/TavrinUpdate"
sim="$build/tools/instrument-sim/tavrin-instrument-sim"
folder=$(dirname "$app")

# The program reads its release beside itself.
if [ ! -f "$folder/version.txt" ] || [ ! -d "$folder/Update" ]; then
  "$sim" --make-sample "$folder" --size 20000 >/dev/null
fi

out=$(mktemp)
"$sim" --listen none --quiet --package "$folder" >"$out" &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; cat "$out"; rm -f "$out"' EXIT

for _ in $(seq 100); do
  grep -q '^PTY ' "$out" && break
  kill -0 "$sim_pid" 2>/dev/null || { echo "demo: the simulator did not start" >&2; exit 1; }
  sleep 0.1
done
pty=$(sed -n 's/^PTY //p' "$out")
[ -n "$pty" ] || { echo "demo: no pseudo-terminal from the simulator" >&2; exit 1; }

echo "demo: simulated instrument on $pty (COM1); press Start and answer Yes"
TAVRIN_COM1="$pty" "$app"
