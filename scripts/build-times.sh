#!/usr/bin/env bash
# Where a build's time went, from its Ninja log: the steps' time summed (step-minutes) by kind (the
# core libraries, the application, the window, the test programs, the benchmarks, links, the
# interface's bundle) and the slowest steps.
# Usage: build-times.sh [build folder] [how many slowest steps, 20 by default]
set -euo pipefail
build="${1:-build}"
top="${2:-20}"
log="$build/.ninja_log"
if [ ! -f "$log" ]; then
  echo "build-times: no $log" >&2
  exit 1
fi
exec python3 - "$log" "$top" <<'PY'
import collections, re, sys

log, top = sys.argv[1], int(sys.argv[2])
steps = {}
with open(log) as f:
    lines = [line.rstrip("\n").split("\t") for line in f if not line.startswith("#")]
# The latest step of each output (one command with several outputs is one step). The step times of
# separate runs of Ninja in one folder add up; a build measured from a fresh folder is one run.
latest = {}
for fields in lines:
    if len(fields) >= 5:
        latest[fields[3]] = (int(fields[0]), int(fields[1]), fields[4])
for output, (start, end, digest) in latest.items():
    steps[(start, end, digest)] = output


def kind(output):
    if output.endswith((".a", ".so")) or "/" not in output and not output.endswith(".o"):
        if output.endswith(".a"):
            return "archives"
    if not output.endswith(".o"):
        if re.search(r"(^|/)(test_|bench_|vantrel$|vantrel-)[^/]*$", output) or output.startswith("tests/test_"):
            return "links"
        if "ui-dist" in output or "node_modules" in output or "packed_assets" in output:
            return "interface (npm, bundle, pack)"
        return "other steps"
    if "/vantrel_test_support.dir/" in output or "/vantrel_bench_fixtures.dir/" in output:
        return "test fixtures"
    m = re.search(r"/vantrel_(\w+)\.dir/", output)
    if m:
        return {"app": "application", "shell": "window"}.get(m.group(1), "core " + m.group(1))
    m = re.search(r"/(test|bench)_(\w+)\.dir/", output)
    if m:
        return ("tests " if m.group(1) == "test" else "benchmarks ") + m.group(2)
    return "other compiles"


by_kind = collections.defaultdict(lambda: [0, 0])
for (start, end, _), output in steps.items():
    k = kind(output)
    by_kind[k][0] += end - start
    by_kind[k][1] += 1
total = sum(v[0] for v in by_kind.values())
wall = max(e for (_, e, _) in steps) - min(s for (s, _, _) in steps) if steps else 0
print(f"{len(steps)} steps, {total / 60000:.1f} step-minutes, {wall / 60000:.1f} min from first start to last end")


def group(k):
    for prefix in ("core ", "tests ", "benchmarks "):
        if k.startswith(prefix):
            return prefix.strip()
    return k


groups = collections.defaultdict(lambda: [0, 0])
for k, (ms, n) in by_kind.items():
    groups[group(k)][0] += ms
    groups[group(k)][1] += n
for k, (ms, n) in sorted(groups.items(), key=lambda kv: -kv[1][0]):
    print(f"  {k:<32} {ms / 60000:7.1f} step-min  {n:4d} steps")
print("by library and program:")
for k, (ms, n) in sorted(by_kind.items(), key=lambda kv: -kv[1][0]):
    if group(k) != k:
        print(f"  {k:<32} {ms / 60000:7.1f} step-min  {n:4d} steps")
print(f"slowest {top} steps:")
for (start, end, _), output in sorted(steps.items(), key=lambda kv: kv[0][0] - kv[0][1])[:top]:
    print(f"  {(end - start) / 1000:7.1f} s  {output}")
PY
