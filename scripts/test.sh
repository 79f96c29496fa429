#!/usr/bin/env bash
# Installs what is needed, builds with every warning an error and runs every test (the file readers'
# tests also under the sanitizers, first, so that ctest's summary closes the output). Under CI=true
# a missing real-replays folder fails the run before anything is built.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${CI:-}" = "true" ]; then
  replays="${VANTREL_SHARED_DIR:-$(cd .. && pwd)/shared}/replays"
  if [ ! -d "$replays" ]; then
    echo "test: CI=true needs the real replays folder $replays (see the README: Tests)" >&2
    exit 1
  fi
fi
bash scripts/install-deps.sh
bash scripts/check-includes.sh
bash scripts/check-format.sh
VANTREL_WERROR=ON bash scripts/build.sh
bash scripts/sanitize.sh
cd "${VANTREL_BUILD_DIR:-build}"
ctest --output-on-failure -j"$(nproc)" --timeout 600
