#!/usr/bin/env bash
# Builds the library and fits both curves to the bundled Skeena River sockeye
# data, leaving out 1951, the year of the rock slide.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset native >/dev/null
cmake --build --preset native -j "$(nproc)" --target fit_csv >/dev/null
./build/native/examples/fit_csv examples/data/skeena.csv 1951
