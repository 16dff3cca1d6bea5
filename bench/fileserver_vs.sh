#!/usr/bin/env bash
# fileserver_vs.sh - our update file server against vsftpd, back to back, on loopback.
# Not run by CI. Prints per-run lines on stderr and the ratio table on stdout.
#
# Usage: bench/fileserver_vs.sh
# Env:   RUNS=5                     measured runs per figure and server (plus one warm-up)
#        FIGURES="retr256 conc10 list1000"
#        BENCH_FIXTURE=/tmp/tavrin-ftp-fixture   test files (made when missing, 290 MB)
#        BUILD_DIR=build-bench      Release build of bench/ftp_harness (configured when missing)
#        RETR_PAUSE_MS=0            our pause before each download; 0 takes it out of the
#                                   comparison, 200 is the production value
#        PORT_OURS=2131 PORT_VSFTPD=2132
# Needs: python3, vsftpd; installed with apt-get when missing (root or sudo).
# Run it at normal priority: builds and tests run under nice, a benchmark should not.
set -euo pipefail

REPO="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
FIX="${BENCH_FIXTURE:-/tmp/tavrin-ftp-fixture}"
BUILD_DIR="${BUILD_DIR:-$REPO/build-bench}"
PORT_OURS="${PORT_OURS:-2131}"
PORT_VSFTPD="${PORT_VSFTPD:-2132}"
WORK="$(mktemp -d /tmp/fileserver-vs.XXXXXX)"

missing=()
command -v python3 > /dev/null || missing+=(python3)
[[ -x /usr/sbin/vsftpd ]] || missing+=(vsftpd)
if ((${#missing[@]})); then
  SUDO=; [[ $(id -u) == 0 ]] || SUDO=sudo
  $SUDO apt-get install -y "${missing[@]}"
fi

# --- fixture: random files and a folder of 1000 small ones; read-only for everyone ---
make_random() {  # path bytes
  [[ -f "$1" && $(stat -c %s "$1") == "$2" ]] && return 0
  head -c "$2" /dev/urandom > "$1.tmp" && mv -f "$1.tmp" "$1"
}
mkdir -p "$FIX/list1000"
make_random "$FIX/big256.bin" $((256 * 1024 * 1024))
make_random "$FIX/mid32.bin" $((32 * 1024 * 1024))
if [[ $(find "$FIX/list1000" -maxdepth 1 -type f | wc -l) != 1000 ]]; then
  for ((i = 0; i < 1000; i++)); do printf 'file %04d\n' "$i" > "$FIX/list1000/$(printf 'f%04d.dat' "$i")"; done
fi
find "$FIX" -type d -exec chmod 0755 {} + && find "$FIX" -type f -exec chmod 0644 {} +

# --- our server: the Release harness ---
if [[ ! -x "$BUILD_DIR/bench/ftp_harness" ]]; then
  cmake -S "$REPO" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRIN_TESTS=OFF > /dev/null
fi
cmake --build "$BUILD_DIR" -j2 --target ftp_harness > /dev/null

PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill -TERM "$pid" 2> /dev/null || true; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2> /dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

OURS_USER=bench OURS_PASS=bench-pw-1
TAVRIN_FTP_USER=$OURS_USER TAVRIN_FTP_PASSWORD=$OURS_PASS \
  "$BUILD_DIR/bench/ftp_harness" "$FIX" "$PORT_OURS" "${RETR_PAUSE_MS:-0}" > "$WORK/ours.log" 2>&1 &
OURS_PID=$!
PIDS+=("$OURS_PID")

# --- vsftpd: anonymous and download-only, rooted at the fixture, sendfile on (its default) ---
mkdir -p "$WORK/empty"
cat > "$WORK/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$PORT_VSFTPD
background=NO
anonymous_enable=YES
anon_root=$FIX
no_anon_password=YES
local_enable=NO
write_enable=NO
dirmessage_enable=NO
xferlog_enable=NO
connect_from_port_20=NO
pasv_enable=YES
pasv_min_port=40000
pasv_max_port=40999
max_clients=10
max_per_ip=10
hide_ids=YES
secure_chroot_dir=$WORK/empty
CONF
chmod 0600 "$WORK/vsftpd.conf"
/usr/sbin/vsftpd "$WORK/vsftpd.conf" > "$WORK/vsftpd.log" 2>&1 &
VSFTPD_PID=$!
PIDS+=("$VSFTPD_PID")

wait_port() {  # port log
  for ((i = 0; i < 100; i++)); do
    python3 -c "import socket,sys; socket.create_connection(('127.0.0.1', $1), 1).close()" 2> /dev/null && return 0
    sleep 0.1
  done
  echo "no server on port $1:" >&2; cat "$2" >&2; exit 1
}
wait_port "$PORT_OURS" "$WORK/ours.log"
wait_port "$PORT_VSFTPD" "$WORK/vsftpd.log"

echo "ours: $BUILD_DIR/bench/ftp_harness (pause before RETR ${RETR_PAUSE_MS:-0} ms); vsftpd $(dpkg-query -W -f '${Version}' vsftpd 2> /dev/null || echo '?')"
OURS_PID=$OURS_PID OURS_PORT=$PORT_OURS OURS_USER=$OURS_USER OURS_PASS=$OURS_PASS \
  VSFTPD_PID=$VSFTPD_PID VSFTPD_PORT=$PORT_VSFTPD \
  python3 "$REPO/bench/fileserver_vs.py"
