#!/usr/bin/env bash
# Builds and installs the module, then runs every test: the C++ unit tests of the core
# (GoogleTest through ctest) and the Python test suite (pytest).
#
# Run it inside a virtual environment (README.md). One CMake tree, build/<interpreter tag>,
# builds the module and the C++ tests together, so the engine is compiled once, and a second run
# on an unchanged tree recompiles nothing. Without GoogleTest the C++ tests are skipped, saying
# so, and the Python suite runs alone; CORVANE_REQUIRE_CPP_TESTS=1 makes that an error (CI).
# PYTHON names the interpreter (default: python3).
set -euo pipefail
cd "$(dirname "$0")"
PYTHON=${PYTHON:-python3}

if "$PYTHON" - <<'EOF'
import os, sys, sysconfig
in_venv = sys.prefix != sys.base_prefix
managed = os.path.exists(os.path.join(sysconfig.get_path("stdlib"), "EXTERNALLY-MANAGED"))
sys.exit(0 if managed and not in_venv else 1)
EOF
then
    echo "run_tests.sh: $("$PYTHON" -c 'import sys; print(sys.executable)') is the system's own Python," \
         "which takes no packages from pip. Make and enter a virtual environment first:" >&2
    echo "    $PYTHON -m venv .venv && . .venv/bin/activate && ./run_tests.sh" >&2
    exit 2
fi

# The build requirements of pyproject.toml, installed here so that pip builds in this
# environment: pip's isolated build environments get a new path every time, and
# scikit-build-core starts a CMake tree afresh when its environment moves.
build_requirements=("scikit-build-core>=0.10" "cmeel-eigen>=3.4.0,<3.4.1" ninja)
command -v cmake > /dev/null || build_requirements+=("cmake>=3.20")
"$PYTHON" -m pip install --quiet "${build_requirements[@]}"

build_dir="build/$("$PYTHON" -c 'import sys; print(sys.implementation.cache_tag)')"
"$PYTHON" -m pip install --quiet --no-build-isolation \
    --config-settings=cmake.define.CORVANE_BUILD_CPP_TESTS=ON \
    --config-settings=cmake.define.CORVANE_CPP_TESTS_IF_FOUND=ON \
    ".[test]"

cpp_skipped=""
if grep -q '^CORVANE_CPP_TESTS_BUILT:INTERNAL=ON$' "$build_dir/CMakeCache.txt"; then
    ctest --test-dir "$build_dir" --output-on-failure --no-tests=error
else
    cpp_skipped="GoogleTest was not found (Debian: apt-get install libgtest-dev): the C++ unit tests were SKIPPED"
    if [ "${CORVANE_REQUIRE_CPP_TESTS:-0}" = 1 ]; then
        echo "run_tests.sh: $cpp_skipped, and CORVANE_REQUIRE_CPP_TESTS=1 requires them" >&2
        exit 1
    fi
    echo "run_tests.sh: $cpp_skipped; running the Python suite alone" >&2
fi

"$PYTHON" -m pytest -q tests

if [ -n "$cpp_skipped" ]; then
    echo "run_tests.sh: Python suite passed; $cpp_skipped" >&2
fi
