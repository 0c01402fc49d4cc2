#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# How long a single small fit takes, from starting sorvek-fit to its exit:
#
#   sorvek-fit ../shared/data/skeena.csv --format csv --intervals none >/dev/null
#
# (28 observations, both curves at the optimum, no plot, no intervals: the
# start and the fits), run RUNS times (default 300) after a few warm-up
# runs; prints the median, the 10 % and 90 % quantiles and the libraries
# the tool loads. The same with the profile intervals (the default) and
# with --plot FILE.svg for comparison. SORVEK_FIT times another build of the tool.
set -euo pipefail
export LC_ALL=C  # EPOCHREALTIME with a decimal point
cd "$(dirname "$0")/.."

runs=${RUNS:-300}
data=../shared/data/skeena.csv
[[ -f $data ]] || { echo "bench-start: $data is missing (the published data sets beside the repository)" >&2; exit 1; }
if [[ -z ${SORVEK_FIT:-} ]]; then
  bash scripts/setup.sh
  cmake --preset bench >/dev/null
  cmake --build --preset bench -j "${JOBS:-$(nproc)}" >/dev/null
fi
tool=${SORVEK_FIT:-build/bench/tools/sorvek-fit/sorvek-fit}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Microseconds of each of $runs runs of the tool with the arguments given.
times() {
  local i t0 t1
  for ((i = 0; i < 10; i++)); do "$tool" "$@" >/dev/null; done
  for ((i = 0; i < runs; i++)); do
    t0=${EPOCHREALTIME/./}
    "$tool" "$@" >/dev/null
    t1=${EPOCHREALTIME/./}
    echo $((t1 - t0))
  done
}

summary() {
  sort -n | awk '{ t[NR] = $1 } END {
    printf "median %.2f ms, 10%% %.2f ms, 90%% %.2f ms (%d runs)\n",
           t[int((NR + 1) / 2)] / 1000, t[int(NR / 10) + 1] / 1000, t[int(NR * 9 / 10)] / 1000, NR }'
}

echo "Load average (1, 5, 15 min): $(cut -d' ' -f1-3 /proc/loadavg)"
echo "sorvek-fit $data --format csv --intervals none:"
times "$data" --format csv --intervals none | summary
echo "  shared libraries loaded: $(LD_DEBUG=files "$tool" "$data" --format csv --intervals none 2>&1 >/dev/null | grep -c 'file=.*needed by')"
echo "sorvek-fit $data --format csv (with the profile intervals):"
times "$data" --format csv | summary
echo "sorvek-fit $data --format csv --plot $tmp/p.svg:"
times "$data" --format csv --plot "$tmp/p.svg" | summary
echo "  shared libraries loaded: $(LD_DEBUG=files "$tool" "$data" --format csv --plot "$tmp/p.svg" 2>&1 >/dev/null | grep -c 'file=.*needed by')"
echo "Machine: $(lscpu | sed -n 's/^Model name: *//p' | head -n 1), $(nproc) logical CPUs"
