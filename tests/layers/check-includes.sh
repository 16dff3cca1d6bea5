#!/usr/bin/env bash
# The include graph between the source folders points one way: faces (app,
# cli) over hosting over the engine (session) over records, instrument and
# release, over link, fileserver and common. Each folder below lists what its
# files may include; anything else is reported with the file and the line.
# With --graph, prints which folder includes which instead.
set -euo pipefail
root=${1:?source root}
mode=${2:-check}
cd "$root"

declare -A allowed=(
  [common]="common"
  [link]="link common"
  [fileserver]="fileserver common"
  [controls]="controls"
  [release]="release common"
  [instrument]="instrument link common"
  [records]="records release instrument common"
  [session]="session records instrument release link common"
  [hosting]="hosting session records instrument release link fileserver common"
  [app]="app controls resources hosting session records instrument release link common"
  [cli]="cli cli/commands cli/runs cli/output hosting session records instrument release link common"
  [cli/commands]="cli cli/commands cli/runs cli/output hosting session records instrument release link common"
  [cli/runs]="cli cli/runs cli/output hosting session records instrument release link common"
  [cli/output]="cli cli/output hosting session records instrument release link common"
)

# The layer of a path: its folder, with cli's subfolders as layers of their own.
layer() {
  case "$1" in
    cli/commands/*) echo cli/commands ;;
    cli/runs/*) echo cli/runs ;;
    cli/output/*) echo cli/output ;;
    *) echo "${1%%/*}" ;;
  esac
}

failures=0
declare -A edges=()
while IFS= read -r file; do
  from=$(layer "$file")
  [[ -n "${allowed[$from]:-}" ]] || continue
  while IFS=: read -r line target; do
    [[ "$target" == *.moc ]] && continue
    to=$(layer "$target")
    [[ "$to" == "$from" ]] || edges["$from -> $to"]=1
    if [[ " ${allowed[$from]} " != *" $to "* ]]; then
      echo "$file:$line: $from may not include $target" >&2
      failures=$((failures + 1))
    fi
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" | sed -E 's/^([0-9]+):.*"([^"]+)".*/\1:\2/')
done < <(find common link fileserver controls release instrument records session hosting app cli \
              -name '*.h' -o -name '*.cpp' | sort)

if [[ "$mode" == --graph ]]; then
  printf '%s\n' "${!edges[@]}" | sort
  exit 0
fi
if ((failures > 0)); then
  echo "$failures include(s) against the layers" >&2
  exit 1
fi
echo "include graph: every arrow points down"
