// SPDX-License-Identifier: MIT
// Fuzz target for the second engine (srk::fit_optimum). The input bytes
// choose the curve (every one of srk::all_curves()), the error model,
// independent or AR(1) errors, a held parameter, the settings and 1 to
// 10 000 rows of any doubles: each value is one byte naming one of 128
// values (NaN, +-inf, 0, -0, negatives, subnormals, the largest double, a
// ladder of powers of ten, the previous value again) or a marker followed by
// the raw bits of a double. Rows beyond the input's bytes come from a small
// generator seeded by the input (positive values), so that long inputs cost
// few bytes.
//
// Checked for every input: the call either throws optimum_error or returns a
// result whose sizes, status and estimates keep the header's promises,
// within a bounded number of evaluations of the objective; and the same
// fit again, by an optimum_fitter that keeps its buffers between two calls,
// gives the same bits (up to 100 rows); and, when the input asks, the
// fit's bootstrap, profile intervals and band refuse or keep their
// promises (up to 40 rows, the curves searched in one level).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "sorvek/optimum.hpp"
#include "sorvek/uncertainty.hpp"

namespace {

// Evaluations a search level may take: a grid of at most 200 nodes and at
// most 12 brackets refined with at most 62 evaluations each, and a polish;
// a level with others inside it refines with at most 18, so that each of
// its evaluations is a search of the level inside.
constexpr long kInnerEvaluations = 1200;
constexpr long kOuterEvaluations = 520;
constexpr std::size_t kMaxRows = 10000;

struct reader {
  const std::uint8_t* p;
  std::size_t n;
  std::uint64_t state;  // the generator for bytes past the input's end

  std::uint8_t byte() {
    if (n > 0) {
      --n;
      return *p++;
    }
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<std::uint8_t>(state >> 24);
  }
  double raw() {
    std::uint64_t bits = 0;
    for (int k = 0; k < 8; ++k) bits = (bits << 8) | byte();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }
};

double palette(std::uint8_t k, double previous) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  switch (k) {
    case 0: return std::numeric_limits<double>::quiet_NaN();
    case 1: return inf;
    case 2: return -inf;
    case 3: return 0.0;
    case 4: return -0.0;
    case 5: return -1.0;
    case 6: return std::numeric_limits<double>::denorm_min();
    case 7: return std::numeric_limits<double>::min() / 4.0;  // subnormal
    case 8: return std::numeric_limits<double>::min();
    case 9: return std::numeric_limits<double>::max();
    case 10: return -std::numeric_limits<double>::max();
    case 11: case 12: case 13: case 14: return previous;
    default: break;
  }
  // 1e-300 to 1e300 in 113 steps, and the values 1 to 9 in between.
  const int step = k - 15;
  return step % 7 == 0 ? 1.0 + step / 14 : std::pow(10.0, -300.0 + 600.0 * step / 112.0);
}

double value(reader& in, double previous) {
  if (in.n == 0) {
    // Past the input: positive values over six orders of magnitude, so that
    // long inputs are mostly fitted rather than refused at their first NaN.
    const std::uint8_t k = in.byte();
    return std::ldexp(1.0 + in.byte() / 256.0, k % 20);
  }
  const std::uint8_t k = in.byte();
  return k & 0x80 ? in.raw() : palette(k, previous);
}

bool same_bits(double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; }

