// SPDX-License-Identifier: MIT
// The fits of one group of observations, one per requested curve, each with
// a status that says whether it can be used.
//
// Two methods. `optimum` (the default) fits each curve with the second
// engine (sorvek/optimum.hpp): the global optimum of the likelihood under
// the curve's constraints, lognormal or normal error, independent or AR(1)
// (or both, to compare them), with standard errors, information criteria
// and reference points; the fits of a group are compared by AICc with the
// engine's rule (srk::compare_models): differences, Akaike weights and
// model-averaged reference points. `exact` runs the
// exact path (sorvek/fit.hpp), the numbers a host of the DLL gets, and fits
// the same least-squares objective with the second engine beside it, to say
// how far the exact fit stopped from the optimum.
//
// A group that cannot be fitted (a bad cell, too few observations, too many
// for the exact path) gets a failed fit per curve, with the reason, so that
// every output shows it in its place.
#ifndef SORVEK_TOOLS_FIT_FITTING_HPP
#define SORVEK_TOOLS_FIT_FITTING_HPP

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "dataset.hpp"
#include "sorvek/fit.hpp"
#include "sorvek/optimum.hpp"
#include "sorvek/uncertainty.hpp"

namespace srk::cli {

enum class fit_method { optimum, exact };
const char* to_string(fit_method m);

// Errors of the second engine's fits: independent, AR(1) in year order, or
// each curve fitted both ways (independent first), to compare them.
enum class ar1_errors { off, on, both };

// What a run fits: the method, the curves (in the order asked for) and the
// second engine's settings (error model, spr0, bias correction, the hockey
// stick's held breakpoint; settings.ar1 is set per fit from `ar1`; the
// exact method's comparison always uses normal error, the exact path's own
// objective).
struct fit_plan {
  fit_method method = fit_method::optimum;
  std::vector<srk::curve> curves = {srk::curve::beverton_holt, srk::curve::ricker};
  srk::optimum_settings settings;
  ar1_errors ar1 = ar1_errors::off;
  // Model-averaged reference points are shown (they are always computed).
  bool average = false;

  // Intervals of the optimum method's fits that attain their optimum
  // (converged or at_bound), at `level`: profile-likelihood intervals of
  // every estimated parameter and of Smsy, Umsy and Sgen (srk::
  // profile_intervals) unless `profile` is false, and with `bootstrap` > 0
  // that many replicates per fit (srk::bootstrap_batch over every group and
  // fit of the run, replicate r of the group at input position g drawing
  // from the stream of (seed, g, r): the curves of a group see the same
  // random numbers, the same rows under case resampling).
  bool profile = true;
  double level = 0.95;
  std::size_t bootstrap = 0;
  srk::resample resample = srk::resample::residual;
  std::uint64_t seed = srk::default_bootstrap_seed;
  // Keep every replicate's values (for --bootstrap-out and the plot's band).
  bool keep_replicates = false;
};

// The AR(1) setting of each fit of one curve, in order: {false}, {true},
// or {false, true} for `both`; {false} with the exact method.
std::vector<bool> ar1_variants(const fit_plan& plan);

// An exact fit is at the least-squares optimum when its sum of squares
// exceeds the optimum's by at most this, relatively: far above the
// rounding of two sums of squares of up to 10^4 terms (about 1e-12), far
// below the 1e-5 .. 1e-1 by which a fit stopped early misses it.
constexpr double kAtOptimum = 1e-9;

// Whether a fit can be used. Only `converged` can; the others say why not.
enum class fit_status {
  converged,         // at the optimum, inside the admissible region
  at_bound,          // at the optimum, which lies on a bound of a parameter
  not_identifiable,  // the data cannot pin the curve down: no optimum is attained
  not_at_optimum,    // exact path: stopped by a negligible step above the optimum
  outside_bounds,    // exact path: a pair outside the curve's constraints
  damping_limit,     // exact path: no better point found, above the optimum
  call_limit,        // exact path: out of calls, above the optimum
  failed,            // not fitted at all; the message says why
};

// "converged", "at_bound", "not_identifiable", "not_at_optimum",
// "outside_bounds", "damping_limit", "call_limit", "failed".
const char* to_string(fit_status s);
inline bool usable(fit_status s) { return s == fit_status::converged; }

struct model_fit {
  srk::curve curve = srk::curve::beverton_holt;
  bool ar1 = false;  // AR(1) errors asked for (also when the fit was refused)
  fit_status status = fit_status::failed;
  // Why the fit is not usable, or what makes it weakly identified; empty
  // for a usable fit that is not.
  std::string message;
  // The optimum method: the fit. The exact method: the least-squares
  // optimum the exact fit is compared with. Meaningful when has_optimum.
  bool has_optimum = false;
  srk::optimum_result optimum{};
  // Optimum method, from the comparison of the group's fits
  // (srk::compare_models): AICc less the smallest AICc of the fits that take
  // weight (converged or at_bound), the Akaike weight exp(-delta/2) / sum
  // (Burnham & Anderson 2002, sec. 2.9; NaN for a fit that takes none), and
  // the rank by AICc among the fits that take weight (1 the best; 0 for a
  // fit that takes none). NaN and 0 with the exact method.
  double delta_aicc = std::numeric_limits<double>::quiet_NaN();
  double akaike_weight = std::numeric_limits<double>::quiet_NaN();
  int rank = 0;
  // A hockey stick held at a --breakpoint outside the fitted stocks (the
  // message says what the curve then is over the data).
  bool breakpoint_outside = false;

