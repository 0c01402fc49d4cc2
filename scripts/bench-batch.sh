#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# How much faster sorvek-fit fits many stocks with N jobs than with one:
# STOCKS generated stocks (default 10 000; bench/stocks.hpp, fixed seed) in
# one CSV file,
#
#   sorvek-fit stocks.csv --group stock_id --format csv --method M --jobs N >out.csv
#
# for each method M of METHODS (default "optimum exact"), timed end to end
# (wall clock, from starting the process to its exit, the results written to
# a file through standard output; -o would add the sync of that file to disk,
# a cost of the disk rather than of the fitting) for one job and for each N,
# in ROUNDS rounds (default 5). Within a round every jobs count runs once,
# the order reversed from one round to the next, so a busy spell of a shared
# machine does not fall on one count only; the speed-up is the median over
# the rounds of (one job's time / N jobs' time) in the same round. Every
# output must equal the one job's, byte for byte. The processor time of
# each run (user + system, from GNU time, which the wall clock includes) is
# taken as well: on a machine shared with other work, N jobs cannot be faster than
# the free cores allow, and processor time / wall time shows how many
# cores the run had. Then the in-process benchmark (bench/batch_bench.cpp,
# 1000 stocks, the default method) separates the fitting from the serial
# reading and report.
#
#   bash scripts/bench-batch.sh            N = 2, 4 and all logical CPUs
#   BATCH_JOBS="2 3 4" ROUNDS=15 STOCKS=1000 METHODS=optimum bash scripts/bench-batch.sh
#   SORVEK_FIT=/other/build/sorvek-fit bash scripts/bench-batch.sh
#                                          times another build of the tool
#   INPROCESS=0 bash scripts/bench-batch.sh  without the in-process part
#   INTERVALS=profile bash scripts/bench-batch.sh
#                                          the optimum with its profile
#                                          intervals (the tool's default);
#                                          by default --intervals none, the
#                                          fits alone, as the tables of
#                                          BENCHMARKS.md were measured
#
# Builds the "bench" preset (Release) first. Prints the tables of
# BENCHMARKS.md and the machine with its load.
set -euo pipefail
export LC_ALL=C  # EPOCHREALTIME with a decimal point
cd "$(dirname "$0")/.."

cpus=$(nproc)
rounds=${ROUNDS:-5}
stocks=${STOCKS:-10000}
read -r -a methods <<<"${METHODS:-optimum exact}"
intervals=${INTERVALS:-none}
[[ $intervals == none || $intervals == profile ]] ||
  { echo "bench-batch: INTERVALS: '$intervals' is not none or profile" >&2; exit 2; }
read -r -a given <<<"${BATCH_JOBS:-2 4 $cpus}"
counts=()  # the N compared with one job, without repeats
for n in "${given[@]}"; do
  [[ $n =~ ^[1-9][0-9]*$ ]] || { echo "bench-batch: BATCH_JOBS: '$n' is not a jobs count" >&2; exit 2; }
  if [[ $n != 1 && " ${counts[*]} " != *" $n "* ]]; then counts+=("$n"); fi