// The intervals of a fit that attained its optimum (sorvek/uncertainty.hpp):
// a small bootstrap (each resampling method), the profile intervals of the
// parameters and of Umsy, and the band of the curve. Each either refuses
// with optimum_error or keeps the header's promises.
void check_intervals(const srk::optimum_result& fit, const srk::sr_observations& obs,
                     std::uint8_t pick) {
  srk::bootstrap_settings b;
  b.replicates = 4;
  b.threads = 1;
  b.keep_replicates = true;
  b.method = static_cast<srk::resample>((pick >> 4) % 3);
  b.seed = pick;
  try {
    const srk::bootstrap_result boot = srk::bootstrap(fit, obs, b);
    const srk::bootstrap_counts& c = boot.counts;
    if (c.converged + c.at_bound + c.not_identifiable + c.failed + c.refused != 4) std::abort();
    if (boot.replicate_statuses.size() != 4 ||
        boot.replicate_values.size() != 4 * boot.quantities.size())
      std::abort();
    for (const srk::bootstrap_summary& q : boot.quantities) {
      if (q.used + q.undefined > c.converged + c.at_bound) std::abort();
      if (q.percentile.lower > q.percentile.upper) std::abort();
    }
    const double at[] = {0.5, 1.0, 1e3};
    const srk::fitted_band band = srk::curve_band(fit, at, 0.9, &boot);
    if (band.lower.size() != 3 || band.upper.size() != 3) std::abort();
  } catch (const srk::optimum_error&) {
  }
  try {
    std::vector<std::string> names;
    for (const srk::parameter_estimate& q : fit.parameters)
      if (!q.fixed) names.emplace_back(q.name);
    if (srk::describe(fit.curve).n_parameters == 2) names.emplace_back("umsy");
    for (const srk::profile_interval& q : srk::profile_intervals(fit, obs, 0.95, names)) {
      const srk::confidence_interval& i = q.interval;
      if (std::isnan(q.estimate)) continue;
      if (i.lower > q.estimate || i.upper < q.estimate) std::abort();
    }
    const double at[] = {0.5, 1.0, 1e3};
    srk::curve_band(fit, at, 0.9);
  } catch (const srk::optimum_error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint64_t seed = 0x9E3779B97F4A7C15ull;
  for (std::size_t i = 0; i < size; ++i) seed = (seed ^ data[i]) * 0x100000001B3ull;
  reader in{data, size, seed | 1};

  // how: bit 0 the intervals too, 1 normal error, 2 bias correction, 3 spr0,
  // 4 flags, 5 years, 6 AR(1), 7 a held parameter; pick: the curve, which
  // parameter is held, and the bootstrap's resampling method.
  const std::uint8_t how = in.byte();
  const std::uint8_t pick = in.byte();
  const srk::cspan<srk::curve> curves = srk::all_curves();
  const srk::curve c = curves[pick % curves.size()];
  const srk::curve_info& info = srk::describe(c);
  srk::optimum_settings set;
  set.error = (how & 2) ? srk::error_model::normal : srk::error_model::lognormal;
  set.bias_correct = (how & 4) != 0;
  if (how & 8) set.spr0 = value(in, 1.0);
  const bool flags = (how & 16) != 0, years = (how & 32) != 0;
  set.ar1 = (how & 64) != 0;
  if (how & 128) {
    const std::size_t which = (pick / curves.size()) % 4;
    const double v = value(in, 1.0);
    if (which == 0) {
      set.fixed.push_back({"rho", v});
    } else if (which == 1) {
      set.breakpoint = v;
    } else {
      set.fixed.push_back({info.parameter_names[which == 2 ? info.n_parameters - 1 : 0], v});
    }
  }
  // Mostly up to 100 rows; a count byte of 255 asks for one of a few larger
  // counts, up to 10 000 (a few only: each count reaches new loop counts,
  // which the fuzzer would otherwise keep collecting, at great cost in
  // time under the sanitizers), but not for the curves searched in two
  // nested levels nor under AR(1), whose every evaluation of rho's level is
  // a search: their larger counts take seconds under the sanitizers.
  std::size_t rows = in.byte();
  if (rows == 255) {
    const std::size_t large[] = {128, 1000, 4096, kMaxRows};
    rows = large[in.byte() % 4];
  } else {
    rows = 1 + rows % 100;
  }
  const bool nested = info.n_parameters == 3 &&
                      !(c == srk::curve::saila_lorda && set.error == srk::error_model::lognormal);
  if (nested || set.ar1) rows = std::min<std::size_t>(rows, 100);
  // Three nested levels (b, c and rho) take seconds per input under the
  // sanitizers: under AR(1) these curves have c held (if nothing else is),
  // which leaves two levels of the same search code.
  if (nested && set.ar1 && set.fixed.empty() && std::isnan(set.breakpoint)) {
    set.fixed.push_back({"c", 0.25 + in.byte() / 32.0});
    rows = std::min<std::size_t>(rows, 30);
  }

  std::vector<double> stock(rows), recruits(rows);
  std::vector<std::int32_t> use(flags ? rows : 0), year(years ? rows : 0);
  double previous = 1.0;
  std::int32_t next_year = 1900;
  for (std::size_t i = 0; i < rows; ++i) {
    stock[i] = previous = value(in, previous);
    recruits[i] = previous = value(in, previous);
    if (flags) {
      const std::uint8_t f = in.byte();
      use[i] = f < 200 ? 1 : f % 3;
    }
    if (years) {
      // Mostly increasing, with a gap of three years now and then; rarely
      // anywhere (a repeat among them).
      const std::uint8_t y = in.byte();
      if (y < 240) {
        year[i] = next_year;
        next_year += y % 8 == 7 ? 3 : 1;
      } else {
        std::uint32_t bits = 0;
        for (int k = 0; k < 4; ++k) bits = (bits << 8) | in.byte();
        std::int32_t any;
        std::memcpy(&any, &bits, sizeof any);
        year[i] = any;
      }
    }
  }
  const srk::sr_observations obs{stock, recruits, use, year};

  srk::optimum_result first;
  try {
    first = srk::fit_optimum(c, obs, set);
  } catch (const srk::optimum_error&) {
    return 0;
  }
  const std::size_t n = first.n;
  const std::size_t p = info.n_parameters + (set.ar1 ? 1 : 0);
  if (n < 2 || n > rows || first.used.size() != n || first.fitted.size() != n ||
      first.residuals.size() != n || first.innovations.size() != (set.ar1 ? n : 0))
    std::abort();
  if (first.parameters.size() != p || first.covariance.size() != p * p ||
      first.correlation.size() != p * p || first.ar1 != set.ar1 || first.curve != c)
    std::abort();
  int free = 0;
  for (const srk::parameter_estimate& q : first.parameters) free += q.fixed ? 0 : 1;
  if (first.k != free + 1) std::abort();
  long levels = 0;
  for (std::size_t j = 1; j < info.n_parameters; ++j)
    levels += first.parameters[j].fixed ? 0 : 1;
  if (set.ar1 && !first.parameters.back().fixed) ++levels;
  long bound = kInnerEvaluations;
  for (long l = 1; l < levels; ++l) bound *= kOuterEvaluations;
  if (first.evaluations < 0 || first.evaluations > bound) std::abort();
  for (std::size_t k = 0; k < n; ++k)
    if (first.used[k] >= rows || (k > 0 && first.used[k] <= first.used[k - 1])) std::abort();

  bool any_bound = false;
  for (const srk::parameter_estimate& q : first.parameters) any_bound = any_bound || q.at_bound;
  switch (first.status) {
    case srk::optimum_status::converged:
    case srk::optimum_status::at_bound: {
      // An optimum that was located lies in the admissible region.
      const double a = first.parameters[0].estimate;
      if (!(a > 0.0 && std::isfinite(a)) || !(first.rss >= 0.0)) std::abort();
      for (std::size_t j = 1; j < p; ++j) {
        const srk::parameter_estimate& q = first.parameters[j];
        const std::string name = q.name;
        if (!std::isfinite(q.estimate)) std::abort();
        if ((name == "b" && c != srk::curve::cushing) || name == "c" || name == "s_star")
          if (q.estimate < 0.0) std::abort();
        if (name == "rho" && !(q.estimate > -1.0 && q.estimate < 1.0)) std::abort();
      }
      if ((first.status == srk::optimum_status::at_bound) != any_bound) std::abort();
      break;
    }
    case srk::optimum_status::not_identifiable:
    case srk::optimum_status::failed:
      if (!std::isnan(first.parameters[0].se) || !std::isnan(first.refpoints.smsy))
        std::abort();
      break;
    default:
      std::abort();
  }

  if ((how & 1) && !nested && rows <= 40 &&
      (first.status == srk::optimum_status::converged ||
       first.status == srk::optimum_status::at_bound))
    check_intervals(first, obs, pick);

  // The same fit again on a fitter's buffers, once to size them and once
  // on them: the same bits (not for the longest inputs, whose fits under
  // the sanitizers would take most of a bounded run's time).
  if (rows > 100 || nested) return 0;
  srk::optimum_fitter fitter(c, set);
  fitter.fit(obs);
  const srk::optimum_result& second = fitter.fit(obs);
  if (second.status != first.status || second.evaluations != first.evaluations ||
      !same_bits(second.loglik, first.loglik))
    std::abort();
  for (std::size_t j = 0; j < p; ++j)
    if (!same_bits(second.parameters[j].estimate, first.parameters[j].estimate)) std::abort();
  return 0;
}
