#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages that the R package (r/) needs to be built,
# checked and tested: R itself, Rcpp, the Boost and Eigen headers the
# library's sources include, roxygen2 for the documentation, and the
# packages the tests use (testthat, future, future.apply); boot, whose BCa
# interval gives the reference values of the library's bootstrap tests
# (recorded in tests/optimum/test_bootstrap.cpp with the command). Idempotent.
set -euo pipefail

packages=(r-base-core r-base-dev r-cran-rcpp libboost-dev libeigen3-dev
          r-cran-roxygen2 r-cran-testthat r-cran-future r-cran-future.apply
          r-cran-boot)

source "$(dirname "$0")/apt-install.sh"
install_missing setup-r "${packages[@]}"
