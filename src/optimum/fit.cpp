// SPDX-License-Identifier: MIT
// The second engine's fit: check and select the caller's rows, put them on
// the search's scale, find the global optimum, and report it in the data's
// units with standard errors, likelihood, information criteria, residual
// diagnostics and reference points.
#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

#include "api/fp_guard.hpp"
#include "optimum/engine.hpp"
#include "optimum/search.hpp"

namespace srk::optimum {
namespace {

// An Eigen index from one of our sizes (Eigen indexes are signed).
inline Eigen::Index ix(std::size_t i) { return static_cast<Eigen::Index>(i); }

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kLn2Pi = 1.8378770664093454836;  // ln(2 pi)
const double kLn2 = std::log(2.0);
// Parameters of a fit at most: a, theta, rho.
constexpr std::size_t kMaxParams = kMaxTheta + 2;

using error = srk::optimum_error;
using matrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, 0,
                             kMaxParams, kMaxParams>;

std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

std::string row_text(std::size_t i) { return "row " + std::to_string(i); }

// Parameters held by the settings, in the data's units.
struct held_values {
  bool a = false;
  double a_value = 0.0;
  std::array<bool, kMaxCoords> coord{};
  coords value{};
};

[[noreturn]] void bad_setting(error::field f, const std::string& what) {
  throw error(error::kind::bad_setting, f, error::no_row, what);
}

// Why `v` cannot be held for theta_j, or nothing.
std::string theta_value_problem(const theta_def& t, double v) {
  if (!std::isfinite(v)) return "must be finite";
  switch (t.search) {
    case theta_search::real_exponent:
      return {};
    case theta_search::breakpoint:
      return v > 0.0 ? std::string() : std::string("must be a positive stock");
    default:
      if (t.lower_attained ? v >= t.lower : v > t.lower) return {};
      return std::string("must be ") + (t.lower_attained ? ">= " : "> ") +
             number(t.lower);
  }
}

// The settings' own checks, and the parameters they hold.
held_values check_settings(const curve_row& row, const optimum_settings& s) {
  if (s.error != error_model::lognormal && s.error != error_model::normal)
    bad_setting(error::field::none,
                "unknown error model " + std::to_string(static_cast<int>(s.error)));
  if (!std::isnan(s.spr0) && !(std::isfinite(s.spr0) && s.spr0 > 0.0))
    bad_setting(error::field::spr0,
                "spr0 is " + number(s.spr0) +
                    ": unfished spawners per recruit must be positive and finite");
  if (!std::isnan(s.breakpoint) && !(std::isfinite(s.breakpoint) && s.breakpoint > 0.0))
    bad_setting(error::field::breakpoint,
                "breakpoint is " + number(s.breakpoint) +
                    ": the hockey stick's s_star must be a positive stock");
  held_values h;
  const auto hold = [&](const std::string& name, double v, error::field f) {
    // The message's beginning, made only for a refusal.
    const auto what = [&] { return "held parameter " + name + " = " + number(v); };
    if (name == "a") {
      if (h.a) bad_setting(f, what() + ": a is held twice");
      if (!(std::isfinite(v) && v > 0.0)) bad_setting(f, what() + ": a must be positive and finite");
      h.a = true;
      h.a_value = v;
      return;
    }
    std::size_t c = kMaxCoords;
    for (std::size_t j = 0; j < row.n_theta; ++j)
      if (name == row.theta[j].name) c = j;
    if (name == "rho") {
      if (!s.ar1) bad_setting(f, what() + ": rho belongs to AR(1) errors, which are not set (ar1)");
      if (!(v > -1.0 && v < 1.0)) bad_setting(f, what() + ": rho must lie in (-1, 1)");
      c = kRho;
    } else if (c == kMaxCoords) {
      std::string names = "a";
      for (std::size_t j = 0; j < row.n_theta; ++j) names += std::string(", ") + row.theta[j].name;
      bad_setting(f, what() + ": the curve " + row.name + " has no such parameter (it has " +
                         names + (s.ar1 ? ", rho)" : ")"));
    } else {
      const std::string problem = theta_value_problem(row.theta[c], v);
      if (!problem.empty()) bad_setting(f, what() + ": " + name + " " + problem);
    }
    if (h.coord[c]) bad_setting(f, what() + ": " + name + " is held twice");
    h.coord[c] = true;
    h.value[c] = v;
  };
  for (const fixed_parameter& f : s.fixed) hold(f.name, f.value, error::field::fixed);
  if (row.has_breakpoint() && !std::isnan(s.breakpoint))
    hold(row.theta[0].name, s.breakpoint, error::field::breakpoint);
  return h;
}

// The indices of the selected rows; refuses columns of different lengths,
// fewer than 2 rows, values the error model or the curve cannot take, and
// AR(1) errors without one year per fitted row.
void select_rows(const curve_row& row, const sr_observations& d,
                 const optimum_settings& set, bool negative_recruits,
                 std::vector<std::size_t>& used) {
  const std::size_t n = d.stock.size();
  const auto mismatch = [&](error::field f, const char* what, std::size_t size) {
    throw error(error::kind::size_mismatch, f, error::no_row,
                std::to_string(size) + " " + what + " for " + std::to_string(n) +
                    " stocks");
  };
  if (d.recruits.size() != n) mismatch(error::field::recruits, "recruitments", d.recruits.size());
  if (!d.use.empty() && d.use.size() != n)
    mismatch(error::field::use, "selection flags", d.use.size());
  if (!d.years.empty() && d.years.size() != n)
    mismatch(error::field::years, "years", d.years.size());

  used.clear();
  used.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    if (d.use.empty() || d.use[i] == 1) used.push_back(i);
  if (used.size() < 2)
    throw error(error::kind::too_few, error::field::none, error::no_row,
                std::to_string(used.size()) + " row(s) selected; a fit needs at least 2");

  const bool lognormal = set.error == error_model::lognormal;
  for (std::size_t i : used) {
    const double s = d.stock[i], r = d.recruits[i];
    const auto bad = [&](error::field f, const std::string& what) {
      throw error(error::kind::bad_value, f, i, what);
    };
    if (!std::isfinite(s))
      bad(error::field::stock, "stock at " + row_text(i) + " is " + number(s) +
                                   ": a fitted row needs a finite stock");
    if (s < 0.0)
      bad(error::field::stock, "stock at " + row_text(i) + " is " + number(s) +
                                   ": a stock cannot be negative");
    if (row.positive_stock && s == 0.0)
      bad(error::field::stock, "stock at " + row_text(i) + " is 0: the curve " + row.name +
                                   " (" + row.formula +
                                   ") needs every fitted stock positive (leave the row out)");
    if (lognormal && row.zero_at_origin && s == 0.0)
      bad(error::field::stock,
          "stock at " + row_text(i) +
              " is 0: under lognormal error the curve, which passes through the origin, "
              "cannot produce recruits there (use normal error, or leave the row out)");
    if (!std::isfinite(r))
      bad(error::field::recruits, "recruits at " + row_text(i) + " is " + number(r) +
                                      ": a fitted row needs a finite recruitment");
    if (r < 0.0 && !(negative_recruits && !lognormal))
      bad(error::field::recruits, "recruits at " + row_text(i) + " is " + number(r) +
                                      ": a recruitment cannot be negative");
    if (lognormal && r == 0.0)
      bad(error::field::recruits,
          "recruits at " + row_text(i) +
              " is 0: lognormal error needs R > 0 (use normal error, or leave the row out)");
  }
  if (!set.ar1) return;
  if (d.years.empty())
    throw error(error::kind::bad_setting, error::field::years, error::no_row,
                "AR(1) errors need the years column: the residuals are correlated in year "
                "order, with gaps where years are missing");
}

// The power of two near the largest value (its binary exponent less one,
// so that the largest scaled value lies in [1, 2)), or 0 if none is
// positive. Dividing by a power of two is exact.
int scale_exponent(const std::vector<double>& v) {
  double largest = 0.0;
  for (double x : v) largest = std::max(largest, x);
  if (!(largest > 0.0)) return 0;
  int e = 0;
  std::frexp(largest, &e);
  return e - 1;
}

// The selected rows' scales and what the checks for degenerate data need.
struct rows_info {
  int es = 0, er = 0;
  double s_min = 0.0, s_max = 0.0, min_gap = 0.0;  // search's units
  double min_log_gap = 0.0;    // smallest ln(s_(k+1)/s_k), positive stocks
  std::size_t distinct = 0;    // distinct stocks that tell about the shape
  bool any_recruits = false;   // a positive recruitment the curve can reach
};

// The selected rows in the data's units and in the search's, in year order
// under AR(1) (refusing a year that repeats), with the gaps between them.
rows_info prepare(const curve_row& row, const sr_observations& data,
                  const optimum_settings& set, fit_buffers& b) {
  const std::size_t n = b.used.size();
  b.perm.resize(n);
  std::iota(b.perm.begin(), b.perm.end(), std::size_t{0});
  if (set.ar1) {
    b.gap.assign(n, 1.0);
    const auto year = [&](std::size_t k) { return data.years[b.used[k]]; };
    std::sort(b.perm.begin(), b.perm.end(), [&](std::size_t u, std::size_t v) {
      return year(u) < year(v) || (year(u) == year(v) && u < v);
    });
    for (std::size_t k = 1; k < n; ++k) {
      const std::size_t now = b.perm[k], before = b.perm[k - 1];
      if (year(now) == year(before))
        throw error(error::kind::bad_value, error::field::years, b.used[now],
                    "year " + std::to_string(year(now)) + " at " + row_text(b.used[now]) +
                        " repeats that of " + row_text(b.used[before]) +
                        ": AR(1) errors need one fitted row per year");
      b.gap[k] = static_cast<double>(static_cast<long long>(year(now)) -
                                     static_cast<long long>(year(before)));
    }
  }
  b.stock.resize(n);
  b.recruits.resize(n);
  for (std::size_t k = 0; k < n; ++k) {
    b.stock[k] = data.stock[b.used[b.perm[k]]];
    b.recruits[k] = data.recruits[b.used[b.perm[k]]];
  }
  rows_info d;
  d.er = scale_exponent(b.recruits);
  fit_buffers::stock_side& made = b.stocks_made;
  const bool same_stocks =
      made.row == &row && made.stock.size() == n &&
      (n == 0 || std::memcmp(made.stock.data(), b.stock.data(), n * sizeof(double)) == 0);
  if (!same_stocks) {
    d.es = scale_exponent(b.stock);
    b.x.resize(n);
    b.x_data.resize(n);
    b.sorted_stocks.clear();     // a stock of 0 tells nothing about a curve
    b.sorted_stocks.reserve(n);  // through the origin
    for (std::size_t k = 0; k < n; ++k) {
      const double s = std::ldexp(b.stock[k], -d.es);
      b.x[k] = {s, std::log(s)};
      b.x_data[k] = {b.stock[k], std::log(b.stock[k])};
      if (s > 0.0 || !row.zero_at_origin) b.sorted_stocks.push_back(s);
    }
    std::sort(b.sorted_stocks.begin(), b.sorted_stocks.end());
    b.sorted_stocks.erase(std::unique(b.sorted_stocks.begin(), b.sorted_stocks.end()),
                          b.sorted_stocks.end());
    d.s_min = d.min_gap = d.min_log_gap = std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < b.sorted_stocks.size(); ++k) {
      const double s = b.sorted_stocks[k];
      if (s > 0.0) d.s_min = std::min(d.s_min, s);
      if (k > 0 && b.sorted_stocks[k - 1] > 0.0) {
        d.min_gap = std::min(d.min_gap, s - b.sorted_stocks[k - 1]);
        d.min_log_gap = std::min(d.min_log_gap, std::log(s / b.sorted_stocks[k - 1]));
      }
    }
    d.distinct = b.sorted_stocks.size();
    d.s_max = b.sorted_stocks.empty() ? 0.0 : b.sorted_stocks.back();
    made.row = &row;
    made.stock.assign(b.stock.begin(), b.stock.end());
    made.es = d.es;
    made.s_min = d.s_min;
    made.s_max = d.s_max;
    made.min_gap = d.min_gap;
    made.min_log_gap = d.min_log_gap;
    made.distinct = d.distinct;
  } else {
    d.es = made.es;
    d.s_min = made.s_min;
    d.s_max = made.s_max;
    d.min_gap = made.min_gap;
    d.min_log_gap = made.min_log_gap;
    d.distinct = made.distinct;
  }
  b.y.resize(n);
  for (std::size_t k = 0; k < n; ++k) {
    const double q = std::ldexp(b.recruits[k], -d.er);
    b.y[k] = set.error == error_model::lognormal ? std::log(q) : q;
    const bool shape_seen = b.x[k].s > 0.0 || !row.zero_at_origin;
    d.any_recruits = d.any_recruits || (shape_seen && q > 0.0);
  }
  return d;
}

// Why no search can help with these rows, or nothing.
std::string degenerate(const rows_info& d, const curve_row& row, const held_values& h) {
  if (!d.any_recruits && !h.a)
    return "every fitted recruitment at a positive stock is 0: no curve with a > 0 fits "
           "better than R = 0";
  std::size_t free_theta = 0;
  for (std::size_t j = 0; j < row.n_theta; ++j) free_theta += h.coord[j] ? 0 : 1;
  if (free_theta == 0) return {};
  if (d.distinct == 1)
    return "every fitted stock has the same value: the curve's shape cannot be told from "
           "its level";
  if (d.distinct < free_theta + 1)
    return std::to_string(d.distinct) + " distinct stocks for " +
           std::to_string(free_theta + 1) + " curve parameters";
  return {};
}

// The result's fields before anything is known: every number NaN, the
// held parameters at their values.
void reset_result(const curve_row& row, const optimum_settings& s, const held_values& h,
                  std::size_t n, optimum_result& r) {
  const std::size_t p = row.n_theta + 1 + (s.ar1 ? 1 : 0);
  r.curve = row.id;
  r.error = s.error;
  r.ar1 = s.ar1;
  r.status = optimum_status::failed;
  r.weakly_identified = false;
  r.message.clear();
  r.n = n;
  r.parameters.clear();
  for (std::size_t u = 0; u < p; ++u) {
    const bool rho = s.ar1 && u == p - 1;
    const bool held = u == 0 ? h.a : h.coord[rho ? kRho : u - 1];
    const double value = u == 0 ? h.a_value : h.value[rho ? kRho : u - 1];
    r.parameters.push_back({rho ? "rho" : row.parameter_names[u], held ? value : kNaN,
                            kNaN, false, held});
  }
  std::size_t free = 0;
  for (const parameter_estimate& q : r.parameters) free += q.fixed ? 0 : 1;
  r.k = static_cast<int>(free + 1);
  r.covariance.assign(p * p, kNaN);
  r.correlation.assign(p * p, kNaN);
  r.fitted.assign(n, kNaN);
  r.residuals.assign(n, kNaN);
  if (s.ar1) {
    r.innovations.assign(n, kNaN);
  } else {
    r.innovations.clear();
  }
  r.rss = r.sigma_ml = r.sigma = r.loglik = kNaN;
  r.aic = r.aicc = r.bic = kNaN;
  r.resid_lag1 = r.durbin_watson = kNaN;
  r.refpoints = optimum_refpoints{kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, s.spr0, false};
  r.evaluations = 0;
}

// A standard error larger than its estimate marks a parameter whose sign
// the data hardly tell: not so rho, whose ordinary value is near 0 (no
// autocorrelation), where any standard error exceeds it.
bool se_exceeds_estimate(const parameter_estimate& q) {
  return !q.fixed && !q.at_bound && q.estimate != 0.0 && std::strcmp(q.name, "rho") != 0 &&
         !(q.se <= std::fabs(q.estimate));
}

// The parameters that the curvature of the objective leaves out: those
// held, and the hockey stick's s_star where it lies on a fitted stock, a
// kink of the objective (no curvature there; its standard error NaN, and
// the others' those given s_star, as a fit with s_star held gives them).
using param_mask = std::array<bool, kMaxParams>;

// The estimates' standard errors and correlations from r.covariance, and
// whether the fit is weakly identified (the parameters of `out` take no
// part). Where a's units involve an estimate
// (Cushing's a S^b: a in R/S^b), a's standard error and correlations depend
// on the units of S (ln a moves with b ln k), so a takes no part in the
// judgement.
void finish_covariance(const curve_row& row, bool singular, const param_mask& out,
                       optimum_result& r) {
  const std::size_t p = r.parameters.size();
  for (std::size_t u = 0; u < p; ++u)
    r.parameters[u].se = std::sqrt(r.covariance[u * p + u]);
  for (std::size_t u = 0; u < p; ++u)
    for (std::size_t v = 0; v < p; ++v)
      r.correlation[u * p + v] =
          r.covariance[u * p + v] / (r.parameters[u].se * r.parameters[v].se);
  bool weak = singular;
  const std::size_t first = row.a_power_theta >= 0 ? 1 : 0;
  for (std::size_t u = first; u < p; ++u) {
    if (out[u]) continue;
    if (se_exceeds_estimate(r.parameters[u])) weak = true;
    for (std::size_t v = u + 1; v < p; ++v)
      if (!out[v] && !(std::fabs(r.correlation[u * p + v]) <= 0.99)) weak = true;
  }
  r.weakly_identified = weak;
}

// The inverse of a symmetric matrix scaled to unit diagonal, so that its
// condition is that of the correlations alone; false if it is not
// positive definite.
bool invert_scaled(const matrix& m, matrix& inverse) {
  const Eigen::Index p = m.rows();
  matrix scaled(p, p);
  std::array<double, kMaxParams> norm{};
  for (Eigen::Index u = 0; u < p; ++u) norm[static_cast<std::size_t>(u)] = std::sqrt(m(u, u));
  bool ok = true;
  for (Eigen::Index u = 0; u < p; ++u) {
    const double nu = norm[static_cast<std::size_t>(u)];
    ok = ok && std::isfinite(nu) && nu > 0.0;
    for (Eigen::Index v = 0; v < p; ++v)
      scaled(u, v) = m(u, v) / (nu * norm[static_cast<std::size_t>(v)]);
  }
  if (!ok) return false;
  const auto ldlt = scaled.ldlt();
  if (ldlt.info() != Eigen::Success) return false;
  for (Eigen::Index u = 0; u < p; ++u)
    if (!(ldlt.vectorD()(u) > 1e-14)) return false;
  inverse = ldlt.solve(matrix::Identity(p, p));
  for (Eigen::Index u = 0; u < p; ++u)
    for (Eigen::Index v = 0; v < p; ++v)
      inverse(u, v) /= norm[static_cast<std::size_t>(u)] * norm[static_cast<std::size_t>(v)];
  return true;
}

// Independent errors: s^2 (J'J)^-1 over the parameters that are not left
// out, from the Jacobian of the residuals at the optimum, in the data's
// units.
void covariance_nls(const curve_row& row, error_model err,
                    const std::vector<stock_point>& x, double a, const coords& theta,
                    const param_mask& out, workspace& w, optimum_result& r) {
  const std::size_t n = x.size(), N = row.n_theta, p = N + 1;
  row.shape(x.data(), n, theta.data(), w.h.data(), w.dh.data());
  std::array<std::size_t, kMaxParams> pick{};
  std::size_t m = 0;
  for (std::size_t u = 0; u < p; ++u)
    if (!out[u]) pick[m++] = u;
  matrix jtj = matrix::Zero(ix(m), ix(m));
  std::array<double, kMaxParams> col{};
  for (std::size_t i = 0; i < n; ++i) {
    // d e_i / d a and d e_i / d theta_j, e_i the residual on the error's
    // scale (the sign does not matter in J'J).
    const double f = err == error_model::lognormal ? 1.0 : std::exp(std::log(a) + w.h[i]);
    col[0] = f / a;
    for (std::size_t j = 0; j < N; ++j) col[j + 1] = f * w.dh[i * N + j];
    for (std::size_t u = 0; u < m; ++u)
      for (std::size_t v = 0; v < m; ++v) jtj(ix(u), ix(v)) += col[pick[u]] * col[pick[v]];
  }
  matrix inverse;
  const bool ok = m > 0 && invert_scaled(jtj, inverse);
  const double s2 = r.rss / static_cast<double>(r.n - m);
  if (ok)
    for (std::size_t u = 0; u < m; ++u)
      for (std::size_t v = 0; v < m; ++v)
        r.covariance[pick[u] * p + pick[v]] = s2 * inverse(ix(u), ix(v));
  finish_covariance(row, !ok, out, r);
}

// One coordinate of the observed-information Hessian: its index in the
// search's coordinates (kMaxCoords for ln a), value, step and the range
// the differences may reach.
struct hessian_coord {
  std::size_t coord;
  double value, step, lo, hi;
};

// AR(1) errors: the inverse Hessian of the negative log-likelihood with
// sigma at its maximum, F = n/2 ln P, in the search's coordinates (ln a,
// the curve's theta, rho; those not held) by differences of its exact
// gradient (central, or one-sided at a bound, each with one Richardson
// step: Press et al. 2007, Numerical Recipes, 3rd ed., 5.7), then carried
// to the data's parameters (a, theta, rho) by the Jacobian of that change
// of variables (exact, the gradient in ln a being 0 at the optimum).
void covariance_ar1(const curve_row& row, const problem& prob, const point& best,
                    const rows_info& d, const std::vector<double>& sorted,
                    const param_mask& out, workspace& w, optimum_result& r) {
  const std::size_t N = row.n_theta, p = r.parameters.size();
  const double half_n = 0.5 * static_cast<double>(prob.n);
  std::array<hessian_coord, kMaxParams> c{};
  std::size_t m = 0;
  const bool a_free = !r.parameters[0].fixed;
  if (a_free) c[m++] = {kMaxCoords, best.log_a, 1e-4, -kInf, kInf};
  for (std::size_t j = 0; j < N; ++j) {
    if (prob.held[j] || out[j + 1]) continue;
    const theta_def& t = row.theta[j];
    const double v = best.theta[j];
    hessian_coord h{j, v, 0.0, t.lower, kInf};
    switch (t.search) {
      case theta_search::reciprocal_stock:
        h.step = 1e-4 * std::max(std::fabs(v), 1e-2 / d.s_max);
        break;
      case theta_search::positive_exponent:
        h.step = 1e-4 * std::max(std::fabs(v), 1e-2);
        break;
      case theta_search::real_exponent: {
        const double spread = std::log(d.s_max / d.s_min);
        h.step = 1e-4 * std::max(std::fabs(v), spread > 0.0 ? 1.0 / spread : 1.0);
        break;
      }
      default: {
        // Between the stocks around S*, where the objective is smooth.
        const auto above = std::upper_bound(sorted.begin(), sorted.end(), v);
        h.hi = above == sorted.end() ? v : *above;
        h.lo = v;
        if (above != sorted.begin() && *(above - 1) < v) h.lo = *(above - 1);
        h.step = 1e-4 * v;
        if (h.hi > v) h.step = std::min(h.step, 0.25 * (h.hi - v));
        if (h.lo < v) h.step = std::min(h.step, 0.25 * (v - h.lo));
        break;
      }
    }
    c[m++] = h;
  }
  if (prob.ar1 && !prob.held[kRho]) {
    const double rho = best.theta[kRho];
    c[m++] = {kRho, rho, 1e-4 * std::min(1.0, 1.0 - std::fabs(rho)), -1.0, 1.0};
  }

  // The gradient of F at the coordinates c with the values `at`.
  problem q = prob;
  const auto gradient = [&](const std::array<double, kMaxParams>& at,
                            std::array<double, kMaxParams>& g) {
    coords theta = best.theta;
    if (a_free) {
      q.a_held = true;
      q.a_held_slope = 0.0;
    }
    for (std::size_t k = 0; k < m; ++k) {
      if (c[k].coord == kMaxCoords) {
        q.log_a_held = at[k];
      } else {
        theta[c[k].coord] = at[k];
      }
    }
    const point e = evaluate(q, w, theta);
    for (std::size_t k = 0; k < m; ++k) {
      const double dp = c[k].coord == kMaxCoords ? e.grad_log_a : e.grad[c[k].coord];
      g[k] = half_n * dp / e.value;
    }
  };
  std::array<double, kMaxParams> x0{};
  for (std::size_t k = 0; k < m; ++k) x0[k] = c[k].value;
  matrix hess(ix(m), ix(m));
  std::array<double, kMaxParams> g0{}, g1{}, g2{};
  gradient(x0, g0);
  for (std::size_t k = 0; k < m; ++k) {
    const hessian_coord& h = c[k];
    // Differences with step s: central, forward or backward, all O(s^2).
    const auto derivative = [&](double s, std::array<double, kMaxParams>& deriv) {
      std::array<double, kMaxParams> x = x0;
      if (h.value - s > h.lo && h.value + s < h.hi) {
        x[k] = h.value + s;
        gradient(x, g1);
        x[k] = h.value - s;
        gradient(x, g2);
        for (std::size_t u = 0; u < m; ++u) deriv[u] = (g1[u] - g2[u]) / (2.0 * s);
      } else {
        const double dir = h.value - s > h.lo ? -1.0 : 1.0;
        x[k] = h.value + dir * s;
        gradient(x, g1);
        x[k] = h.value + 2.0 * dir * s;
        gradient(x, g2);
        for (std::size_t u = 0; u < m; ++u)
          deriv[u] = dir * (-3.0 * g0[u] + 4.0 * g1[u] - g2[u]) / (2.0 * s);
      }
    };
    std::array<double, kMaxParams> coarse{}, fine{};
    derivative(h.step, coarse);
    derivative(0.5 * h.step, fine);
    for (std::size_t u = 0; u < m; ++u) hess(ix(u), ix(k)) = (4.0 * fine[u] - coarse[u]) / 3.0;
  }
  const matrix sym = 0.5 * (hess + hess.transpose());
  matrix cov_search;
  const bool ok = m > 0 && invert_scaled(sym, cov_search);

  // d(parameter)/d(coordinate): a = e^(ln A) 2^(er - es (power + b)),
  // theta_j = t_j 2^(es stock_power_j), rho = rho.
  matrix jac = matrix::Zero(ix(p), ix(m));
  const double a = r.parameters[0].estimate;
  for (std::size_t k = 0; k < m; ++k) {
    const std::size_t cc = c[k].coord;
    if (cc == kMaxCoords) {
      jac(0, ix(k)) = a;
    } else if (cc == kRho) {
      jac(ix(p - 1), ix(k)) = 1.0;
    } else {
      jac(ix(cc + 1), ix(k)) = std::ldexp(1.0, d.es * row.theta[cc].stock_power);
      if (a_free && row.a_power_theta == static_cast<int>(cc))
        jac(0, ix(k)) = -a * d.es * kLn2;
    }
  }
  if (ok) {
    const matrix cov = jac * cov_search * jac.transpose();
    for (std::size_t u = 0; u < p; ++u)
      for (std::size_t v = 0; v < p; ++v)
        if (!out[u] && !out[v]) r.covariance[u * p + v] = cov(ix(u), ix(v));
  }
  finish_covariance(row, !ok, out, r);
}

std::string weak_message(const curve_row& row, const param_mask& out,
                         const optimum_result& r) {
  const std::size_t p = r.parameters.size();
  const std::size_t first = row.a_power_theta >= 0 ? 1 : 0;
  std::string m;
  for (std::size_t u = first; u < p; ++u)
    for (std::size_t v = u + 1; v < p; ++v) {
      if (out[u] || out[v]) continue;
      const double c = r.correlation[u * p + v];
      if (!(std::fabs(c) <= 0.99))
        m += std::string(m.empty() ? "" : "; ") + "corr(" + r.parameters[u].name + ", " +
             r.parameters[v].name + ") = " +
             (std::isnan(c) ? std::string("undefined") : number(c));
    }
  for (std::size_t u = first; u < p; ++u) {
    const parameter_estimate& q = r.parameters[u];
    if (!out[u] && se_exceeds_estimate(q))
      m += std::string(m.empty() ? "" : "; ") + "se(" + q.name + ") exceeds its estimate";
  }
  return "weakly identified: " + m;
}

void refpoints(const curve_row& row, const optimum_settings& s, optimum_result& r) {
  optimum_refpoints& p = r.refpoints;
  if (r.status != optimum_status::converged && r.status != optimum_status::at_bound) return;
  double a = r.parameters[0].estimate;
  // Mean rather than median recruitment: E[R] = f(S) exp(s^2/2) under
  // lognormal error (Hilborn & Walters 1992, ch. 7), s^2 the residuals'
  // variance: sigma^2/(1 - rho^2) under AR(1) (the stationary variance).
  if (s.bias_correct && r.error == error_model::lognormal) {
    double var = r.sigma * r.sigma;
    if (r.ar1) {
      const double rho = r.parameters.back().estimate;
      var /= (1.0 - rho) * (1.0 + rho);
    }
    a *= std::exp(var / 2.0);
    p.bias_corrected = true;
  }
  coords theta{};
  for (std::size_t j = 0; j < row.n_theta; ++j) theta[j] = r.parameters[j + 1].estimate;
  if (row.refpoints) row.refpoints(a, theta.data(), s.spr0, p);
}

// The first estimated parameter that is not a finite number, or null.
const parameter_estimate* first_infinite(const std::vector<parameter_estimate>& ps) {
  for (const parameter_estimate& q : ps)
    if (!q.fixed && !std::isfinite(q.estimate)) return &q;
  return nullptr;
}

// The status and its message, from where the search ended and what its
// optimum is in the data's units. ln_a is ln a, for a message when a itself
// lies beyond double precision.
void classify(const point& best, const curve_row& row, const problem& prob, double ln_a,
              optimum_result& r) {
  const std::size_t N = row.n_theta;
  const double a = r.parameters[0].estimate;
  std::size_t free = 0;
  for (const parameter_estimate& q : r.parameters) free += q.fixed ? 0 : 1;
  std::size_t far = kMaxCoords, bound = kMaxCoords;
  for (std::size_t j = 0; j < kMaxCoords; ++j) {
    if ((j >= N && j != kRho) || prob.held[j] || (j == kRho && !prob.ar1)) continue;
    if (best.state[j] == where::far && far == kMaxCoords) far = j;
    if ((best.state[j] == where::lower || best.state[j] == where::upper) &&
        bound == kMaxCoords)
      bound = j;
  }
  const auto set = [&](optimum_status s, std::string m) {
    r.status = s;
    r.message = std::move(m);
  };
  if (!std::isfinite(best.value)) {
    set(optimum_status::failed,
        "the objective cannot be evaluated in finite numbers for these values");
  } else if (best.a_at_zero) {
    set(optimum_status::not_identifiable, "no curve with a > 0 fits better than R = 0");
  } else if (far < kMaxCoords) {
    set(optimum_status::not_identifiable,
        std::string("the objective keeps falling as ") + row.theta[far].name +
            " grows without bound (" + row.theta[far].far_limit +
            "): no optimum is attained");
  } else if (!std::isfinite(a) || a == 0.0) {
    set(optimum_status::failed, "the best curve's a, e^" + number(ln_a) +
                                    ", lies beyond the range of double precision");
  } else if (const parameter_estimate* q = first_infinite(r.parameters)) {
    // An optimum at a parameter the doubles cannot hold (stocks near the
    // smallest subnormal give b beyond 1e308): no estimate to report.
    set(optimum_status::failed, std::string("the best curve's ") + q->name + ", " +
                                    number(q->estimate) +
                                    ", lies beyond the range of double precision in "
                                    "the data's units");
  } else if (!std::isfinite(r.rss)) {
    set(optimum_status::failed, "the fitted curve overflows in the data's units");
  } else if (r.n <= free) {
    set(optimum_status::not_identifiable,
        std::to_string(r.n) + " fitted rows for " + std::to_string(free + 1) +
            " parameters (sigma included): the error cannot be estimated");
  } else if (bound == kRho) {
    const double rho = r.parameters.back().estimate;
    set(optimum_status::at_bound,
        "rho = " + number(rho) + ", at the edge of (-1, 1): the residuals " +
            (rho > 0.0 ? "behave as a random walk" : "alternate in sign without decay") +
            " over the fitted years");
  } else if (bound < kMaxCoords) {
    const theta_def& t = row.theta[bound];
    const std::string value = std::string(t.name) + " = " +
                              number(r.parameters[bound + 1].estimate);
    if (t.search == theta_search::breakpoint) {
      set(optimum_status::at_bound,
          best.state[bound] == where::lower
              ? value + ", the smallest fitted stock: the curve is flat over the data"
              : value + ", the largest fitted stock: the curve is a straight line "
                        "through the origin over the data");
    } else {
      set(optimum_status::at_bound,
          value + ", on its bound " + t.name + (t.lower_attained ? " >= " : " > ") +
              number(t.lower) +
              ": the unconstrained optimum lies outside the admissible region");
    }
  } else {
    set(optimum_status::converged, "");
  }
}

// Likelihood and information criteria, sigma at its maximum-likelihood
// value ss/n: loglik = -n/2 (ln(2 pi ss/n) + 1) + sum ln s_t (the AR(1)
// whitening's Jacobian, 0 without), less sum ln R under lognormal error
// (the density of R = exp(ln R)).
void likelihood(double ss, double log_det, double sum_log_r, optimum_result& r) {
  const std::size_t free = static_cast<std::size_t>(r.k - 1);
  const double n = static_cast<double>(r.n), k = static_cast<double>(r.k);
  r.sigma_ml = std::sqrt(ss / n);
  r.sigma = r.n > free ? std::sqrt(ss / static_cast<double>(r.n - free)) : kNaN;
  r.loglik = -0.5 * n * (kLn2Pi + std::log(ss / n) + 1.0) + log_det -
             (r.error == error_model::lognormal ? sum_log_r : 0.0);
  r.aic = -2.0 * r.loglik + 2.0 * k;
  r.aicc = n - k - 1.0 > 0.0 ? r.aic + 2.0 * k * (k + 1.0) / (n - k - 1.0)
                             : std::numeric_limits<double>::infinity();
  r.bic = -2.0 * r.loglik + k * std::log(n);
}

// Residual autocorrelation at lag 1 as R's acf computes it, and the
// Durbin-Watson statistic (Durbin & Watson 1950, Biometrika 37:409-428),
// over the fitted rows' residuals in year order (the rows' own order
// without years).
void diagnostics(const sr_observations& data, fit_buffers& b, optimum_result& r) {
  std::vector<std::size_t>& order = b.scratch_index;
  order.resize(r.n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (!data.years.empty())
    std::sort(order.begin(), order.end(), [&](std::size_t u, std::size_t v) {
      const auto yu = data.years[r.used[u]], yv = data.years[r.used[v]];
      return yu < yv || (yu == yv && u < v);
    });
  std::vector<double>& e = b.scratch;
  e.resize(r.n);
  for (std::size_t k = 0; k < r.n; ++k) e[k] = r.residuals[order[k]];
  const std::size_t n = e.size();
  const double mean = std::accumulate(e.begin(), e.end(), 0.0) / static_cast<double>(n);
  double c0 = 0.0, c1 = 0.0, ss = 0.0, dd = 0.0;
  for (std::size_t t = 0; t < n; ++t) {
    c0 += (e[t] - mean) * (e[t] - mean);
    ss += e[t] * e[t];
    if (t > 0) {
      c1 += (e[t - 1] - mean) * (e[t] - mean);
      dd += (e[t] - e[t - 1]) * (e[t] - e[t - 1]);
    }
  }
  r.resid_lag1 = c0 > 0.0 ? c1 / c0 : kNaN;
  r.durbin_watson = ss > 0.0 ? dd / ss : kNaN;
}

}  // namespace

void fit_row(const curve_row& row, const sr_observations& data,
             const optimum_settings& settings, fit_buffers& b, optimum_result& r,
             const fit_options& options) {
  fp_guard modes;
  const held_values held = check_settings(row, settings);
  const error_model err = settings.error;
  select_rows(row, data, settings, options.negative_recruits, b.used);
  const std::size_t n = b.used.size(), N = row.n_theta;
  reset_result(row, settings, held, n, r);
  r.used.assign(b.used.begin(), b.used.end());
  const rows_info d = prepare(row, data, settings, b);
  const std::string hopeless = degenerate(d, row, held);
  if (!hopeless.empty()) {
    r.status = optimum_status::not_identifiable;
    r.message = hopeless;
    return;
  }

  // The search, on buffers sized for it.
  problem prob;
  prob.row = &row;
  prob.error = err;
  prob.n = n;
  prob.x = b.x.data();
  prob.y = b.y.data();
  prob.s_min = d.s_min;
  prob.s_max = d.s_max;
  prob.min_gap = d.min_gap;
  prob.min_log_gap = d.min_log_gap;
  prob.sorted_stocks = b.sorted_stocks.data();
  prob.n_sorted = b.sorted_stocks.size();
  prob.ar1 = settings.ar1;
  prob.gap = b.gap.data();
  // Held values in the search's units: theta_j / 2^(es stock_power_j), and
  // ln a - (er - es (power + b)) ln 2 with b Cushing's exponent (a slope in
  // b when b is searched).
  for (std::size_t c = 0; c < kMaxCoords; ++c) {
    prob.held[c] = held.coord[c];
    if (!held.coord[c]) continue;
    prob.held_value[c] =
        c == kRho ? held.value[c] : std::ldexp(held.value[c], -d.es * row.theta[c].stock_power);
  }
  if (held.a) {
    prob.a_held = true;
    prob.log_a_held = std::log(held.a_value) - (d.er - d.es * row.a_stock_power) * kLn2;
    if (row.a_power_theta >= 0) prob.a_held_slope = d.es * kLn2;
  }
  b.w.reserve(prob);
  b.w.shapes.bind(row, b.x.data(), n);
  b.w.evaluations = 0;
  const point best = search(prob, b.w);
  r.evaluations = static_cast<int>(b.w.evaluations);

  // Back to the data's units: S = 2^es s, R = 2^er r, so a = A 2^er /
  // 2^(es power) and theta_j = t_j 2^(es stock_power_j); a power of two is
  // applied exactly.
  coords theta{};
  for (std::size_t j = 0; j < N; ++j)
    theta[j] = held.coord[j] ? held.value[j]
                             : std::ldexp(best.theta[j], d.es * row.theta[j].stock_power);
  const double power =
      row.a_stock_power +
      (row.a_power_theta >= 0 ? theta[static_cast<std::size_t>(row.a_power_theta)] : 0.0);
  const double shift = d.er - d.es * power;
  const double ln_a = held.a ? std::log(held.a_value) : best.log_a + shift * kLn2;
  double a = held.a ? held.a_value : std::exp(ln_a);
  if (!held.a && shift == std::floor(shift) && std::fabs(shift) < 1e9 &&
      std::isfinite(std::exp(best.log_a)))
    a = std::ldexp(std::exp(best.log_a), static_cast<int>(shift));
  if (best.a_at_zero) a = 0.0;
  r.parameters[0].estimate = a;
  r.parameters[0].at_bound = best.a_at_zero;
  for (std::size_t j = 0; j < N; ++j) {
    r.parameters[j + 1].estimate = theta[j];
    r.parameters[j + 1].at_bound =
        !held.coord[j] && (best.state[j] == where::lower || best.state[j] == where::upper);
  }
  const double rho = settings.ar1 ? best.theta[kRho] : 0.0;
  if (settings.ar1) {
    parameter_estimate& q = r.parameters.back();
    q.estimate = rho;
    q.at_bound = !held.coord[kRho] &&
                 (best.state[kRho] == where::lower || best.state[kRho] == where::upper);
  }

  // Fitted values, residuals and, under AR(1), innovations in the data's
  // units; the search's rows map back to input order through perm.
  const double log_a = std::log(a);
  double rss = 0.0, sum_log_r = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    const double h = row.log_shape(b.x_data[k], theta.data());
    const double fitted = std::exp(log_a + h);
    const double log_r = std::log(b.recruits[k]);
    const double e = err == error_model::lognormal ? log_r - log_a - h : b.recruits[k] - fitted;
    r.fitted[b.perm[k]] = fitted;
    r.residuals[b.perm[k]] = e;
    if (settings.ar1) b.w.e[k] = e;
    rss += e * e;
    sum_log_r += log_r;
  }
  r.rss = rss;
  double ss = rss, log_det = 0.0;
  if (settings.ar1) {
    prepare_whitening(prob, b.w, rho);
    ss = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
      const double v =
          b.w.ar_s[k] * (b.w.e[k] - (k ? b.w.ar_phi[k] * b.w.e[k - 1] : 0.0));
      r.innovations[b.perm[k]] = v;
      ss += v * v;
    }
    log_det = b.w.ar_log_det;
  }

  classify(best, row, prob, ln_a, r);
  if (r.status == optimum_status::failed ||
      (!best.a_at_zero && !(std::isfinite(a) && a > 0.0))) {
    // Nothing computed from the estimates means anything (a beyond the
    // range of double precision, on the way to a limit or not).
    r.rss = kNaN;
    std::fill(r.fitted.begin(), r.fitted.end(), kNaN);
    std::fill(r.residuals.begin(), r.residuals.end(), kNaN);
    std::fill(r.innovations.begin(), r.innovations.end(), kNaN);
    return;
  }
  likelihood(ss, log_det, sum_log_r, r);
  if (options.lean) {
    if (options.refpoints) refpoints(row, settings, r);
    return;
  }
  if (r.status == optimum_status::converged || r.status == optimum_status::at_bound) {
    param_mask out{};
    for (std::size_t u = 0; u < r.parameters.size(); ++u) out[u] = r.parameters[u].fixed;
    // The hockey stick's s_star on a fitted stock inside the range.
    const bool kink = row.has_breakpoint() && !held.coord[0] &&
                      best.state[0] == where::interior &&
                      std::any_of(b.x_data.begin(), b.x_data.end(),
                                  [&](const stock_point& x) { return x.s == theta[0]; });
    out[1] = out[1] || kink;
    if (settings.ar1) {
      covariance_ar1(row, prob, best, d, b.sorted_stocks, out, b.w, r);
    } else {
      covariance_nls(row, err, b.x_data, a, theta, out, b.w, r);
    }
    if (r.weakly_identified && r.status == optimum_status::converged)
      r.message = weak_message(row, out, r);
    if (kink) {
      // Appended in place: a fitter's message keeps its capacity from one
      // fit to the next, so that refits at kinks allocate nothing.
      std::string& m = r.message;
      if (!m.empty()) m += "; ";
      m += row.theta[0].name;
      m += " = ";
      char value[32];
      std::snprintf(value, sizeof value, "%.17g", theta[0]);
      m += value;
      m += " lies on a fitted stock, a kink of the objective: no curvature gives its "
           "standard error (NaN), and the others' are those given ";
      m += row.theta[0].name;
    }
  }
  diagnostics(data, b, r);
  refpoints(row, settings, r);
}

