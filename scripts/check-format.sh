#!/usr/bin/env bash
# Fails when a line changed since the base commit (main's merge base by default, else the previous
# commit) differs from the house style in .clang-format, and shows the difference. Lines not
# changed are left as they are, so the check never asks to reformat old code.
# Usage: check-format.sh [base commit]
set -euo pipefail
cd "$(dirname "$0")/.."
base="${1:-}"
if [[ -z $base ]]; then
  base=$(git merge-base HEAD main 2>/dev/null || true)
  [[ -z $base || $base == "$(git rev-parse HEAD)" ]] && base=$(git rev-parse HEAD~1 2>/dev/null || git rev-parse HEAD)
fi
formatter=$(command -v clang-format-diff || command -v clang-format-diff-14 || true)
if [[ -z $formatter ]]; then
  echo "format: clang-format-diff is missing (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
out=$(git diff -U0 --no-color "$base" -- '*.h' '*.cpp' | "$formatter" -p1 || true)
if [[ -n $out ]]; then
  printf '%s\n' "$out"
  echo "format: the lines above differ from .clang-format" >&2
  exit 1
fi
echo "format: ok"
