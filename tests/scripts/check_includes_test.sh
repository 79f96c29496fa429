#!/usr/bin/env bash
# The include check passes on the sources as they are, and fails, naming file and line, on each
# kind of include against the folder order planted in a copy: a later folder, a sibling, app/; and
# on a header planted in a copy that opens another folder's namespace.
set -uo pipefail
src="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/vantrel-include-check.XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail=0

if ! bash "$src/scripts/check-includes.sh" "$src" >/dev/null; then
  echo "the sources fail the include check"
  fail=1
fi

mkdir -p "$work/tree"
cp -r "$src/core" "$src/app" "$work/tree/"

expect_caught() {  # expect_caught <what was planted> <the file, line and message expected>
  local out
  if out=$(bash "$src/scripts/check-includes.sh" "$work/tree" 2>&1); then
    echo "$1 passed the check"
    fail=1
  elif ! grep -qF "$2" <<<"$out"; then
    echo "$1: the check did not name the file and line:"
    echo "$out"
    fail=1
  fi
}

plant() {  # plant <file> <include> <expected message part>
  cp "$src/$1" "$work/tree/$1"
  local lines
  lines=$(wc -l < "$work/tree/$1")
  printf '#include "%s"\n' "$2" >> "$work/tree/$1"
  expect_caught "planted include of $2 in $1" "$1:$((lines + 1)): $3"
  cp "$src/$1" "$work/tree/$1"
}

plant_header() {  # plant_header <new header> <its text> <expected line and message part>
  printf '%s' "$2" > "$work/tree/$1"
  expect_caught "planted header $1" "$1:$3"
  rm "$work/tree/$1"
}

plant core/db/sorting.h core/replay/battle.h "db includes core/replay/battle.h"
plant core/replay/packets.cpp core/gamedata/lists.h "replay includes core/gamedata/lists.h"
plant core/util/text.cpp core/platform/folders.h "util includes core/platform/folders.h"
plant core/analytics/stats.cpp app/app.h "analytics includes app/app.h"

plant_header core/import/planted.h $'#pragma once\n\nnamespace vantrel::replay {\nint planted();\n}  // namespace vantrel::replay\n' \
  "3: opens namespace vantrel::replay (headers in its folder are in vantrel::import)"
plant_header core/db/planted.h $'#pragma once\nnamespace vantrel {\nnamespace db {\n}\n}\n' "2: opens namespace vantrel (headers"
plant_header core/util/planted.h $'#pragma once\nnamespace vantrel::db {\n}\n' "2: opens namespace vantrel::db (headers in its folder are in vantrel)"
plant_header app/shell/planted.h $'#pragma once\nnamespace vantrel::app {\n}\n' "2: opens namespace vantrel::app (headers in its folder are in vantrel::shell)"

exit $fail
