// SPDX-License-Identifier: MIT
// sorvek's second engine: a stock-recruitment curve fitted at the global
// optimum of its likelihood, under the constraints of its parameters, with
// standard errors, information criteria, residual diagnostics and reference
// points.
//
//   std::vector<double> s = {...}, r = {...};
//   srk::optimum_result f = srk::fit_optimum(srk::curve::ricker, s, r);
//   if (f.status == srk::optimum_status::converged) use(f.estimate("b"));
//
// The error is lognormal by default, ln R = ln f(S) + e, or normal,
// R = f(S) + e (the exact path's least squares), with e ~ N(0, sigma^2)
// independent, or (settings.ar1) following an AR(1) process in year order.
// Every curve is f(S) = a * g(S; theta): the best a for given theta has a
// closed form, so the search runs over theta (and rho) alone (variable
// projection), over the whole admissible range on the data's own scale, so
// that a change of units changes nothing but the units of the answer.
//
// Several fits of the same rows compare by AICc (compare_models); a fit
// with some parameters held at given values (settings.fixed) is the
// profile likelihood's building block; optimum_fitter refits many data
// sets (a bootstrap's) on buffers it keeps.
//
// The fields of optimum_result carry the names that the tool's JSON and CSV
// give them. Independent fits may run at the same time on different threads.
// Link: CMake `sorvek::fit`, pkg-config `sorvek-fit`.
#ifndef SORVEK_OPTIMUM_HPP
#define SORVEK_OPTIMUM_HPP

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "sorvek/span.hpp"

