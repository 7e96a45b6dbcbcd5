#!/usr/bin/env python3
"""The structure of the C++ sources under src/: function lengths and the include graph.

    python3 .ci/source_structure.py functions [N]   the N longest function bodies (default 10)
    python3 .ci/source_structure.py includes        every #include "..." edge between files of src/,
                                                    then the cycles and the core files that include
                                                    the Python frame (none of either: exit 0)

A function's length is counted in lines from the first line of its declaration to its closing
brace. The scan matches braces after comments, string and character literals and preprocessor
lines are blanked out: a body is a brace at file, namespace or class scope whose header (the text
since the previous ';', '{' or '}') has a parameter list and no '=' outside parentheses. Lambdas
count as part of the function that holds them. tests/test_source_structure.py runs the include
check and holds the core's functions to a length limit.
"""

from __future__ import annotations

import re
import sys
from dataclasses import dataclass
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SRC = ROOT / "src"
FRAME = "python"  # the extension frame's folder inside src/

SOURCE_SUFFIXES = {".cpp", ".hpp", ".h", ".cc"}


def source_files(src: Path = SRC) -> list[Path]:
    return sorted(p for p in src.rglob("*") if p.suffix in SOURCE_SUFFIXES and p.is_file())


# ---------------------------------------------------------------------------------------------
# Function lengths
# ---------------------------------------------------------------------------------------------


def blank_non_code(text: str) -> str:
    """The text with comments, string and character literals and preprocessor lines replaced by
    spaces, newlines kept (so that offsets keep their line numbers)."""
    out = []
    i, n = 0, len(text)
    at_line_start = True
    while i < n:
        c = text[i]
        if at_line_start and c in " \t":
            out.append(c)
            i += 1
            continue
        if at_line_start and c == "#":  # a preprocessor line, with its continuations
            while i < n and text[i] != "\n":
                if text[i] == "\\" and i + 1 < n and text[i + 1] == "\n":
                    out.append(" \n")
                    i += 2
                    continue
                out.append(" ")
                i += 1
            continue
        at_line_start = False
        if c == "\n":
            out.append(c)
            at_line_start = True
            i += 1
        elif text.startswith("//", i):
            while i < n and text[i] != "\n":
                out.append(" ")
                i += 1
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append("".join(ch if ch == "\n" else " " for ch in text[i:end]))
            i = end
        elif c in "\"'":
            # A digit separator (1'000) is no character literal.
            if c == "'" and i > 0 and text[i - 1].isalnum() and i + 1 < n and text[i + 1].isalnum():
                out.append(" ")
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(c + " " * (min(j, n) - i - 1) + (c if j < n else ""))
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


@dataclass
class Function:
    path: str
    name: str
    first_line: int
    last_line: int

    @property
    def lines(self) -> int:
        return self.last_line - self.first_line + 1


_CONTAINER = re.compile(r"^(?:template\s*<.*>\s*)?(?:namespace|class|struct|union|extern)\b(?!.*\()")
_ENUM = re.compile(r"^(?:template\s*<.*>\s*)?enum\b")
_TEMPLATE_PREFIX = re.compile(r"^template\s*<")


def _outside_brackets(header: str) -> str:
    """The header with everything inside (), <> and [] removed."""
    depth, out = 0, []
    for ch in header:
        if ch in "([":
            depth += 1
        elif ch in ")]":
            depth = max(depth - 1, 0)
        elif depth == 0:
            out.append(ch)
    return "".join(out)


def _function_name(header: str) -> str | None:
    """The name of the function a body header declares, or None when it declares none."""
    if ")" not in header:
        return None
    text = header
    if _TEMPLATE_PREFIX.match(text):  # drop the template parameter list
        depth = 0
        for k, ch in enumerate(text):
            if ch == "<":
                depth += 1
            elif ch == ">":
                depth -= 1
                if depth == 0:
                    text = text[k + 1 :]
                    break
    if re.search(r"(?<![=!<>])=(?!=)", _outside_brackets(text).replace("operator=", "operator")):
        return None  # an initialiser (a lambda or a braced value)
    m = re.match(r"^(.*?(?:operator\s*\(\s*\)|operator\s*[^\s(]+|[~\w:]+))\s*\(", text)
    if not m:
        return None
    name = re.search(r"((?:[\w~]+::)*(?:operator\s*\(\s*\)|operator\s*[^\s(]+|~?\w+))$", m.group(1))
    return name.group(1).replace(" ", "") if name else None


