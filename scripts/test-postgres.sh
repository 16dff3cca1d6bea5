#!/usr/bin/env bash
# A throwaway PostgreSQL server for the tests of the shared update history.
#   test-postgres.sh start DIR   initdb and start a server in DIR, listening
#                                only on a Unix socket in DIR; database "history"
#   test-postgres.sh stop DIR    stop it and remove DIR
# The server runs as an unprivileged user: as root, as "postgres" (or nobody).
# Its URL: postgresql://tavrin@<DIR percent-encoded>/history
set -euo pipefail
action=${1:?start or stop}
dir=${2:?folder}

bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
if [ -z "$bindir" ] || [ ! -x "$bindir/pg_ctl" ]; then
  echo "test-postgres: no PostgreSQL server found in /usr/lib/postgresql (install postgresql)" >&2
  exit 1
fi

as_owner=()
if [ "$(id -u)" -eq 0 ]; then
  owner=postgres
  id -u "$owner" >/dev/null 2>&1 || owner=nobody
  as_owner=(setpriv --reuid="$owner" --regid="$(id -g "$owner")" --clear-groups --)
fi

stop() {
  if [ -f "$dir/data/postmaster.pid" ]; then
    "${as_owner[@]}" "$bindir/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$dir"
}

case "$action" in
start)
  stop
  mkdir -p "$dir"
  [ ${#as_owner[@]} -eq 0 ] || chown "$owner" "$dir"
  cd "$dir"
  "${as_owner[@]}" "$bindir/initdb" -D "$dir/data" -U tavrin -A trust --no-sync -E UTF8 >"$dir/initdb.log" 2>&1 \
    || { cat "$dir/initdb.log" >&2; exit 1; }
  "${as_owner[@]}" "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
    -o "-c listen_addresses='' -c unix_socket_directories='$dir' -c fsync=off" start >/dev/null \
    || { cat "$dir/server.log" >&2; exit 1; }
  "${as_owner[@]}" "$bindir/createdb" -h "$dir" -U tavrin history
  echo "test-postgres: server ready in $dir"
  ;;
stop)
  stop
  ;;
*)
  echo "test-postgres: unknown action $action" >&2
  exit 2
  ;;
esac
