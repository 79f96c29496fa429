#!/usr/bin/env bash
# Installs what is needed, builds and runs every test (the file readers' tests also under the
# sanitizers, first, so that ctest's summary closes the output).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/check-includes.sh
bash scripts/check-format.sh
bash scripts/build.sh
bash scripts/sanitize.sh
cd "${VANTREL_BUILD_DIR:-build}"
ctest --output-on-failure -j"$(nproc)" --timeout 600
