"""The shape of the C++ sources: the include graph of src/ has no cycle between modules (a
header and its source file), the core never includes the Python frame (src/python/), and no
function of the core grows past 100 lines. .ci/source_structure.py prints the graph and the
longest functions."""
import importlib.util
import pathlib
import sys

import pytest

REPO = pathlib.Path(__file__).resolve().parents[1]
TOOL = REPO / ".ci" / "source_structure.py"
if not TOOL.is_file() or not (REPO / "src").is_dir():
    pytest.skip("the sources are not beside the tests (an installed copy of the tests)", allow_module_level=True)

spec = importlib.util.spec_from_file_location("source_structure", TOOL)
structure = importlib.util.module_from_spec(spec)
sys.modules[spec.name] = structure  # dataclasses look their module up there
spec.loader.exec_module(structure)

MAX_CORE_FUNCTION_LINES = 100


def test_the_scan_finds_cycles_and_frame_includes(tmp_path):
    # A fixture tree with one of each fault: a <-> b through a's source, and c including the frame.
    (tmp_path / "python").mkdir()
    files = {
        "a.hpp": '#include "c.hpp"\n', "a.cpp": '#include "a.hpp"\n#include "b.hpp"\n',
        "b.hpp": '#include "a.hpp"\n', "c.hpp": "", "c.cpp": '#include "python/frame.hpp"\n',
        "python/frame.hpp": "", "python/frame.cpp": '#include "frame.hpp"\n',
    }
    for name, text in files.items():
        (tmp_path / name).write_text(text)
    edges = structure.include_edges(tmp_path)
    assert ("python/frame.cpp", "python/frame.hpp") in edges  # found beside the includer
    assert structure.find_cycles(edges) == [["a", "b"]]
    assert structure.core_includes_of_frame(edges) == [("c.cpp", "python/frame.hpp")]


def test_no_include_cycle_between_modules():
    assert structure.find_cycles(structure.include_edges()) == []


def test_the_core_never_includes_the_frame():
    assert structure.core_includes_of_frame(structure.include_edges()) == []


def test_the_length_scan_counts_a_function_from_its_declaration_to_its_closing_brace(tmp_path):
    source = tmp_path / "f.cpp"
    source.write_text(
        "namespace n {\n"
        "// a comment with a brace {\n"
        "struct S {\n"
        "    int get() const { return 1; }\n"
        "};\n"
        "int table[] = {1, 2};\n"
        "Result<int> f(int a,\n"
        "              int b) {\n"
        '    const char* s = "}";\n'
        "    auto g = [](int x) { return x; };\n"
        "    return g(a + b);\n"
        "}\n"
        "}  // namespace n\n")
    found = {f.name: f.lines for f in structure.functions_in(source, tmp_path)}
    assert found == {"S::get": 1, "f": 6}


def test_no_function_of_the_core_is_longer_than_the_limit():
    core = [f for p in structure.source_files() if "python" not in p.relative_to(structure.SRC).parts[:1]
            for f in structure.functions_in(p)]
    assert core, "no function found: the scan is broken"
    long = [f"{f.name} ({f.path}:{f.first_line}): {f.lines} lines" for f in core if f.lines > MAX_CORE_FUNCTION_LINES]
    assert long == []