namespace srk {

// The curves of this engine. Each is f(S) = a * g(S; theta) with a > 0.
// describe(c) gives each one's name, label, formula and parameter names.
enum class curve : std::int32_t {
  beverton_holt,  // R = a*S / (1 + b*S),  b >= 0
  ricker,         // R = a*S * exp(-b*S),  b >= 0
  shepherd,       // R = a*S / (1 + (b*S)^c),  b > 0, c > 0 (c = 1: B-H)
  hockey_stick,   // R = a*min(S, s_star), s_star in [min S, max S] fitted
  cushing,        // R = a*S^b,  b real; every fitted stock positive
  saila_lorda,    // R = a*S^c * exp(-b*S),  b >= 0, c > 0 (c = 1: Ricker)
  mean,           // R = a: no stock effect, the null model
};

enum class error_model : std::int32_t {
  lognormal,  // ln R = ln f(S) + e: needs R > 0 (and S > 0)
  normal,     // R = f(S) + e: accepts R = 0 (and S = 0)
};

enum class optimum_status : std::int32_t {
  // The optimum lies inside the admissible region and was located.
  converged,
  // The optimum lies on a bound, e.g. b = 0 (for Beverton-Holt: the
  // unconstrained optimum would put the curve's pole at a positive stock),
  // the hockey stick's s_star on the smallest or largest fitted stock, or
  // rho at the edge of (-1, 1). Its likelihood is attained and valid.
  at_bound,
  // The data cannot pin the curve down: the objective keeps falling toward
  // a limit that no admissible parameters attain (Beverton-Holt with
  // b -> infinity, a flat line), every fitted stock is the same, every
  // recruitment is zero, or there are no more points than parameters
  // (a, the curve's others, rho and sigma).
  not_identifiable,
  // No finite objective anywhere (values too extreme to evaluate).
  failed,
};

// "beverton_holt", "ricker", "shepherd", "hockey_stick", "cushing",
// "saila_lorda", "mean"; "lognormal", "normal"; "converged", "at_bound",
// "not_identifiable", "failed".
const char* to_string(curve c) noexcept;
const char* to_string(error_model e) noexcept;
const char* to_string(optimum_status s) noexcept;

// A curve as the tool and the plot show it.
struct curve_info {
  srk::curve id;
  const char* name;     // "beverton_holt": the JSON/CSV value, to_string(id)
  const char* label;    // "Beverton-Holt"
  const char* formula;  // "R = a*S/(1 + b*S)"
  std::size_t n_parameters;
  // "a" first, then the curve's others: "b", "c", "s_star" (the hockey
  // stick's breakpoint). AR(1) errors add "rho" to a fit's parameters.
  const char* const* parameter_names;
};
const curve_info& describe(curve c) noexcept;
// Every curve of the engine, in the order of the enumeration.
cspan<curve> all_curves() noexcept;

// A parameter held at a value rather than estimated: "a", a curve
// parameter of describe(curve) ("b", "c", "s_star"), or "rho".
struct fixed_parameter {
  std::string name;
  double value;
};

// Settings of a fit; the defaults are ready for use.
struct optimum_settings {
  error_model error = error_model::lognormal;
  // Unfished spawners per recruit (phi0, in stock units per recruit unit).
  // NaN: steepness h and unfished recruitment R0 are not computed.
  double spr0 = std::numeric_limits<double>::quiet_NaN();
  // Reference points from the mean rather than the median of lognormal
  // recruitment: a * exp(s^2/2) in place of a, s^2 the residuals' variance
  // (sigma^2, or sigma^2/(1 - rho^2) under AR(1)). Lognormal error only.
  bool bias_correct = false;
  // AR(1) errors: the residuals on the error's scale, taken in year order,
  // follow e_t = rho^k e_(t-k) + eta_t over a gap of k years, with
  // |rho| < 1, the first one stationary: variance sigma^2/(1 - rho^2), and
  // eta_t ~ N(0, sigma^2 (1 - rho^(2k))/(1 - rho^2)), the variance of k
  // steps of innovations of variance sigma^2. Estimated by exact Gaussian
  // maximum likelihood. Needs a year per row, one fitted row per year.
  bool ar1 = false;
  // The hockey stick's s_star held at this stock (> 0, in stock units)
  // rather than estimated; NaN: estimated. The other curves ignore it.
  double breakpoint = std::numeric_limits<double>::quiet_NaN();
  // Parameters held at the given values, the others estimated at the
  // optimum given them (a profile likelihood's point). Each name at most
  // once, a parameter of the curve (or "rho" with ar1), its value inside
  // the parameter's admissible range (its bound included where the bound
  // is admitted). A held parameter has no standard error and does not count
  // in k.
  std::vector<fixed_parameter> fixed;
};

// The observations of one fit, as views of the caller's arrays.
struct sr_observations {
  cspan<double> stock;
  cspan<double> recruits;
  // Empty, or one flag per row with the C entry's rule: exactly 1 fits the
  // row, any other value leaves it out. Left-out rows are never read, so
  // they may hold NaN for a missing value.
  cspan<std::int32_t> use = {};
  // Empty, or one year per row: the residual diagnostics take the fitted
  // rows in year order. Without years they take the rows in their order.
  cspan<std::int32_t> years = {};
};

struct parameter_estimate {
  const char* name;  // "a", "b", "c", "s_star", "rho"
  double estimate;
  // Standard error. Independent errors: as R's nls summary gives it, sqrt
  // of the diagonal of s^2 (J'J)^-1, s^2 = rss/(n - p), J the Jacobian of
  // the residuals on the error's scale. AR(1) errors: from the observed
  // information, the inverse Hessian of the negative log-likelihood in
  // (a, theta, rho) with sigma at its maximum for each (which gives the
  // same covariance as the full Hessian with sigma). At a bound it is that
  // same formula (the one-sided optimum has no symmetric interval). NaN
  // when not_identifiable or failed, and for a held parameter. NaN too for
  // the hockey stick's s_star when it lies on a fitted stock inside the
  // range (as it often does): the objective has a kink there, where no
  // curvature measures it; the other parameters' standard errors are then
  // those given s_star, the same as a fit with s_star held at it gives
  // (settings.breakpoint), and the message says so. Profile intervals
  // (uncertainty.hpp) need no curvature and still bound s_star.
  double se;
  bool at_bound;  // the estimate lies on one of its bounds
  bool fixed = false;  // held at its value by settings.fixed/breakpoint
};

// Reference points of the fitted curve, each NaN where it is undefined
// for the curve or its parameters (b = 0, a <= 1 for the points at maximum
// sustainable yield of the curves through the origin with slope a, no
// equilibrium, the mean model's MSY, a fit that is not_identifiable or
// failed). Closed forms where they exist, a root-finder otherwise
// (Shepherd's Sgen, Saila-Lorda's points). Stocks are in the units of the
// stocks; the points at maximum sustainable yield and Seq, Sgen assume
// that recruits and spawners are counted in the same units.
struct optimum_refpoints {
  double smsy;  // stock at maximum sustainable yield
  double umsy;  // harvest rate at maximum sustainable yield
  // The smallest stock of the largest recruitment (Ricker, Saila-Lorda,
  // Shepherd with c > 1: the peak; the hockey stick: s_star), NaN where
  // recruitment has no maximum (Beverton-Holt: an asymptote).
  double smax;
  // The largest recruitment, or its asymptote (Beverton-Holt, Shepherd with
  // c = 1) or level (the mean); NaN where recruitment grows without bound.
  double rmax;
  double seq;   // equilibrium stock without fishing: f(Seq) = Seq
  double sgen;  // stock that recovers to Smsy in one generation: f = Smsy
  double h;     // steepness, given spr0
  double r0;    // unfished recruitment, given spr0 (NaN without equilibrium)
  double spr0;  // the settings' spr0
  // The points were computed with a*exp(s^2/2) (settings.bias_correct,
  // lognormal only), s the unbiased residual standard deviation.
  bool bias_corrected;
};

struct optimum_result {
  srk::curve curve;
  srk::error_model error;
  bool ar1;  // AR(1) errors: "rho" is the last parameter
  optimum_status status;
  // The optimum exists but the parameters are nearly confounded:
  // |corr| > 0.99 between two of them, or a standard error larger than its
  // (non-zero) estimate. The status stays converged. For Cushing and
  // Saila-Lorda, whose a has units that involve b or c (R/S^b), a's
  // correlations and standard error depend on the units of S and are left
  // out of this judgement. rho's standard error is left out of it too: its
  // ordinary value is near 0 (no autocorrelation), where any standard error
  // exceeds it without the curve being any less well determined (its
  // correlations with the others still count).
  bool weakly_identified;
  // Why the status is what it is, or what makes the fit weakly identified,
  // and the note of a hockey stick's s_star on a fitted stock (no standard
  // error); empty for a converged fit without either.
  std::string message;

