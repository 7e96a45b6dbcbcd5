#!/usr/bin/env bash
# Builds and installs the module, then runs every test: the C++ unit tests of the core
# (GoogleTest through ctest) and the Python test suite (pytest).
set -euo pipefail
cd "$(dirname "$0")"

python3 -m pip install --quiet ".[test]"

cmake -S . -B build/cpp-tests -DCORVANE_BUILD_CPP_TESTS=ON -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build build/cpp-tests --target corvane_cpp_tests -j2
ctest --test-dir build/cpp-tests --output-on-failure

python3 -m pytest -q tests
