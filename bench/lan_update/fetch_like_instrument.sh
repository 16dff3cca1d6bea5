#!/bin/sh
# Fetches the update files from a running TavrinUpdate file server the way the
# instrument does (one login, the files in update-command order, passive mode)
# and prints the wall-clock time of each download and of the whole run.
#
#   fetch_like_instrument.sh [host] [port] [app image]
#
# Account: TAVRIN_FTP_USER / TAVRIN_FTP_PASSWORD (default vqx / vqx), passed to
# curl through a netrc file so they stay off the process list.
set -eu

host=${1:-127.0.0.1}
port=${2:-${TAVRIN_FTP_PORT:-21}}
image=${3:-app_sw.bin}
user=${TAVRIN_FTP_USER:-vqx}
password=${TAVRIN_FTP_PASSWORD:-vqx}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
umask 077
printf 'machine %s login %s password %s\n' "$host" "$user" "$password" > "$work/netrc"

now_ms() { date +%s%3N; }

start=$(now_ms)
for file in gui.znc "$image" newvers fpga/digi_zf.hex fpga/frac_n.hex; do
    t0=$(now_ms)
    curl --silent --show-error --netrc-file "$work/netrc" --ftp-pasv \
        --output "$work/out" "ftp://$host:$port/$file"
    t1=$(now_ms)
    printf '%-20s %10s bytes %6s ms\n' "$file" "$(wc -c < "$work/out")" "$((t1 - t0))"
done
printf 'total %s ms\n' "$(( $(now_ms) - start ))"
