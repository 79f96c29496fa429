#!/usr/bin/env bash
# Builds the file readers' test programs with AddressSanitizer and UBSan into build-asan/ (or
# $VANTREL_ASAN_BUILD_DIR) and runs them. Only the readers of outside files (and the hostile-input
# cases of the import and the JSON limits) run here, to keep CI short: the dispatcher's deep and
# huge arguments go through the same JSON reader, so the application is not built a second time:
# this build holds only the core libraries these programs need (VANTREL_SANITIZED_CORE in
# CMakeLists.txt), the fixture writers and these programs, each from the sources of the cases
# that run here (tests/CMakeLists.txt).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${VANTREL_ASAN_BUILD_DIR:-build-asan}"
tests=(test_gamedata test_replay test_maps test_armour test_import test_util)
# Programs that run only some of their tests here: the hostile-input cases beside the readers.
declare -A filters=(
  [test_import]="HostileFiles.*:HostileReference.*:HostileLayouts.*:HostilePacks.*"
  [test_util]="JsonLimits.*:BoundedRead.*"
)
# The readers are instrumented at -O1 with line tables (CMakeLists.txt): the reports keep their file
# and line. Everything else has the normal build's flags, so that ccache answers it from that build.
# Every warning is an error here too, so that this build stays as quiet as the normal one.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_SANITIZE=ON -DVANTREL_WERROR=ON \
  -DVANTREL_BUILD_SHELL=OFF -DVANTREL_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${tests[@]}"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
# Each program runs in one shard per core; no allocation may come near a size read from a file.
shards="$(nproc)"
for t in "${tests[@]}"; do
  pids=()
  for ((i = 0; i < shards; i++)); do
    GTEST_TOTAL_SHARDS="$shards" GTEST_SHARD_INDEX="$i" \
      ASAN_OPTIONS="$ASAN_OPTIONS:max_allocation_size_mb=1024:allocator_may_return_null=0" \
      "$build/tests/$t" --gtest_brief=1 --gtest_filter="${filters[$t]:-*}" &
    pids+=($!)
  done
  for p in "${pids[@]}"; do wait "$p"; done
done
