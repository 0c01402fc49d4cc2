// SPDX-License-Identifier: MIT
// Intervals for a fit of the second engine (optimum.hpp): profile
// likelihood, the bootstrap (residual, parametric or case resampling, with
// percentile and BCa intervals), and the confidence band of the fitted
// curve.
//
//   srk::optimum_result f = srk::fit_optimum(srk::curve::ricker, data);
//   for (const srk::profile_interval& q : srk::profile_intervals(f, data))
//     print(q.name, q.estimate, q.interval.lower, q.interval.upper);
//
//   srk::bootstrap_settings b;  // 1000 residual replicates, seed 2024
//   srk::bootstrap_result boot = srk::bootstrap(f, data, b);
//   // boot.quantities[i]: mean, se, percentile and BCa intervals
//
// Both take the fit and the observations it was fitted to, and refit with
// the fit's own settings: its curve, error, AR(1) errors, spr0, bias
// correction and held parameters (settings_of). Only a fit whose optimum
// is attained (converged or at_bound) has intervals; the others are
// refused with optimum_error (bad_setting).
//
// Reproducible bootstrap: replicate r of group g draws its random numbers
// from a stream of its own, seeded by bootstrap_stream_seed(seed, g, r)
// (a chain of splitmix64 steps), whatever thread fits it and in whatever
// order; the random numbers are the simulator's (simulate.hpp: xoshiro256**,
// the polar method with the library's own logarithm), the same bits on
// every platform. So a seed gives the same replicate data, and on a
// platform the same results bit for bit, for any number of threads.
#ifndef SORVEK_UNCERTAINTY_HPP
#define SORVEK_UNCERTAINTY_HPP

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "sorvek/optimum.hpp"
#include "sorvek/span.hpp"

