// SPDX-License-Identifier: MIT
// The second engine's fit of any curve row: fit_optimum looks up the row of
// its curve and calls fit_row, so that a test can fit a curve described by
// a row of its own in the same way. fit_buffers holds every buffer of a fit,
// so that a caller fitting many data sets (optimum_fitter) keeps them.
#ifndef SORVEK_OPTIMUM_ENGINE_HPP
#define SORVEK_OPTIMUM_ENGINE_HPP

#include <cstddef>
#include <vector>

#include "optimum/curve_row.hpp"
#include "optimum/search.hpp"
#include "sorvek/optimum.hpp"

namespace srk::optimum {

struct fit_buffers {
  std::vector<std::size_t> used;  // selected rows, input order
  // The search's rows (in year order under AR(1)): perm[k] is the index
  // into `used` of search row k.
  std::vector<std::size_t> perm;
  std::vector<double> stock, recruits;     // data units, search order
  std::vector<stock_point> x_data, x;      // data units; the search's units
  std::vector<double> y, gap;              // ln r or r; years since the last
  std::vector<double> sorted_stocks;       // the search's, informative, sorted
  std::vector<double> scratch;             // diagnostics
  std::vector<std::size_t> scratch_index;  // diagnostics
  workspace w;
  // What the last fit made of its stocks (x, x_data, sorted_stocks and
  // these), kept while the next fit's stocks are the same bits for the same
  // curve: a bootstrap's residual replicates and a profile's points refit
  // the same stocks.
  struct stock_side {
    const curve_row* row = nullptr;
    std::vector<double> stock;  // data units, search order
    int es = 0;
    double s_min = 0.0, s_max = 0.0, min_gap = 0.0, min_log_gap = 0.0;
    std::size_t distinct = 0;
  } stocks_made;
};

// What a caller that refits many data sets may leave out or let in.
struct fit_options {
  // Estimates, status, likelihood and reference points only: no standard
  // errors, correlations, weak identification or residual diagnostics
  // (NaN, false). For a bootstrap's replicates and a profile's points.
  bool lean = false;
  // Normal error: negative recruitments are fitted rather than refused, as
  // the normal error model generates them (a bootstrap's replicates).
  bool negative_recruits = false;
  // The reference points (some need root-finders); a profile's points need
  // only the likelihood.
  bool refpoints = true;
};

// Fits `row` to `data` under `settings` into `out`, on the buffers `b`.
void fit_row(const curve_row& row, const sr_observations& data,
             const optimum_settings& settings, fit_buffers& b,
             optimum_result& out, const fit_options& options = {});
optimum_result fit_row(const curve_row& row, const sr_observations& data,
                       const optimum_settings& settings);

}  // namespace srk::optimum

#endif
