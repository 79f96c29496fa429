#!/usr/bin/env bash
# Fails on any #include of core/ or app/ that runs against the folder order: a file under
# core/<folder>/ may include its own folder and folders of an earlier rank, never a sibling of
# its rank nor a later one; core/ never includes app/. Also fails on a header that opens, at file
# scope, a namespace other than its folder's: vantrel::<folder> under core/<folder>/ (or one nested
# in it), vantrel under core/util/, vantrel::shell under app/shell/ and vantrel::app elsewhere under
# app/. Prints file:line for each offence.
# Usage: check-includes.sh [source root]   (the repository by default)
set -euo pipefail
root="${1:-$(dirname "$0")/..}"
cd "$root"

# Rank of each folder; folders of one rank are siblings and never include each other.
ranks='util=0 platform=1 db=2 replay=3 gamedata=3 online=3 import=4 analytics=4 maps=4 armour=4 mod=4
       strong=5 career=5 lineups=6 status=6 pages=7 maneuvers=7 coaching=8 recap=9 app=10'

status=0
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
  }' || status=1

# The namespace a header opens at file scope follows its folder. Besides it a header may open
# vantrel::embedded (the byte tables that cmake/Embed.cmake compiles in) and std or nlohmann (for
# the specializations that must be declared there); an unnamed namespace is the header's own.
find core app -type f -name '*.h' -print0 | sort -z | xargs -0 awk '
  function home(path,   parts) {
    if (path ~ /^app\/shell\//) return "vantrel::shell"
    if (path ~ /^app\//) return "vantrel::app"
    split(path, parts, "/")
    return parts[2] == "util" ? "vantrel" : "vantrel::" parts[2]
  }
  FNR == 1 { depth = 0; in_comment = 0; own = home(FILENAME) }
  {
    line = $0
    # Comments, texts and characters hold no braces that count.
    if (in_comment) { if (!sub(/^.*\*\//, "", line)) next; in_comment = 0 }
    gsub(/\/\*([^*]|\*+[^*\/])*\*+\//, " ", line)
    if (match(line, /\/\*/)) { line = substr(line, 1, RSTART - 1); in_comment = 1 }
    sub(/\/\/.*/, "", line)
    gsub(/"([^"\\]|\\.)*"/, "\"\"", line)
    gsub(/\x27([^\x27\\]|\\.)*\x27/, "\x27\x27", line)
    while (match(line, /(^|[^A-Za-z0-9_])(inline[ \t]+)?namespace[ \t]+[A-Za-z_][A-Za-z0-9_:]*[ \t]*(\{|$)|[{}]/)) {
      token = substr(line, RSTART, RLENGTH)
      line = substr(line, RSTART + RLENGTH)
      if (token == "{") { depth++; continue }
      if (token == "}") { if (depth > 0) depth--; continue }
      name = token
      sub(/^.*namespace[ \t]+/, "", name); sub(/[ \t]*\{?$/, "", name)
      if (token ~ /\{$/) depth++
      if (depth > 1 || (token !~ /\{$/ && depth > 0)) continue
      if (name == own || (own != "vantrel" && index(name, own "::") == 1) || name == "vantrel::embedded" || name == "std" || name == "nlohmann") continue
      print FILENAME ":" FNR ": opens namespace " name " (headers in its folder are in " own ")" > "/dev/stderr"
      bad = 1
    }
  }
  END {
    if (bad) { print "namespaces: failed" > "/dev/stderr"; exit 1 }
    print "namespaces: ok"
  }' || status=1
exit $status