namespace srk {

// One interval of one quantity. Where the data do not bound the quantity
// on a side, that side's `bounded` flag is false and its end is the limit
// of the quantity's admissible range there (0, 1, -1, or an infinity): the
// interval runs to that limit (a tool prints it as "not bounded", JSON as
// null). NaN ends: no interval (the quantity is undefined, or too few
// replicates define it).
struct confidence_interval {
  double lower = std::numeric_limits<double>::quiet_NaN();
  double upper = std::numeric_limits<double>::quiet_NaN();
  bool lower_bounded = false;
  bool upper_bounded = false;
  const char* method = "";  // "profile", "percentile", "bca", "delta"
  double level = 0.95;
};

// The settings a fit was made with, as far as its result records them:
// error, AR(1) errors, spr0, bias correction (when it was applied) and the
// held parameters (the hockey stick's breakpoint among them, as "s_star").
// What intervals refit with.
optimum_settings settings_of(const optimum_result& fit);

// --- Profile likelihood ---------------------------------------------------

// The profile-likelihood interval of one quantity: the values v where
//   2 (loglik_max - loglik_profile(v)) <= q,
// q the chi-squared quantile with one degree of freedom at `level`
// (Boost.Math), loglik_profile(v) the largest log-likelihood with the
// quantity held at v and every other parameter (rho and sigma included)
// re-optimised (Venzon & Moolgavkar 1988, Appl. Statist. 37:87-94; Pawitan
// 2001, In All Likelihood, 2.4 and 3.4).
//
// Each end is found by stepping outward from the estimate on the
// quantity's natural scale (ln for a positive quantity, atanh for rho,
// logit for Umsy, the value itself for Cushing's b), in steps that start at
// half a standard error and grow by half each time, until the profile
// crosses the threshold, and then by a root-finder (TOMS 748) between the
// last two points. The end is the first crossing from the estimate: if
// the profile rose again on the way (the deviance fell by more than 1e-6),
// `monotone` is false for that side and the set of admitted values may have
// further pieces beyond the end. Where the steps reach the limit of the
// admissible range (a bound such as b = 0, which is evaluated, or, for an
// unbounded range, a far value at which the curve is within rounding of
// its limit) without crossing, the side is not bounded.
//
// The reference points (Smsy, Umsy, Sgen) are profiled over the curves
// that have the point at v: a stock-valued point by moving each shape of
// the curve along its change of units (move_to_refpoint) and maximising
// over the shapes, Umsy by holding what fixes it (a for Beverton-Holt,
// Ricker and the hockey stick, b for Cushing; a and c with the others
// re-optimised, maximised over c, for Shepherd and Saila-Lorda). They are
// the points of the median curve (without bias correction).
struct profile_interval {
  std::string name;  // "a", "b", "c", "s_star", "rho", "smsy", "umsy", "sgen"
  double estimate;   // at the fit (NaN: undefined there)
  confidence_interval interval;  // method "profile"
  bool lower_monotone = true;
  bool upper_monotone = true;
  // Why an end is NaN or not bounded, or what else to know; empty if
  // nothing.
  std::string message;
  int fits = 0;  // fits made for this quantity
};

// The profile intervals of every estimated parameter of `fit` (in the order
// of fit.parameters; held ones left out), then of Smsy, Umsy and Sgen (NaN
// where the point is undefined at the estimates, or a curve parameter is
// held). `data` must be the observations the fit was made from. level in
// (0, 1). Throws optimum_error (bad_setting) for a fit that is not
// converged or at_bound, a level out of range, or data that do not match.
std::vector<profile_interval> profile_intervals(const optimum_result& fit,
                                                const sr_observations& data,
                                                double level = 0.95);
// The same for the quantities named (as profile_interval::name), in the
// order above; an empty list means all. A name that the fit has no
// interval for is refused (optimum_error, bad_setting).
std::vector<profile_interval> profile_intervals(const optimum_result& fit,
                                                const sr_observations& data, double level,
                                                const std::vector<std::string>& names);

// --- Bootstrap ----------------------------------------------------------

// How a replicate data set is made from the fit, on its fitted rows:
//   residual    fitted value with a residual drawn with replacement: on the
//               error's scale R* = f(S) exp(e*) (lognormal) or f(S) + e*
//               (normal), e* from the residuals centred and scaled by
//               sqrt(n/(n - p)) (p the estimated parameters but sigma), so
//               that their variance is the unbiased sigma^2 (Davison &
//               Hinkley 1997, Bootstrap Methods and their Application,
//               6.2.3); with AR(1) errors the innovations (so centred and
//               scaled) are drawn and the residuals rebuilt through the
//               AR(1) recursion with the fitted rho, over the years'
//               gaps (ar1_residuals).
//   parametric  the same with e* ~ N(0, sigma^2), sigma the fit's unbiased
//               estimate; with AR(1) errors innovations ~ N(0, sigma^2)
//               rebuilt through the recursion (the first one stationary).
//   cases       rows drawn with replacement, stock and recruitment together
//               (Efron & Tibshirani 1993, An Introduction to the Bootstrap,
//               9.5). Refused with AR(1) errors: drawn rows lose the year
//               order the correlation lives in.
// Under normal error a replicate may hold negative recruitments, which the
// normal error model generates: they are fitted, not refused.
enum class resample : std::int32_t { residual, parametric, cases };
const char* to_string(resample m) noexcept;  // "residual", "parametric", "case"

// How one replicate's fit ended.
enum class replicate_status : std::int32_t {
  converged,
  at_bound,
  not_identifiable,
  failed,
  refused,  // the replicate data were refused by the fit (optimum_error)
};
const char* to_string(replicate_status s) noexcept;

constexpr std::uint64_t default_bootstrap_seed = 2024;

struct bootstrap_settings {
  std::size_t replicates = 1000;
  resample method = resample::residual;
  std::uint64_t seed = default_bootstrap_seed;
  // The group's index, so that groups fitted with one seed draw independent
  // streams (bootstrap_batch takes each item's instead).
  std::uint64_t group = 0;
  unsigned threads = 0;  // 0: one per logical CPU
  double level = 0.95;   // of the percentile and BCa intervals
  // Keep every replicate's status and values (bootstrap_result::replicate_*),
  // which curve_band needs.
  bool keep_replicates = false;
  // Called now and then with the replicates (and jackknife fits) done so
  // far and their total: from one thread at a time, not necessarily the
  // caller's, with counts that never decrease, and at the end with done ==
  // total. It must not throw.
  std::function<void(std::size_t done, std::size_t total)> progress;
};

// The bootstrap distribution of one quantity, over the replicates whose
// fit attained its optimum (converged or at_bound) and define the quantity.
struct bootstrap_summary {
  std::string name;  // parameter name, or "smsy", "umsy", "smax", "rmax",
                     // "seq", "sgen", "h", "r0"
  double estimate;   // the fit's
  double mean;       // of the replicates' values
  double se;         // their standard deviation (divisor count - 1)
  // Percentile and BCa intervals (Efron 1987, JASA 82:171-185; Davison &
  // Hinkley 1997, 5.3): see bootstrap_interval. NaN where fewer than 2
  // replicates define the quantity, and BCa also where the bias or the
  // acceleration is not finite (every replicate on one side of the
  // estimate, a jackknife fit that does not define the quantity).
  confidence_interval percentile;
  confidence_interval bca;
  double bias_z0;       // Phi^-1 of the proportion of values below the estimate
  double acceleration;  // from the jackknife
  std::size_t used;       // replicates that define the quantity
  std::size_t undefined;  // optimum attained but the quantity undefined (NaN)
  // A jackknife fit (one fitted row left out) that did not attain its
  // optimum or does not define the quantity: the acceleration is NaN.
  std::size_t jackknife_undefined;
  // Too few replicates for the level: an end is the smallest or largest
  // value rather than an interpolation between two (boot's warning
  // "extreme order statistics used as endpoints").
  bool extreme;
};

struct bootstrap_counts {
  std::size_t converged = 0, at_bound = 0, not_identifiable = 0, failed = 0, refused = 0;
};

struct bootstrap_result {
  srk::curve curve;
  srk::error_model error;
  bool ar1;
  resample method;
  std::uint64_t seed, group;
  std::size_t replicates;
  double level;
  // How the replicates' fits ended: only converged and at_bound ones enter
  // the summaries; the others are counted here, never dropped silently.
  bootstrap_counts counts;
  // The estimated parameters (fit.parameters' order, held ones left out),
  // then the reference points that the fit defines (finite), in the order
  // smsy, umsy, smax, rmax, seq, sgen, h, r0.
  std::vector<bootstrap_summary> quantities;
  // With keep_replicates: per replicate its status, and its values of the
  // quantities (replicates x quantities, row-major; the fit's estimates as
  // it reported them for a not_identifiable replicate, NaN for a failed
  // or refused one and for what is undefined).
  std::vector<replicate_status> replicate_statuses;
  std::vector<double> replicate_values;
  std::string message;  // what to know about the run as a whole, or empty
};

// Bootstraps `fit` (converged or at_bound) on the observations it was
// fitted to: `settings.replicates` replicate data sets, each refitted with
// the fit's settings, and the jackknife over the fitted rows for the BCa
// intervals' acceleration. Replicates run in parallel on
// `settings.threads` threads. Throws optimum_error (bad_setting) for a fit
// without an attained optimum, data that do not match it, 0 replicates, a
// level outside (0, 1), or case resampling with AR(1) errors; a replicate
// whose fit fails is counted, never thrown.
bootstrap_result bootstrap(const optimum_result& fit, const sr_observations& data,
                           const bootstrap_settings& settings = {});

// Many fits bootstrapped together, replicates of all of them spread over
// the threads. Each item's streams are those of its `group`.
struct bootstrap_item {
  const optimum_result* fit = nullptr;
  sr_observations data;
  std::uint64_t group = 0;
};
struct bootstrap_outcome {
  bool done = false;     // false: refused, `error` says why
  bootstrap_result result{};
  std::string error;
};
// One outcome per item, in item order, each the bits bootstrap() gives for
// the item alone with settings.group = item.group. settings.group is
// ignored; progress counts the replicates of all items.
std::vector<bootstrap_outcome> bootstrap_batch(cspan<bootstrap_item> items,
                                               const bootstrap_settings& settings = {});

// The seed of the random stream of replicate `replicate` of group `group`:
// m(m(m(seed) + group) + replicate), m the output function of splitmix64
// (Steele, Lea & Flood 2014): m(x) = f(x + 0x9E3779B97F4A7C15) with the
// finaliser f(z) = z3 ^ (z3 >> 31), z3 = (z2 ^ (z2 >> 27)) *
// 0x94D049BB133111EB, z2 = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9, all
// modulo 2^64. The stream is random_stream(that seed).
std::uint64_t bootstrap_stream_seed(std::uint64_t seed, std::uint64_t group,
                                    std::uint64_t replicate) noexcept;

// The data set of one replicate, for a user who wants to see or refit it:
// the fitted rows' stocks, recruitments and years (empty without years) in
// the order of fit.used (for case resampling, the rows drawn). Fitting it
// with settings_of(fit) gives the replicate's estimates (fit_optimum
// refuses the negative recruitments a normal-error replicate may hold,
// which the bootstrap fits).
struct replicate_data {
  std::vector<double> stock, recruits;
  std::vector<std::int32_t> years;
};
replicate_data bootstrap_sample(const optimum_result& fit, const sr_observations& data,
                                resample method, std::uint64_t seed, std::uint64_t group,
                                std::uint64_t replicate);

// Percentile and BCa intervals from bootstrap values, the building blocks
// of bootstrap(). The non-finite values are left out.
//   Percentile: the (1 - level)/2 and (1 + level)/2 quantiles of the
//   values, each taken as R's boot package does (norm.inter; Davison &
//   Hinkley 1997, eq. 5.8): with R values sorted, at alpha the (R + 1)
//   alpha-th order statistic, interpolated between the two neighbouring
//   ones on the normal quantile scale when (R + 1) alpha is not a whole
//   number, the smallest or largest value beyond them (`extreme`).
//   BCa: the same at the adjusted levels
//     Phi(z0 + (z0 + z_alpha) / (1 - acc (z0 + z_alpha))),
//   z0 = Phi^-1(#{values < estimate} / R), acc = sum L^3 / (6 (sum L^2)^1.5)
//   with L_i = mean(jackknife) - jackknife_i (Efron & Tibshirani 1993,
//   14.3, eq. 14.15). NaN ends when z0 or acc is not finite.
struct bootstrap_interval_result {
  confidence_interval interval;
  double z0 = std::numeric_limits<double>::quiet_NaN();
  double acceleration = std::numeric_limits<double>::quiet_NaN();
  bool extreme = false;
};
bootstrap_interval_result percentile_interval(cspan<double> values, double level);
bootstrap_interval_result bca_interval(double estimate, cspan<double> values,
                                       cspan<double> jackknife, double level);

// --- The band of the fitted curve -----------------------------------------

// The pointwise confidence band of the fitted curve (its median, f(S)):
//   with a bootstrap (run with keep_replicates): at each stock the
//   percentile interval (bootstrap_interval) of f*(S) over the replicates
//   that attained their optimum, method "percentile";
//   without: the delta method on the log scale, ln f(S) +- z sqrt(g' V g),
//   g the gradient of ln f in the estimated parameters and V their
//   covariance (optimum_result::covariance), method "delta" (NaN where the
//   covariance is not available).
struct fitted_band {
  std::vector<double> stock, fitted, lower, upper;
  const char* method = "";
  double level = 0.95;
};
fitted_band curve_band(const optimum_result& fit, cspan<double> stocks,
                       double level = 0.95,
                       const bootstrap_result* bootstrap = nullptr);

}  // namespace srk

#endif
