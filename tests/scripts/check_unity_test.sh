#!/usr/bin/env bash
# The unity-unit check fails, naming the unit, the name and both sources, on two sources of one unit
# that define one file-local name (an unnamed namespace's helper, a static function, a namespace-scope
# constant), and names file and line of a macro or an Xlib include that a later source of its unit
# would see; it passes on units whose names differ, on the same name in two units, and on names that
# appear only in comments, texts or inside a function.
set -uo pipefail
src="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/vantrel-unity-check.XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail=0

# unit <name> <source>...: a unit of a build folder of its own, as CMake writes it.
unit() {
  local name="$1" s
  shift
  rm -rf "$work/build"
  mkdir -p "$work/build/CMakeFiles/t.dir/Unity"
  for s in "$@"; do printf '#include "%s"\n\n' "$work/$s"; done > "$work/build/CMakeFiles/t.dir/Unity/$name"
}
source_file() { printf '%s' "$2" > "$work/$1"; }

expect_pass() {
  local out
  if ! out=$(cd "$work" && bash "$src/scripts/check-unity.sh" build 2>&1); then
    echo "$1 failed the check:"
    echo "$out"
    fail=1
  fi
}
expect_caught() {  # expect_caught <what> <message part>
  local out
  if out=$(cd "$work" && bash "$src/scripts/check-unity.sh" build 2>&1); then
    echo "$1 passed the check"
    fail=1
  elif ! grep -qF "$2" <<<"$out"; then
    echo "$1: the check did not say \"$2\":"
    echo "$out"
    fail=1
  fi
}

source_file a.cpp $'namespace vantrel::x {\nnamespace {\nint parse(long v) { return int(v); }\nstruct Row { int id; };\n}  // namespace\nint a() { return parse(1); }\n}  // namespace vantrel::x\n'
source_file b.cpp $'// parse(int) is a word of this comment\nnamespace vantrel::x {\nnamespace {\nconst char* kText = "static int parse(int);";\nint twice(int v) { int parse = v; return parse * 2; }\n}  // namespace\nint b() { return twice(2); }\n}  // namespace vantrel::x\n'
source_file c.cpp $'namespace vantrel::x {\nnamespace {\nint parse(const char* s) { return s[0]; }\n}  // namespace\nint c() { return parse("1"); }\n}  // namespace vantrel::x\n'
source_file d.cpp $'namespace vantrel::x {\nstatic int twice(long v) { return int(v) * 2; }\nint d() { return twice(3); }\n}  // namespace vantrel::x\n'
source_file e.cpp $'namespace vantrel::x {\nconstexpr int kLimit = 3;\nnamespace {\nstruct Row { long id; };\n}\n}  // namespace vantrel::x\n'
source_file f.cpp $'namespace vantrel::x {\nconstexpr int kLimit = 4;\n}  // namespace vantrel::x\n'
source_file macro.cpp $'#include <cstdint>\n#define VANTREL_QUIET 1\nint m() { return VANTREL_QUIET; }\n'
source_file undone.cpp $'#define VANTREL_QUIET 1\nint u() { return VANTREL_QUIET; }\n#undef VANTREL_QUIET\n'
source_file xlib.cpp $'#include <X11/Xlib.h>\nint x() { return 0; }\n'

unit unity_0_cxx.cxx a.cpp b.cpp
expect_pass "a unit whose file-local names differ"
unit unity_0_cxx.cxx a.cpp c.cpp
expect_caught "two unnamed-namespace overloads of parse" "parse() is file-local in a.cpp, c.cpp"
unit unity_0_cxx.cxx b.cpp d.cpp
expect_caught "an unnamed-namespace helper and a static function" "twice() is file-local in b.cpp, d.cpp"
unit unity_0_cxx.cxx a.cpp e.cpp
expect_caught "two unnamed-namespace types" "Row is file-local in a.cpp, e.cpp"
unit unity_0_cxx.cxx e.cpp f.cpp
expect_caught "two namespace-scope constants" "kLimit is file-local in e.cpp, f.cpp"
unit unity_0_cxx.cxx macro.cpp a.cpp
expect_caught "a macro before another source" "macro.cpp:2: defines the macro VANTREL_QUIET"
unit unity_0_cxx.cxx a.cpp macro.cpp
expect_pass "a macro in the last source of its unit"
unit unity_0_cxx.cxx undone.cpp a.cpp
expect_pass "a macro undefined at the end of its source"
unit unity_0_cxx.cxx xlib.cpp a.cpp
expect_caught "an Xlib include before another source" "xlib.cpp:1: includes Xlib"

# The same name in two units of one target is no collision.
unit unity_0_cxx.cxx a.cpp
printf '#include "%s"\n\n#include "%s"\n' "$work/b.cpp" "$work/c.cpp" > "$work/build/CMakeFiles/t.dir/Unity/unity_1_cxx.cxx"
expect_pass "one name in two units"

# A build folder without units (a build without VANTREL_UNITY) is reported, not passed.
rm -rf "$work/build" && mkdir -p "$work/build"
expect_caught "a build folder without units" "unity units: none found"

exit $fail
