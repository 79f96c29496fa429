#!/usr/bin/env bash
# Configures and builds Vantrel into build/ (or $VANTREL_BUILD_DIR): every target, or only those named
# in $VANTREL_BUILD_TARGETS (space-separated). VANTREL_WERROR=ON turns every warning into an error.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${VANTREL_BUILD_DIR:-build}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_WERROR="${VANTREL_WERROR:-OFF}" "$@" >/dev/null
targets=()
for t in ${VANTREL_BUILD_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$build" -j"$(nproc)" "${targets[@]}"
