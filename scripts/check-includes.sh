#!/usr/bin/env bash
# Fails on any #include of core/ or app/ that runs against the folder order: a file under
# core/<folder>/ may include its own folder and folders of an earlier rank, never a sibling of
# its rank nor a later one; core/ never includes app/. Prints file:line for each offence.
# Usage: check-includes.sh [source root]   (the repository by default)
set -euo pipefail
root="${1:-$(dirname "$0")/..}"
cd "$root"

# Rank of each folder; folders of one rank are siblings and never include each other.
declare -A rank=(
  [util]=0 [platform]=1 [db]=2
  [replay]=3 [gamedata]=3 [online]=3
  [import]=4 [analytics]=4 [maps]=4 [armour]=4 [mod]=4
  [strong]=5 [career]=5
  [lineups]=6 [status]=6
  [pages]=7 [maneuvers]=7
  [coaching]=8 [recap]=9 [app]=10
)

bad=0
while IFS= read -r -d '' file; do
  if [[ $file == app/* ]]; then from=app; else from=${file#core/}; from=${from%%/*}; fi
  if [[ -z ${rank[$from]+x} ]]; then
    echo "$file: folder '$from' has no place in the order" >&2
    bad=1
    continue
  fi
  while IFS=: read -r line target; do
    if [[ $target == app/* ]]; then to=app; else to=${target#core/}; to=${to%%/*}; fi
    [[ $to == "$from" ]] && continue
    if [[ -z ${rank[$to]+x} ]]; then
      echo "$file:$line: includes $target, from a folder that has no place in the order" >&2
      bad=1
    elif (( rank[$to] >= rank[$from] )); then
      echo "$file:$line: $from includes $target ($to does not come before $from)" >&2
      bad=1
    fi
  done < <(awk 'match($0, /^[ \t]*#[ \t]*include[ \t]*"(core|app)\/[^"]+"/) {
                 t = substr($0, RSTART, RLENGTH); sub(/^[^"]*"/, "", t); sub(/"$/, "", t); print FNR ":" t }' "$file")
done < <(find core app -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z)

if (( bad )); then
  echo "include order: failed" >&2
  exit 1
fi
echo "include order: ok"
