#!/usr/bin/env bash
# Installs what is needed, builds and starts Vantrel.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
exec "${VANTREL_BUILD_DIR:-build}/app/vantrel"