  // "a" first, then the curve's other parameters (describe(curve)), then
  // "rho" under AR(1) errors.
  std::vector<parameter_estimate> parameters;
  // p x p, row-major, in the order of `parameters`: the covariance of the
  // estimates (see parameter_estimate::se; for independent errors R's
  // vcov(nls)) and the correlation made from it (summary(nls, correlation
  // = TRUE)). NaN in the rows and columns of held parameters and of a
  // hockey stick's s_star on a fitted stock.
  std::vector<double> covariance;
  std::vector<double> correlation;

  std::size_t n;     // fitted rows
  // Estimated parameters, sigma included: p + 1, p the parameters that are
  // not held (rho included under AR(1)).
  int k;
  double rss;        // sum of squared residuals on the error's scale
  // The ML and unbiased estimates of sigma: sqrt(ss / n) and
  // sqrt(ss / (n - p)) (NaN when n <= p), with ss = rss for independent
  // errors and, under AR(1), the sum of squared innovations scaled to
  // variance sigma^2 (`innovations`): sigma is then the innovations' sd.
  double sigma_ml;
  double sigma;
  // Log-likelihood of the observed recruitments at the maximum-likelihood
  // sigma (the exact AR(1) likelihood under AR(1) errors). Lognormal error
  // includes -sum(ln R), so that the two error structures compare on the
  // same data.
  double loglik;
  double aic;   // -2 loglik + 2k
  // aic + 2k(k+1)/(n-k-1); +infinity when n <= k + 1 (the correction is
  // unbounded), so that such a fit takes no Akaike weight.
  double aicc;
  double bic;   // -2 loglik + k ln n