optimum_result fit_row(const curve_row& row, const sr_observations& data,
                       const optimum_settings& settings) {
  fit_buffers b;
  optimum_result r{};
  fit_row(row, data, settings, b, r);
  return r;
}

}  // namespace srk::optimum

namespace srk {

double optimum_result::estimate(const char* name) const noexcept {
  for (const parameter_estimate& q : parameters)
    if (std::string_view(q.name) == name) return q.estimate;
  return std::numeric_limits<double>::quiet_NaN();
}

namespace {

void check_curve(curve c) {
  if (!optimum::is_curve(c))
    throw optimum_error(optimum_error::kind::bad_setting, optimum_error::field::none,
                        optimum_error::no_row,
                        "unknown curve " + std::to_string(static_cast<int>(c)));
}

}  // namespace

optimum_result fit_optimum(curve c, const sr_observations& data,
                           const optimum_settings& settings) {
  check_curve(c);
  return optimum::fit_row(optimum::row_of(c), data, settings);
}

double predict(const optimum_result& fit, double stock) noexcept {
  const optimum::curve_row& row = optimum::row_of(fit.curve);
  optimum::coords theta{};
  for (std::size_t j = 0; j < row.n_theta && j + 1 < fit.parameters.size(); ++j)
    theta[j] = fit.parameters[j + 1].estimate;
  const double a = fit.parameters.empty() ? std::nan("") : fit.parameters[0].estimate;
  return a * std::exp(row.log_shape({stock, std::log(stock)}, theta.data()));
}

optimum_refpoints refpoints_at(curve c, cspan<double> parameters, double spr0) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  optimum_refpoints p{nan, nan, nan, nan, nan, nan, nan, nan, spr0, false};
  if (!optimum::is_curve(c)) return p;
  const optimum::curve_row& row = optimum::row_of(c);
  if (parameters.size() < row.n_theta + 1) return p;
  row.refpoints(parameters[0], parameters.data() + 1, spr0, p);
  return p;
}