def functions_in(path: Path, root: Path = ROOT) -> list[Function]:
    code = blank_non_code(path.read_text(encoding="utf-8"))
    rel = path.relative_to(root).as_posix()
    found: list[Function] = []
    # Each open brace: (kind, name, first line); kind "scope" (namespace, class: functions inside
    # are counted), "function" or "other" (an initialiser, an enum, a block inside a function).
    stack: list[tuple[str, str, int]] = []
    header_start = 0
    line = 1
    for i, ch in enumerate(code):
        if ch == "\n":
            line += 1
        if ch not in "{};":
            continue
        in_scope = all(kind == "scope" for kind, _, _ in stack)
        if ch == "{":
            if not in_scope:
                stack.append(("other", "", line))
            else:
                raw = code[header_start:i]
                header = " ".join(raw.split())
                first = line - code[header_start + len(raw) - len(raw.lstrip()) : i].count("\n")
                if _ENUM.match(header):
                    stack.append(("other", "", line))
                elif _CONTAINER.match(header):
                    # namespace: no name (not part of function names); class, struct: its name.
                    words = re.findall(r"[\w:]+", re.sub(r"<.*>", "", header.split(":")[0]))
                    kinds = [k for k, w in enumerate(words) if w in ("class", "struct", "union")]
                    name = words[kinds[0] + 1] if kinds and kinds[0] + 1 < len(words) else ""
                    stack.append(("scope", name, line))
                else:
                    name = _function_name(header)
                    if name:
                        owner = "::".join(n for kind, n, _ in stack if kind == "scope" and n)
                        stack.append(("function", f"{owner}::{name}" if owner else name, first))
                    else:
                        stack.append(("other", "", line))
            header_start = i + 1
        elif ch == "}":
            if stack:
                kind, name, first = stack.pop()
                if kind == "function":
                    found.append(Function(rel, name, first, line))
            header_start = i + 1
        elif in_scope:  # ';' ends a declaration at file, namespace or class scope
            header_start = i + 1
    return found


def longest_functions(count: int, src: Path = SRC) -> list[Function]:
    everything = [f for p in source_files(src) for f in functions_in(p)]
    everything.sort(key=lambda f: (-f.lines, f.path, f.first_line))
    return everything[:count]


# ---------------------------------------------------------------------------------------------
# The include graph
# ---------------------------------------------------------------------------------------------

_INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


def include_edges(src: Path = SRC) -> list[tuple[str, str]]:
    """(includer, included) for every #include "..." of a file under src/ that names another file
    under src/, both as paths relative to src/. A name is looked up beside the includer, then from
    src/, then (include directories of their own) as the one file under src/ that ends in it;
    generated tables outside src/ are left out."""
    files = source_files(src)
    edges = []
    for path in files:
        for target in _INCLUDE.findall(path.read_text(encoding="utf-8")):
            found = next((c for c in (path.parent / target, src / target) if c.is_file()), None)
            if found is None:
                matches = [f for f in files if f.as_posix().endswith("/" + target)]
                found = matches[0] if len(matches) == 1 else None
            if found is not None:
                edges.append((path.relative_to(src).as_posix(), found.resolve().relative_to(src.resolve()).as_posix()))
    return edges


def module_of(file: str) -> str:
    """A header and its source file are one module: src/a/b.hpp and src/a/b.cpp are "a/b"."""
    return file.rsplit(".", 1)[0]


def find_cycles(edges: list[tuple[str, str]]) -> list[list[str]]:
    """The cycles of the graph of modules (a module's header and source together), each as the
    list of modules along it; a module's own header included by its source is no cycle."""
    graph: dict[str, set[str]] = {}
    for a, b in edges:
        ma, mb = module_of(a), module_of(b)
        if ma != mb:
            graph.setdefault(ma, set()).add(mb)
            graph.setdefault(mb, set())
    # Tarjan's strongly connected components: every component of two or more modules holds a cycle.
    index: dict[str, int] = {}
    low: dict[str, int] = {}
    on_stack: set[str] = set()
    stack: list[str] = []
    components: list[list[str]] = []
    counter = 0

    def visit(v: str) -> None:
        nonlocal counter
        index[v] = low[v] = counter
        counter += 1
        stack.append(v)
        on_stack.add(v)
        for w in sorted(graph[v]):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                component.append(w)
                if w == v:
                    break
            if len(component) > 1:
                components.append(sorted(component))

    sys.setrecursionlimit(max(1000, 10 * len(graph)))
    for v in sorted(graph):
        if v not in index:
            visit(v)
    return components


def core_includes_of_frame(edges: list[tuple[str, str]]) -> list[tuple[str, str]]:
    """Edges from the core (outside src/python/) into the frame."""
    return [(a, b) for a, b in edges if not a.startswith(FRAME + "/") and b.startswith(FRAME + "/")]


def main(argv: list[str]) -> int:
    command = argv[1] if len(argv) > 1 else "functions"
    if command == "functions":
        count = int(argv[2]) if len(argv) > 2 else 10
        print(f"{'lines':>5}  function  (file:first line)")
        for f in longest_functions(count):
            print(f"{f.lines:5d}  {f.name}  ({f.path}:{f.first_line})")
        return 0
    if command == "includes":
        edges = include_edges()
        for a, b in edges:
            print(f"{a} -> {b}")
        cycles = find_cycles(edges)
        upward = core_includes_of_frame(edges)
        print(f"{len(edges)} include edges between {len({x for e in edges for x in e})} files of src/")
        for component in cycles:
            print("cycle among modules: " + ", ".join(component))
        for a, b in upward:
            print(f"core file includes the frame: {a} -> {b}")
        if not cycles and not upward:
            print("no cycle among modules; no core file includes the frame")
        return 1 if cycles or upward else 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