  // Per fitted row, in input order: its index in the caller's arrays, the
  // fitted recruitment f(S), and the residual on the error's scale
  // (ln R - ln f(S), or R - f(S)).
  std::vector<std::size_t> used;
  std::vector<double> fitted;
  std::vector<double> residuals;
  // Under AR(1) errors, per fitted row in input order: the innovations
  // scaled to variance sigma^2, independent N(0, sigma^2) at the truth.
  // In year order, with k the years since the previous fitted row:
  //   v_first = e_first * sqrt(1 - rho^2),
  //   v_t = (e_t - rho^k e_(t-k)) * sqrt((1 - rho^2)/(1 - rho^(2k))),
  // so that the residuals e are rebuilt from innovations v by
  //   e_first = v_first / sqrt(1 - rho^2),
  //   e_t = rho^k e_(t-k) + v_t * sqrt((1 - rho^(2k))/(1 - rho^2))
  // (ar1_residuals). Empty for independent errors.
  std::vector<double> innovations;
  // Lag-1 autocorrelation of the residuals (as R's acf) and the
  // Durbin-Watson statistic, over the fitted rows in year order.
  double resid_lag1;
  double durbin_watson;

  optimum_refpoints refpoints;
  int evaluations;  // evaluations of the objective over all n rows

  // The estimate named `name`, NaN if the curve has no such parameter.
  double estimate(const char* name) const noexcept;
};

// Refused input: nothing is fitted.
class optimum_error : public std::invalid_argument {
 public:
  enum class kind {
    size_mismatch,  // the columns differ in length
    too_few,        // fewer than 2 rows selected
    bad_value,      // a non-finite or out-of-range value in a fitted row
    bad_setting,    // an unknown curve or error model, spr0 <= 0 or
                    // infinite, ar1 without years, a bad held parameter
  };
  enum class field { none, stock, recruits, use, years, spr0, breakpoint, fixed };
  static constexpr std::size_t no_row = static_cast<std::size_t>(-1);

  optimum_error(kind k, field f, std::size_t row, const std::string& what)
      : std::invalid_argument(what), kind_(k), field_(f), row_(row) {}
  kind code() const noexcept { return kind_; }
  field column() const noexcept { return field_; }
  // The offending row's index in the caller's arrays, or no_row.
  std::size_t row() const noexcept { return row_; }

