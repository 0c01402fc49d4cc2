#!/usr/bin/env bash
# Builds everything and runs every test, from a fresh clone: the native
# library and its tests, and SORVEK.dll (the win32 preset), whose tests run
# under Wine as part of the native test run.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
bash scripts/setup-windows.sh
cmake --preset win32
cmake --build --preset win32 -j "$(nproc)"
cmake --preset native -DSORVEK_WINDOWS_TESTS=ON
cmake --build --preset native -j "$(nproc)"
ctest --preset native -j "$(nproc)"
echo "SORVEK.dll under Wine against the native library:"
tail -n 1 build/native/tests/windows/cases-compare.txt
