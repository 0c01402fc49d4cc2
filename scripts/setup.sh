#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent:
# packages already present are not fetched again.
set -euo pipefail

packages=(cmake g++ make pkgconf libgtest-dev libgmock-dev
          clang libclang-rt-14-dev  # clang: libFuzzer targets
          # the C++ interface and sorvek-fit
          libboost-dev libcli11-dev nlohmann-json3-dev libcsv-dev
          libcairo2-dev fonts-dejavu-core
          # benchmarks: Google Benchmark and MINPACK (cminpack)
          libbenchmark-dev libcminpack-dev)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get -o DPkg::Lock::Timeout=900 update -qq
  apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
