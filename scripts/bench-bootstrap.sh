#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Speed of the bootstrap (sorvek/uncertainty.hpp):
#
# 1. One stock of 30 years, Beverton-Holt and Ricker with lognormal error,
#    one core: sorvek's bootstrap with 1000 residual replicates
#    (bench/bootstrap_bench.cpp) against nlsBoot's algorithm with 999 in R
#    (bench/boot_nls.R, Debian's r-base-core), on the same data; the time
#    per replicate of each and their ratio (target: at least 100).
# 2. A whole database: 250 generated stocks x 6 curves x 1000 replicates on
#    all cores (bootstrap_batch); the time, replicate fits per second and
#    the load average of the shared machine.
#
#   bash scripts/bench-bootstrap.sh
#   ROUNDS=3 STOCKS=50 REPLICATES=200 bash scripts/bench-bootstrap.sh
#   PART=one bash scripts/bench-bootstrap.sh      (only 1; PART=database only 2)
#
# Builds the "bench" preset (Release) first. Never run by the test suite.
set -euo pipefail
cd "$(dirname "$0")/.."

cpus=$(nproc)
rounds=${ROUNDS:-5}
stocks=${STOCKS:-250}
replicates=${REPLICATES:-1000}
part=${PART:-all}
for v in "$rounds" "$stocks" "$replicates"; do
  [[ $v =~ ^[1-9][0-9]*$ ]] || { echo "bench-bootstrap: '$v' is not a count" >&2; exit 2; }
done

bash scripts/setup.sh
bash scripts/setup-r.sh
cmake --preset bench >/dev/null
cmake --build --preset bench -j "${JOBS:-$cpus}" --target sorvek_bootstrap_bench >/dev/null
bench=build/bench/bench/sorvek_bootstrap_bench
export OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1 MKL_NUM_THREADS=1

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

if [[ $part == all || $part == one ]]; then
  echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
  "$bench" one "$tmp/stock.csv" "$rounds" >"$tmp/sorvek.txt" 2>"$tmp/sorvek.err"
  Rscript bench/boot_nls.R "$tmp/stock.csv" 999 "$rounds" >"$tmp/r.txt" 2>"$tmp/r.err"
  echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo
  echo "| curve | sorvek replicates | sorvek s | sorvek µs/replicate | not attained | R (nlsBoot's algorithm) replicates | R s | R µs/replicate | failed | R algorithm | **R ÷ sorvek per replicate** |"
  echo "|---|--:|--:|--:|--:|--:|--:|--:|--:|---|--:|"
  join -t, <(cut -d, -f2- "$tmp/sorvek.txt" | sort) <(cut -d, -f2- "$tmp/r.txt" | sort) |
    awk -F, '{ printf "| %s | %d | %.4f | %.2f | %d | %d | %.3f | %.1f | %d | %s | **%.0f** |\n",
                      $1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $8 / $4 }'
  echo
  echo "sorvek's intervals:"
  cat "$tmp/sorvek.err"
  echo "R's percentile intervals:"
  grep -v Warning "$tmp/r.err" | grep '^ ' || true
  echo
fi

if [[ $part == all || $part == database ]]; then
  "$bench" database "$stocks" "$replicates" 0
fi
echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $cpus logical CPUs"