double value_of(const optimum_refpoints& p, reference_point which) noexcept {
  switch (which) {
    case reference_point::smsy:
      return p.smsy;
    case reference_point::umsy:
      return p.umsy;
    case reference_point::smax:
      return p.smax;
    case reference_point::rmax:
      return p.rmax;
    case reference_point::seq:
      return p.seq;
    case reference_point::sgen:
      return p.sgen;
    case reference_point::h:
      return p.h;
    case reference_point::r0:
      return p.r0;
  }
  return std::numeric_limits<double>::quiet_NaN();
}

std::vector<double> move_to_refpoint(curve c, cspan<double> parameters, reference_point which,
                                     double value) {
  std::vector<double> out(parameters.begin(), parameters.end());
  const bool stock_valued = which == reference_point::smsy || which == reference_point::smax ||
                            which == reference_point::seq || which == reference_point::sgen;
  const double x = value_of(refpoints_at(c, parameters), which);
  const double k = value / x;
  if (!stock_valued || !(std::isfinite(k) && k > 0.0)) {
    std::fill(out.begin(), out.end(), std::numeric_limits<double>::quiet_NaN());
    return out;
  }
  // S -> k S and R -> k R: a by k / k^power, theta_j by k^stock_power_j.
  const optimum::curve_row& row = optimum::row_of(c);
  const double power =
      row.a_stock_power +
      (row.a_power_theta >= 0 ? parameters[1 + static_cast<std::size_t>(row.a_power_theta)] : 0.0);
  out[0] = parameters[0] * std::pow(k, 1.0 - power);
  for (std::size_t j = 0; j < row.n_theta; ++j)
    out[j + 1] = parameters[j + 1] * std::pow(k, row.theta[j].stock_power);
  return out;
}

