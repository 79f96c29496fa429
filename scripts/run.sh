#!/usr/bin/env bash
# Installs what is needed, builds the program with its interface (not the tests or benchmarks) and
# starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
VANTREL_BUILD_TARGETS="vantrel" bash scripts/build.sh
exec "${VANTREL_BUILD_DIR:-build}/app/vantrel"
