#!/usr/bin/env bash
# Starts the program from the given build folder.
set -euo pipefail
build=${1:-build}
exec "$build/app/TavrinUpdate"