 private:
  kind kind_;
  field field_;
  std::size_t row_;
};

// Fit curve `c` to the rows of `data` that are selected, under `settings`.
// Throws optimum_error on refused input; otherwise every outcome, however
// degenerate the data, is a status in the result. Every call evaluates the
// objective a bounded number of times and allocates nothing while it
// searches.
// The names of a refusal's kind and column ("bad_value", "stock"; "none"
// for field::none), for messages and bindings.
const char* to_string(optimum_error::kind k) noexcept;
const char* to_string(optimum_error::field f) noexcept;

optimum_result fit_optimum(curve c, const sr_observations& data,
                           const optimum_settings& settings = {});
inline optimum_result fit_optimum(curve c, cspan<double> stock,
                                  cspan<double> recruits,
                                  const optimum_settings& settings = {}) {
  return fit_optimum(c, sr_observations{stock, recruits}, settings);
}

// The fitted curve at `stock`: f(S) with the result's parameters.
double predict(const optimum_result& fit, double stock) noexcept;

// --- Reference points at any parameters ---------------------------------

// The reference points of curve c at `parameters` (a, then describe(c)'s
// others; more values, such as rho, are ignored), as a fit reports them at
// its estimates without bias correction: for a bootstrap replicate's or a
// profile's parameters. All NaN if too few parameters are given.
optimum_refpoints refpoints_at(curve c, cspan<double> parameters,
                               double spr0 = std::numeric_limits<double>::quiet_NaN());

enum class reference_point : std::int32_t { smsy, umsy, smax, rmax, seq, sgen, h, r0 };
double value_of(const optimum_refpoints& p, reference_point which) noexcept;

// The parameters of curve c (as for refpoints_at) moved along the curve's
// change of units (stocks and recruits both times k: a by k^(1 - power),
// power its stock power, b by 1/k, s_star by k, c and rho unchanged) so that
// the stock-valued point `which` (smsy, smax, seq or sgen) equals `value`:
// the one curve of that shape with the point there. Every stock-valued
// point scales so, and Umsy and h not at all; so a profile likelihood of
// such a point at `value` is the largest likelihood over the shapes, each
// fitted with every parameter held at its moved values (settings.fixed) and
// rho, if any, estimated. NaN where the point is undefined at the given
// parameters or `which` is not stock-valued.
std::vector<double> move_to_refpoint(curve c, cspan<double> parameters,
                                     reference_point which, double value);

// The residuals on the error's scale rebuilt from innovations scaled to
// variance sigma^2 (optimum_result::innovations) through the AR(1)
// recursion, for rows in input order with their years: what a residual
// bootstrap of an AR(1) fit needs. Throws optimum_error if the sizes differ
// or the years repeat; |rho| < 1.
std::vector<double> ar1_residuals(cspan<double> innovations,
                                  cspan<std::int32_t> years, double rho);

// --- Choosing a model -------------------------------------------------

// One fit in a comparison (compare_models).
struct model_rank {
  std::size_t fit;  // its index in the fits compared
  srk::curve curve;
  srk::error_model error;
  bool ar1;
  int k;
  double loglik;
  double aicc;
  // aicc less the smallest aicc of the fits that take weight (NaN if none
  // does); negative for a fit without weight that is lower than them.
  double delta_aicc;
  // Akaike weight exp(-delta/2) / sum over the weighted fits (Burnham &
  // Anderson 2002, Model Selection and Multimodel Inference, 2.9), or NaN
  // for a fit that takes no weight.
  double weight;
  optimum_status status;
  bool weakly_identified;
  // The fit takes weight: converged or at_bound (an attained maximum of
  // its likelihood over the admissible region: valid, with the parameter
  // on its bound still counted in k), not not_identifiable or failed.
  bool weighted;
};

// A model-averaged reference point: sum of w_i x_i over the weighted fits
// that define the point (finite), their weights renormalised to sum to 1.
struct averaged_point {
  double value;  // NaN when no weighted fit defines the point
  // Per row of the comparison, in its order: the renormalised weight used,
  // 0 for a fit that does not define the point or takes no weight.
  std::vector<double> weights;
};

struct averaged_refpoints {
  averaged_point smsy, umsy, smax, rmax, seq, sgen, h, r0;
};

struct model_comparison {
  // Weighted fits by increasing AICc (the best first, ties in the order
  // given), then the others by AICc (NaN last).
  std::vector<model_rank> rows;
  averaged_refpoints average;
};

// Compares fits of different curves, error structures and AR(1) or not to
// the same rows by AICc (the lognormal likelihood includes the Jacobian
// -sum ln R, so that lognormal and normal fits compare on the scale of R).
// Throws optimum_error (bad_setting) when the fits did not use the same
// rows of the same size; an empty list gives an empty comparison.
model_comparison compare_models(cspan<const optimum_result*> fits);
model_comparison compare_models(cspan<optimum_result> fits);

// --- Many fits of one model -------------------------------------------

// One curve under fixed settings, fitted to one data set after another on
// buffers kept between calls (a bootstrap's replicates, a profile's
// points): after the first fit of n rows, a fit of as many rows allocates
// nothing but the text of a message (a bound, weak identification, a
// refusal). Not for use by two threads at once; give each thread its own.
class optimum_fitter {
 public:
  explicit optimum_fitter(curve c, optimum_settings settings = {});
  ~optimum_fitter();
  optimum_fitter(optimum_fitter&&) noexcept;
  optimum_fitter& operator=(optimum_fitter&&) noexcept;

  // As fit_optimum(curve, data, settings); the result stays valid until
  // the next call. Throws optimum_error as fit_optimum does.
  const optimum_result& fit(const sr_observations& data);
  // The same with the settings replaced (a profile's next held value).
  const optimum_result& fit(const sr_observations& data,
                            const optimum_settings& settings);
  const optimum_settings& settings() const noexcept;

 private:
  struct state;
  std::unique_ptr<state> state_;
};

}  // namespace srk

#endif