std::vector<double> ar1_residuals(cspan<double> innovations, cspan<std::int32_t> years,
                                  double rho) {
  using E = optimum_error;
  const std::size_t n = innovations.size();
  if (years.size() != n)
    throw E(E::kind::size_mismatch, E::field::years, E::no_row,
            std::to_string(years.size()) + " years for " + std::to_string(n) +
                " innovations");
  if (!(rho > -1.0 && rho < 1.0))
    throw E(E::kind::bad_setting, E::field::none, E::no_row,
            "rho is " + optimum::number(rho) + ": it must lie in (-1, 1)");
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t u, std::size_t v) {
    return years[u] < years[v] || (years[u] == years[v] && u < v);
  });
  std::vector<double> gap(n, 1.0), e(n, 0.0);
  for (std::size_t k = 1; k < n; ++k) {
    if (years[order[k]] == years[order[k - 1]])
      throw E(E::kind::bad_value, E::field::years, order[k],
              "year " + std::to_string(years[order[k]]) + " repeats");
    gap[k] = static_cast<double>(static_cast<long long>(years[order[k]]) -
                                 static_cast<long long>(years[order[k - 1]]));
  }
  if (n == 0) return e;
  optimum::problem p;
  p.n = n;
  p.gap = gap.data();
  p.ar1 = true;
  optimum::workspace w(n);
  optimum::prepare_whitening(p, w, rho);
  double previous = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    const double value =
        innovations[order[k]] / w.ar_s[k] + (k ? w.ar_phi[k] * previous : 0.0);
    e[order[k]] = value;
    previous = value;
  }
  return e;
}

struct optimum_fitter::state {
  const optimum::curve_row* row;
  optimum_settings settings;
  optimum::fit_buffers buffers;
  optimum_result result{};
};

optimum_fitter::optimum_fitter(curve c, optimum_settings settings) {
  check_curve(c);
  state_ = std::make_unique<state>();
  state_->row = &optimum::row_of(c);
  state_->settings = std::move(settings);
  // Refits of the same stocks take the shapes at the grids' nodes from the
  // fits before (the same bits as computing them again).
  state_->buffers.w.shapes.enable(true);
}

optimum_fitter::~optimum_fitter() = default;
optimum_fitter::optimum_fitter(optimum_fitter&&) noexcept = default;
optimum_fitter& optimum_fitter::operator=(optimum_fitter&&) noexcept = default;

const optimum_result& optimum_fitter::fit(const sr_observations& data) {
  optimum::fit_row(*state_->row, data, state_->settings, state_->buffers, state_->result);
  return state_->result;
}

const optimum_result& optimum_fitter::fit(const sr_observations& data,
                                          const optimum_settings& settings) {
  state_->settings = settings;
  return fit(data);
}

const optimum_settings& optimum_fitter::settings() const noexcept { return state_->settings; }

}  // namespace srk