done
((${#counts[@]})) || { echo "bench-batch: BATCH_JOBS: no count above 1" >&2; exit 2; }
[[ $rounds =~ ^[1-9][0-9]*$ ]] || { echo "bench-batch: ROUNDS: '$rounds' is not a count" >&2; exit 2; }
[[ $stocks =~ ^[1-9][0-9]*$ ]] || { echo "bench-batch: STOCKS: '$stocks' is not a count" >&2; exit 2; }
for m in "${methods[@]}"; do
  [[ $m == optimum || $m == exact ]] || { echo "bench-batch: METHODS: '$m' is not optimum or exact" >&2; exit 2; }
done

bash scripts/setup.sh
cmake --preset bench >/dev/null
cmake --build --preset bench -j "${JOBS:-$cpus}" >/dev/null
tool=${SORVEK_FIT:-build/bench/tools/sorvek-fit/sorvek-fit}
bench=build/bench/bench

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$bench/sorvek_gen_stocks" "$stocks" >"$tmp/stocks.csv"

# One run of the tool with $1 jobs, method $method: prints "wall_us cpu_ms",
# the processor time (user + system) from GNU time. The output must be the
# reference.
run() {
  local t0 t1
  t0=${EPOCHREALTIME/./}
  /usr/bin/time -f "%U %S" -o "$tmp/cpu" \
    "$tool" "$tmp/stocks.csv" --group stock_id --format csv --method "$method" --jobs "$1" \
    "${extra[@]}" >"$tmp/out.csv" 2>/dev/null || true
  t1=${EPOCHREALTIME/./}
  cmp -s "$tmp/out.csv" "$tmp/reference.csv" ||
    { echo "bench-batch: the output with --jobs $1 differs from one job's" >&2; exit 1; }
  echo "$((t1 - t0)) $(awk '{ printf "%d", ($1 + $2) * 1000 }' "$tmp/cpu")"
}

for method in "${methods[@]}"; do
  extra=()  # --intervals is the optimum's option only
  [[ $method == optimum ]] && extra=(--intervals "$intervals")
  "$tool" "$tmp/stocks.csv" --group stock_id --format csv --method "$method" --jobs 1 \
    "${extra[@]}" >"$tmp/reference.csv" 2>/dev/null || true
  run "$cpus" >/dev/null  # warm: the file and the libraries in the page cache
  load_before=$(cut -d' ' -f1-3 /proc/loadavg)

  order=(1 "${counts[@]}")
  : >"$tmp/times"  # lines "round jobs microseconds cpu_ms"
  for ((r = 1; r <= rounds; r++)); do
    if ((r % 2 == 0)); then
      seq=()
      for ((i = ${#order[@]} - 1; i >= 0; i--)); do seq+=("${order[i]}"); done
    else
      seq=("${order[@]}")
    fi
    for j in "${seq[@]}"; do
      read -r us ms < <(run "$j")
      echo "$r $j $us $ms" >>"$tmp/times"
    done
  done
  load_after=$(cut -d' ' -f1-3 /proc/loadavg)

  echo "$tool on $stocks generated stocks, both curves, --method $method, --format csv," \
    "wall clock per run, $rounds rounds (load average before: $load_before; after: $load_after):"
  echo
  echo "| jobs N | time, median (ms) | processor time, median (ms) | cores used | speed-up, median | **speed-up / N** | target 0.8 |"
  echo "|--:|--:|--:|--:|--:|--:|:--|"
  awk -v counts="${counts[*]}" '
    function median(a, n,   i, j, t) {
      for (i = 2; i <= n; i++)
        for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
      return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    { t[$1, $2] = $3; c[$1, $2] = $4; if ($1 > rounds) rounds = $1 }
    END {
      for (r = 1; r <= rounds; r++) { one[r] = t[r, 1]; cone[r] = c[r, 1]; use[r] = c[r, 1] * 1000 / t[r, 1] }
      printf "| 1 | %.1f | %.0f | %.2f | 1.00 | 1.000 | |\n", median(one, rounds) / 1000, median(cone, rounds), median(use, rounds)
      m = split(counts, k, " ")
      for (q = 1; q <= m; q++) {
        n = k[q]
        for (r = 1; r <= rounds; r++) {
          tn[r] = t[r, n]; cn[r] = c[r, n]; ratio[r] = t[r, 1] / t[r, n]; use[r] = c[r, n] * 1000 / t[r, n]
        }
        s = median(ratio, rounds)
        printf "| %d | %.1f | %.0f | %.2f | %.2f | **%.3f** | %s |\n", n, median(tn, rounds) / 1000,
               median(cn, rounds), median(use, rounds), s, s / n, (s / n >= 0.8 ? "met" : "not met")
      }
    }' "$tmp/times"
  echo
done

[[ ${INPROCESS:-1} == 0 ]] && { echo "Machine: $(lscpu | sed -n 's/^Model name: *//p' | head -n 1), $cpus logical CPUs; $(c++ --version | head -n 1)"; exit 0; }
echo
"$bench/sorvek_batch_bench" --jobs="$(tr ' ' ',' <<<"${counts[*]}")" \
  --benchmark_enable_random_interleaving=true \
  --benchmark_repetitions="$rounds" --benchmark_report_aggregates_only=true

echo
echo "Machine: $(lscpu | sed -n 's/^Model name: *//p' | head -n 1)," \
  "$cpus logical CPUs; $(c++ --version | head -n 1)"
echo "Load average (1, 5, 15 min) at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