  // The exact method: the exact path's fit and reference points, and the
  // relative excess of its sum of squares over the optimum's (NaN when
  // there is no optimum to compare with).
  bool has_exact = false;
  srk::fit_result exact{};
  srk::refpoints exact_points{};
  double excess = std::numeric_limits<double>::quiet_NaN();

  // Optimum method, intervals (fit_plan): the profile intervals, in
  // srk::profile_intervals' order, or why there are none; the bootstrap,
  // or why there is none (a fit without an attained optimum, a refusal).
  std::vector<srk::profile_interval> profile;
  std::string profile_error;
  std::shared_ptr<const srk::bootstrap_result> bootstrap;
  std::string bootstrap_error;

  // The profile interval, or the bootstrap summary, of the quantity `name`
  // ("a", "smsy"); null where there is none.
  const srk::profile_interval* profile_of(const std::string& name) const;
  const srk::bootstrap_summary* bootstrap_of(const std::string& name) const;
  // The optimum was attained (converged or at_bound): intervals apply.
  bool attained() const {
    return !has_exact && has_optimum &&
           (optimum.status == srk::optimum_status::converged ||
            optimum.status == srk::optimum_status::at_bound);
  }

  // Optimum method: converged, but the parameters are nearly confounded.
  bool weakly_identified() const {
    return !has_exact && has_optimum && optimum.weakly_identified;
  }
};

// Names a group and its columns in messages.
struct fit_context {
  std::string where;  // "data.csv" or "data.csv: area 'A'"
  std::string source, stock_column, recruits_column;
};

// The fits of a group and how they compare.
struct group_fits {
  // In the plan's order: each curve of plan.curves in turn, fitted once
  // per ar1_variants (independent errors first).
  std::vector<model_fit> fits;
  // Optimum method: indices of `fits` in the comparison's order (best
  // first): those that take weight by increasing AICc, then the others
  // with an optimum by AICc, then those refused (no optimum). Empty with the
  // exact method.
  std::vector<std::size_t> ranking;
  // Model-averaged reference points (srk::compare_models) over the fits
  // that take weight and define each point; each point's weights are
  // indexed as `fits` (0 for a fit that does not count). NaN values with
  // the exact method.
  srk::averaged_refpoints average;
};

// The fits of group `g`; never throws for the data.
group_fits fit_group(const group_data& g, const fit_plan& plan, const fit_context& context);

// The observations of a group as the engines take them: every row, with
// flags for the fitted ones, and years when every fitted row has one.
struct engine_rows {
  std::vector<double> stock, recruits;
  std::vector<std::int32_t> use, years;
  explicit engine_rows(const group_data& g);
  srk::sr_observations observations() const { return {stock, recruits, use, years}; }
};

// The groups of a run whose fits a bootstrap refits: each group's data and
// fits (made by fit_group) and its position in the input.
struct bootstrap_group {
  const group_data* data = nullptr;
  group_fits* fits = nullptr;
  std::uint64_t index = 0;
};

// Bootstraps every fit of `groups` that attained its optimum, in one
// srk::bootstrap_batch on `threads` threads (plan.bootstrap replicates,
// plan.resample, plan.seed, plan.level), and stores each result, or why
// there is none, in its model_fit. `progress` as bootstrap_settings'.
// Returns the number of fits bootstrapped. A replicate that fails is
// counted in its result, never thrown.
std::size_t bootstrap_groups(const std::vector<bootstrap_group>& groups, const fit_plan& plan,
                             unsigned threads,
                             const std::function<void(std::size_t, std::size_t)>& progress);

// The curve's label from the engine ("Beverton-Holt").
const char* display_name(srk::curve c);
// A fit's label: the curve's, with " AR(1)" under AR(1) errors.
std::string fit_label(const model_fit& f);

// The exact path's model of an engine curve, matched by name; false for a
// curve that the exact path does not have.
bool exact_model_of(srk::curve c, srk::model& m);

// How the minimiser stopped, short enough for a table column ("step <
// 1e-9"), and in a sentence; the numbers are the minimiser's limits.
std::string stop_short(srk::fit_stop s);
std::string stop_long(srk::fit_stop s);

// How an exact fit ended compared with the least-squares optimum:
// "stopped (negligible step), 2.5 % above the least-squares optimum".
std::string comparison_text(const model_fit& f);

// %g without the exponent's plus sign and leading zeros: 1e-9, 1e10.
std::string short_number(double v);

}  // namespace srk::cli

#endif
