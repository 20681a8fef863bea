#!/usr/bin/env bash
# Fails when an include in src/ runs against the floors (docs/architecture.md):
# every folder may include only from the folders listed for it, so the arrows
# between folders run one way.
#   tests/layout_includes.bash [SRC_DIR]
set -u
src=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../src" && pwd)}

# FOLDER: the folders its files may include from. A folder missing here
# fails the check until it gets its place.
declare -A allowed=(
  [posix]="posix"
  [host]="host posix"
  [cmd]="cmd host posix"
  [config]="config host posix"
  [dates]="dates host posix"
  [context]="context config host posix"
  [report]="report context dates config host posix"
  [checks]="checks report context dates config host posix"
  [run]="run checks report context dates config host cmd posix"
  [sweep]="sweep run checks report context dates config host cmd posix"
  [view]="view posix"
  [unpack]="unpack"
  [scan]="scan posix"
  [comment]="comment posix"
  [adapters]=""
)

failed=0
fail() {  # MESSAGE
  echo "$1"
  failed=1
}

while IFS= read -r -d '' file; do
  rel=${file#"$src"/}
  folder=${rel%%/*}
  if [ -z "${allowed[$folder]+set}" ]; then
    fail "src/$rel: no floor for src/$folder/ in $(basename "$0")"
    continue
  fi
  may=${allowed[$folder]}
  who=src/$folder/
  while IFS=: read -r line text; do
    [[ $text =~ include[[:space:]]*[\"\<]([^\">]*) ]] || continue
    path=${BASH_REMATCH[1]}
    case $path in
      *..*) fail "src/$rel:$line: includes $path: no paths that climb out of a folder" ;;
      */*)
        top=${path%%/*}
        # <sys/stat.h> and the like: not a folder of the tree.
        [ -d "$src/$top" ] || continue
        [[ " $may " == *" $top "* ]] && continue
        fail "src/$rel:$line: includes $path; $who may include only from: ${may:-nothing}"
        ;;
    esac
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include' "$file")
done < <(find "$src" -mindepth 2 -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \) -print0 | sort -z)

[ $failed -eq 0 ] || { echo "includes run against the floors" >&2; exit 1; }
echo "includes run one way"
