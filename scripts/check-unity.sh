#!/usr/bin/env bash
# Fails on a unit of a unity build (cmake/Unity.cmake) whose sources would see each other's
# file-local names: two sources that both define one file-local name (in an unnamed namespace,
# `static`, or a const/constexpr at namespace scope), or a source that defines a macro, which the
# sources after it would see, or includes Xlib, whose macros break them. Two such helpers may
# compile side by side (an overload) and then call each other's, so a compile alone does not catch
# it. The units are the unity_*.cxx files CMake writes in the build folder; the message names the
# unit, the name and the sources, which are to be renamed or compiled on their own (the
# VANTREL_UNITY_APART lists).
# Usage: check-unity.sh <build folder> [more build folders]
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage: check-unity.sh <build folder>..." >&2
  exit 2
fi
exec python3 - "$@" <<'PY'
import collections, os, re, sys

KEYWORDS = set("if for while switch return sizeof alignof decltype static_assert operator noexcept "
               "requires catch throw new delete".split())


def strip(src):
    """The source without comments, texts, characters and preprocessor lines."""
    src = re.sub(r'R"([^(\s]*)\((?:.|\n)*?\)\1"', '""', src)
    out, i, n = [], 0, len(src)
    while i < n:
        c = src[i]
        if src.startswith("//", i):
            j = src.find("\n", i)
            i = n if j < 0 else j
        elif src.startswith("/*", i):
            j = src.find("*/", i + 2)
            i = n if j < 0 else j + 2
        elif c == "'" and i > 0 and src[i - 1].isalnum():  # a digit separator
            i += 1
        elif c in "\"'":
            j = i + 1
            while j < n and src[j] != c and src[j] != "\n":
                j += 2 if src[j] == "\\" else 1
            out.append("0")
            i = j + 1
        else:
            out.append(c)
            i += 1
    return re.sub(r"(?m)^[ \t]*#.*(?:\\\n.*)*$", "", "".join(out))


def block(text, start):
    """The text of the braces block whose body begins at start."""
    depth, j = 1, start
    while j < len(text) and depth:
        if text[j] == "{":
            depth += 1
        elif text[j] == "}":
            depth -= 1
        j += 1
    return text[start:j - 1]


def heads(body):
    """The declarations at the top level of a block, without their bodies."""
    found, depth, current = [], 0, []
    for ch in body:
        if ch == "{":
            if depth == 0:
                found.append("".join(current))
                current = []
            depth += 1
        elif ch == "}":
            depth -= 1
        elif depth == 0:
            if ch == ";":
                found.append("".join(current))
                current = []
            else:
                current.append(ch)
    return found


def declared(head):
    """The name a declaration head declares (functions with "()"), or None."""
    head = head.strip()
    head = re.sub(r"^template\s*<[^{;]*?>\s*(?=[A-Za-z])", "", head)
    head = re.sub(r"^(?:\[\[[^\]]*\]\]\s*)+", "", head)
    m = re.match(r"(?:struct|class|union|enum(?:\s+class)?)\s+(?:\[\[[^\]]*\]\]\s*)?(\w+)", head)
    if m:
        return m.group(1)
    m = re.match(r"using\s+(\w+)\s*=", head)
    if m:
        return m.group(1)
    if not head or head.startswith(("using", "namespace", "extern", "friend")):
        return None
    eq, paren = head.find("="), head.find("(")
    if paren >= 0 and (eq < 0 or paren < eq):
        m = re.search(r"(~?\w+)\s*$", head[:paren])
        if m and m.group(1) not in KEYWORDS and not re.fullmatch(r"[A-Z][A-Z0-9_]*", m.group(1)):
            return m.group(1) + "()"
        return None
    before = head[:eq] if eq >= 0 else head
    before = re.sub(r"\[.*$", "", before)
    m = re.search(r"(\w+)\s*$", before)
    return m.group(1) if m else None


def file_locals(text):
    """The names a source defines for itself alone."""
    names = set()
    for m in re.finditer(r"\bnamespace\s*\{", text):
        for head in heads(block(text, m.end())):
            name = declared(head)
            if name:
                names.add(name)

    def scope(body):
        for head in heads(body):
            h = head.strip()
            if re.match(r"(?:inline\s+)?static\b", h) or re.match(r"(?:constexpr|const)\b", h):
                name = declared(re.sub(r"^(?:inline\s+)?static\s+", "", h))
                if name:
                    names.add(name)

    scope(text)
    for m in re.finditer(r"\bnamespace\s+[\w:]+\s*\{", text):
        scope(block(text, m.end()))
    return names


def unsafe_lines(raw):
    """Macros a source defines (and leaves defined) and Xlib includes, with their lines."""
    found, defined = [], {}
    for number, line in enumerate(raw.splitlines(), 1):
        m = re.match(r"\s*#\s*define\s+(\w+)", line)
        if m:
            defined[m.group(1)] = number
        m = re.match(r"\s*#\s*undef\s+(\w+)", line)
        if m:
            defined.pop(m.group(1), None)
        if re.match(r"\s*#\s*include\s*<X11/", line):
            found.append((number, "includes Xlib"))
    found += [(number, f"defines the macro {name}") for name, number in defined.items()]
    return sorted(found)


cache = {}


def read(path):
    if path not in cache:
        with open(path, encoding="utf-8", errors="replace") as f:
            raw = f.read()
        cache[path] = (file_locals(strip(raw)), unsafe_lines(raw))
    return cache[path]


def shown(path):
    for root in roots:
        if path.startswith(root + "/"):
            return path[len(root) + 1:]
    return path


units = []
for folder in sys.argv[1:]:
    for base, _, files in os.walk(folder):
        if os.path.basename(base) == "Unity":
            units += [(os.path.abspath(folder), os.path.join(base, f)) for f in sorted(files)
                      if re.match(r"unity_.*\.(cxx|c)$", f)]
if not units:
    print("unity units: none found in " + " ".join(sys.argv[1:]) + " (is the build configured with VANTREL_UNITY?)",
          file=sys.stderr)
    sys.exit(1)

roots = [os.getcwd()]
bad = False
for build, unit in units:
    with open(unit, encoding="utf-8") as f:
        sources = re.findall(r'^\s*#\s*include\s+"([^"]+)"', f.read(), re.M)
    if len(sources) < 2:
        continue
    owners = collections.defaultdict(list)
    # The sources the build writes itself (the embedded byte tables) hold only their tables.
    sources = [s for s in sources if os.path.exists(s) or not os.path.abspath(s).startswith(build + "/")]
    for source in sources:
        names, unsafe = read(source)
        for name in names:
            owners[name].append(source)
        if source != sources[-1]:
            for number, what in unsafe:
                print(f"{shown(source)}:{number}: {what}, which the sources after it in {shown(unit)} see",
                      file=sys.stderr)
                bad = True
    for name, where in sorted(owners.items()):
        if len(where) > 1:
            print(f"{shown(unit)}: {name} is file-local in " + ", ".join(shown(s) for s in where), file=sys.stderr)
            bad = True
if bad:
    print("unity units: failed (rename the helpers or compile the source on its own: VANTREL_UNITY_APART)",
          file=sys.stderr)
    sys.exit(1)
print(f"unity units: ok ({len(units)} units)")
PY
