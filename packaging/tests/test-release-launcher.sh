#!/bin/sh
# Checks tavrin-update-release: it copies the program into the release folder
# only when needed, runs it from there, and refuses folders that hold no release.
# usage: test-release-launcher.sh PATH-TO-tavrin-update-release
set -eu

launcher=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

check() { # check DESCRIPTION COMMAND...
    desc=$1
    shift
    if "$@"; then
        echo "PASS: $desc"
    else
        echo "FAIL: $desc"
        failures=$((failures + 1))
    fi
}

# A stand-in for the program that records the folder it runs from.
mkdir "$work/installed"
fake="$work/installed/TavrinUpdate"
write_fake() {
    # shellcheck disable=SC2016 # expanded by the stand-in, not here
    printf '#!/bin/sh\n# %s\ndirname "$(readlink -f "$0")" > "$RAN_FROM"\n' "$1" > "$fake"
    chmod 0755 "$fake"
}
write_fake v1
export TAVRIN_UPDATE_BINARY="$fake" RAN_FROM="$work/ran-from"
export TAVRIN_FTP_PORT=2121

# A release made on Windows: names in other letter cases, a blank in the path.
release="$work/release 1b50"
mkdir -p "$release/UPDATE/fpga"
echo "1b50" > "$release/Version.TXT"

sh "$launcher" "$release"
check "runs the program from the release folder" [ "$(cat "$RAN_FROM")" = "$release" ]
check "the copy equals the installed program" cmp -s "$fake" "$release/TavrinUpdate"
check "leaves no temporary file" [ -z "$(find "$release" -name '.TavrinUpdate.*')" ]
inode=$(stat -c %i "$release/TavrinUpdate")

sh "$launcher" "$release"
check "an unchanged program is not copied again" [ "$(stat -c %i "$release/TavrinUpdate")" = "$inode" ]

write_fake v2
sh "$launcher" "$release"
check "a changed program replaces the copy" cmp -s "$fake" "$release/TavrinUpdate"

mkdir "$work/not-a-release"
rc=0
sh "$launcher" "$work/not-a-release" 2>/dev/null || rc=$?
check "refuses a folder without version.txt" [ "$rc" -eq 1 ]
check "copies nothing into it" [ ! -e "$work/not-a-release/TavrinUpdate" ]

mkdir "$work/no-update"
echo "1b50" > "$work/no-update/version.txt"
rc=0
sh "$launcher" "$work/no-update" 2>/dev/null || rc=$?
check "refuses a folder without the Update folder" [ "$rc" -eq 1 ]

rc=0
sh "$launcher" "$work/missing" 2>/dev/null || rc=$?
check "refuses a missing folder" [ "$rc" -eq 1 ]

rc=0
sh "$launcher" 2>/dev/null || rc=$?
check "without a folder it prints its usage" [ "$rc" -eq 2 ]

[ "$failures" -eq 0 ]
