#!/usr/bin/env bash
# Installs what is needed, builds the program with its interface and everything it installs, and
# the command tool vantrel-invoke (not the tests or benchmarks), and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
VANTREL_BUILD_TARGETS="vantrel vantrel-invoke" bash scripts/build.sh
exec "${VANTREL_BUILD_DIR:-build}/app/vantrel"
