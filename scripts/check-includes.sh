#!/usr/bin/env bash
# Fails on any #include of core/ or app/ that runs against the folder order: a file under
# core/<folder>/ may include its own folder and folders of an earlier rank, never a sibling of
# its rank nor a later one; core/ never includes app/. Prints file:line for each offence.
# Usage: check-includes.sh [source root]   (the repository by default)
set -euo pipefail
root="${1:-$(dirname "$0")/..}"
cd "$root"

# Rank of each folder; folders of one rank are siblings and never include each other.
ranks='util=0 platform=1 db=2 replay=3 gamedata=3 online=3 import=4 analytics=4 maps=4 armour=4 mod=4
       strong=5 career=5 lineups=6 status=6 pages=7 maneuvers=7 coaching=8 recap=9 app=10'

find core app -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z | xargs -0 awk -v ranks="$ranks" '
  function folder(path,   parts) {
    if (path ~ /^app\//) return "app"
    split(path, parts, "/")
    return parts[2]
  }
  BEGIN {
    n = split(ranks, pairs, /[ \t\n]+/)
    for (i = 1; i <= n; i++) if (split(pairs[i], kv, "=") == 2) rank[kv[1]] = kv[2]
  }
  FNR == 1 {
    from = folder(FILENAME)
    if (!(from in rank)) { print FILENAME ": folder \x27" from "\x27 has no place in the order" > "/dev/stderr"; bad = 1 }
  }
  (from in rank) && match($0, /^[ \t]*#[ \t]*include[ \t]*"(core|app)\/[^"]+"/) {
    target = substr($0, RSTART, RLENGTH); sub(/^[^"]*"/, "", target); sub(/"$/, "", target)
    to = folder(target)
    if (to == from) next
    if (!(to in rank)) {
      print FILENAME ":" FNR ": includes " target ", from a folder that has no place in the order" > "/dev/stderr"; bad = 1
    } else if (rank[to] + 0 >= rank[from] + 0) {
      print FILENAME ":" FNR ": " from " includes " target " (" to " does not come before " from ")" > "/dev/stderr"; bad = 1
    }
  }
  END {
    if (bad) { print "include order: failed" > "/dev/stderr"; exit 1 }
    print "include order: ok"
  }'
