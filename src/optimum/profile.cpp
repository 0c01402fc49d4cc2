// SPDX-License-Identifier: MIT
// Profile-likelihood intervals of a second-engine fit (uncertainty.hpp).
//
// The profile at a value v of a parameter is a fit with that parameter
// held at v (settings.fixed): the engine's search re-optimises the others
// globally. A reference point is no parameter; its profile is the largest
// likelihood over the curves that have the point at v. The curves of one
// shape form a family under the change of units S -> k S, R -> k R
// (move_to_refpoint), along which every stock-valued point scales by k and
// Umsy stays: so the shapes are indexed by Umsy (and, for the curves with
// three parameters, by c), and
//   Smsy, Sgen = v: each shape moved so that the point is v, every curve
//     parameter held (rho re-optimised), the largest likelihood over the
//     shapes;
//   Umsy = u: what fixes Umsy held (a for Beverton-Holt, Ricker and the
//     hockey stick, b for Cushing) and the rest re-optimised; for Shepherd
//     a (solved for u) and c held, b re-optimised, the largest over c; for
//     Saila-Lorda, whose Umsy depends on a b^(1 - c), the largest over c
//     and the scale k with every parameter held.
// The largest over the shapes is found on a grid (the shape's range on the
// scale where it acts: logit Umsy, ln c, ln k) refined by Brent's method
// about its best node (Boost.Math).
#include <algorithm>
#include <array>
#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/tools/minima.hpp>
#include <boost/math/tools/toms748_solve.hpp>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "optimum/engine.hpp"
#include "optimum/uncertainty_common.hpp"
#include "sorvek/uncertainty.hpp"

namespace srk {
namespace {

using optimum::curve_row;
using optimum::theta_search;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A fall of the deviance by more than this, stepping away from the
// estimate, makes a side of the profile not monotone.
constexpr double kMonotoneSlack = 1e-6;
// Steps of the scan: the first half a standard error on the natural scale
// (within these limits), each the one before times kGrowth.
constexpr double kFirstStepMin = 0.02, kFirstStepMax = 1.0, kFirstStepDefault = 0.1;
constexpr double kGrowth = 1.5;
constexpr int kMaxSteps = 200;
// How far below the quantile the global profile's deviance at an end found
// by continuation may lie before the side is scanned again globally.
constexpr double kVerifySlack = 1e-5;

// --- Fits with parameters held --------------------------------------------

class profiler {
 public:
  profiler(const optimum_result& fit, const sr_observations& data)
      : fit_(fit), row_(optimum::row_of(fit.curve)), data_(data), base_(settings_of(fit)) {
    // Every profile point refits the same stocks: the shapes at the
    // search's grid nodes recur.
    buffers_.w.shapes.enable(true);
    options_.lean = true;
    options_.refpoints = false;
  }

  // The largest log-likelihood with `extra` held besides the fit's own held
  // parameters; -infinity where no fit has a likelihood, NaN where the
  // largest is not attained (the others run to a limit).
  double held(const fixed_parameter* extra, std::size_t count) {
    settings_.error = base_.error;
    settings_.ar1 = base_.ar1;
    settings_.spr0 = kNaN;
    settings_.fixed = base_.fixed;
    for (std::size_t k = 0; k < count; ++k) settings_.fixed.push_back(extra[k]);
    ++fits;
    try {
      optimum::fit_row(row_, data_, settings_, buffers_, result_, options_);
    } catch (const optimum_error&) {
      return -kInf;
    }
    if (result_.status == optimum_status::failed || !std::isfinite(result_.loglik)) return -kInf;
    // The others ran to a limit the search stands in for: the largest
    // likelihood is not attained, its value not known.
    if (result_.status == optimum_status::not_identifiable) return kNaN;
    return result_.loglik;
  }
  double held_all(const std::vector<double>& params) {
    std::array<fixed_parameter, optimum::kMaxTheta + 1> f;
    std::size_t m = 0;
    for (std::size_t u = 0; u < row_.n_theta + 1; ++u) {
      if (!std::isfinite(params[u])) return -kInf;
      f[m++] = {row_.parameter_names[u], params[u]};
    }
    return held(f.data(), m);
  }

  // The reference points at p (a, theta), remembered: the shapes of a
  // grid recur from one profile point to the next, and some points need
  // root-finders.
  const optimum_refpoints& points_at(const std::vector<double>& p) {
    key k{};
    for (std::size_t u = 0; u < p.size() && u < k.size(); ++u) std::memcpy(&k[u], &p[u], 8);
    const auto found = points_.find(k);
    if (found != points_.end()) return found->second;
    if (points_.size() > kMaxRemembered) points_.clear();
    return points_.emplace(k, refpoints_at(row_.id, p)).first->second;
  }

  const optimum_result& fit() const { return fit_; }
  const curve_row& row() const { return row_; }
  int fits = 0;

 private:
  const optimum_result& fit_;
  const curve_row& row_;
  sr_observations data_;
  optimum_settings base_, settings_;
  optimum::fit_buffers buffers_;
  optimum_result result_{};
  optimum::fit_options options_;
  using key = std::array<std::uint64_t, optimum::kMaxTheta + 1>;
  struct key_hash {
    std::size_t operator()(const key& k) const {
      std::uint64_t h = 0;
      for (std::uint64_t w : k) h = (h ^ w) * 0x100000001B3ull + (h >> 29);
      return static_cast<std::size_t>(h);
    }
  };
  static constexpr std::size_t kMaxRemembered = 1 << 20;
  std::unordered_map<key, optimum_refpoints, key_hash> points_;
};

// --- The largest value over the shapes -----------------------------------

// The largest value found, where, and whether that is an end of the range
// searched: there the best curve tends to a limit of its shape that the
// range does not reach, and the profile's value is not known.
struct maximum {
  double value = -kInf;
  double x = kNaN;
  bool edge = false;
};

// Brent's method for the largest f on [a, b] (Boost.Math): NaN and
// -infinity count as nothing there. About 16 bits of the maximiser put the
// maximum within 1e-9 of its value relative to the curvature (it is
// quadratic there).
maximum brent_max(const std::function<double(double)>& f, double a, double b) {
  std::uintmax_t iterations = 24;
  const auto r = boost::math::tools::brent_find_minima(
      [&](double v) {
        const double y = f(v);
        return y > -kInf ? -y : kInf;
      },
      a, b, 16, iterations);
  return {std::isfinite(r.second) ? -r.second : -kInf, r.first, false};
}

// The largest f on [lo, hi], globally: a grid of steps of at most `step`,
// then Brent's method on the two intervals about the best node.
maximum grid_max(const std::function<double(double)>& f, double lo, double hi, double step) {
  const int steps = std::max(2, static_cast<int>(std::ceil((hi - lo) / step)));
  maximum best;
  int at = -1;
  for (int k = 0; k <= steps; ++k) {
    const double x = lo + (hi - lo) * k / steps;
    const double y = f(x);
    if (y > best.value) {
      best = {y, x, false};
      at = k;
    }
  }
  if (at < 0) return best;
  if (at == 0 || at == steps) {
    best.edge = true;
    return best;
  }
  const maximum r =
      brent_max(f, lo + (hi - lo) * (at - 1) / steps, lo + (hi - lo) * (at + 1) / steps);
  return r.value > best.value ? r : best;
}

// The largest f near `centre`, locally: Brent's method on centre +- step,
// the bracket moved and widened about the maximiser while that lies at one
// of its ends.
maximum local_max(const std::function<double(double)>& f, double centre, double lo, double hi,
                  double step) {
  double w = step;
  maximum r;
  for (int tries = 0; tries < 12; ++tries, w *= 2.0) {
    const double a = std::max(lo, centre - w), b = std::min(hi, centre + w);
    r = brent_max(f, a, b);
    if (!(r.value > -kInf)) return r;
    const double near = 1e-3 * (b - a);
    if (r.x - a <= near) {
      if (a <= lo) break;
      centre = a;
      continue;
    }
    if (b - r.x <= near) {
      if (b >= hi) break;
      centre = b;
      continue;
    }
    return r;
  }
  r.edge = true;
  return r;
}

// How the shapes are searched for the largest likelihood: from where the
// profile's last point found it (continuation, fast), over the grids of
// every coordinate (global), or both, the larger taken (each finds a lower
// bound of the largest: the grids may miss a narrow ridge that the
// continuation follows, the continuation a better shape elsewhere).
enum class shape_search { local, global, both };

// The largest likelihood over up to two shape coordinates x (the outer
// first), each over [lo, hi] with a grid step; `at` keeps where the last
// search found it. NaN where the largest lies at an end of a range.
struct shape_space {
  int dims = 0;
  std::array<double, 2> lo{}, hi{}, step{}, start{};
  std::array<double, 2> at{}, marked{};
  // The log-likelihood of the shape x with the quantity at v.
  std::function<double(double v, const double* x)> loglik;

  void reset() { at = marked = start; }
  // Where the continuation starts: `mark` keeps where the last search
  // found the largest, `rewind` goes back there (so that a root-finder
  // between two points sees one function of v, whatever the order of its
  // evaluations).
  void mark() { marked = at; }
  void rewind() { at = marked; }

  double value(double v, shape_search how) {
    if (dims == 0) return loglik(v, nullptr);
    if (how != shape_search::both) {
      const maximum m = search(v, how == shape_search::global);
      return m.edge ? kNaN : m.value;
    }
    const std::array<double, 2> from = at;
    const maximum local = search(v, false);
    const std::array<double, 2> local_at = at;
    at = from;
    const maximum global = search(v, true);
    const maximum& best = local.value > global.value ? local : global;
    if (&best == &local) at = local_at;
    return best.edge ? kNaN : best.value;
  }

 private:
  maximum search(double v, bool global) {
    std::array<double, 2> x{};
    const auto over = [&](std::size_t d, const std::function<double(double)>& f) {
      return global ? grid_max(f, lo[d], hi[d], step[d]) : local_max(f, at[d], lo[d], hi[d], step[d]);
    };
    if (dims == 1) {
      const maximum m = over(0, [&](double x0) {
        x[0] = x0;
        return loglik(v, x.data());
      });
      if (m.value > -kInf) at[0] = m.x;
      return m;
    }
    // Two: the inner's largest for each outer value; the best of those
    // remembered with where its inner coordinate was.
    maximum best_inner;
    maximum m = over(0, [&](double x0) {
      const maximum inner = over(1, [&](double x1) {
        x[0] = x0;
        x[1] = x1;
        return loglik(v, x.data());
      });
      if (inner.value > best_inner.value) best_inner = inner;
      return inner.value;
    });
    if (m.value > -kInf) {
      at[0] = m.x;
      at[1] = best_inner.x;
    }
    m.edge = m.edge || best_inner.edge;
    return m;
  }
};

// --- Shapes indexed by Umsy ---------------------------------------------

// The parameters of the curve with Umsy = u and, for the curves with
// three parameters, c; the rest as in `base` (the fit's). NaN if there is
// none.
std::vector<double> params_with_umsy(profiler& pr, const std::vector<double>& base, double u,
                                     double c) {
  const curve_row& row = pr.row();
  std::vector<double> p = base;
  const auto nan = [&] {
    std::fill(p.begin(), p.end(), kNaN);
    return p;
  };
  if (!(u > 0.0 && u < 1.0)) return nan();
  switch (row.id) {
    case curve::beverton_holt:  // Umsy = 1 - 1/sqrt(a)
      p[0] = 1.0 / ((1.0 - u) * (1.0 - u));
      return p;
    case curve::ricker:  // Umsy = 1 - W0(e/a): e/a = (1 - u) e^(1 - u)
      p[0] = std::exp(u) / (1.0 - u);
      return p;
    case curve::hockey_stick:  // Umsy = 1 - 1/a
      p[0] = 1.0 / (1.0 - u);
      return p;
    case curve::cushing:  // Umsy = 1 - b
      p[1] = 1.0 - u;
      return p;
    case curve::shepherd:
    case curve::saila_lorda:
      break;
    default:
      return nan();
  }
  // Umsy grows with a at given b and c (more recruits per spawner, a
  // larger surplus): solve for ln a, with an undefined Umsy counted as
  // below u (too few recruits per spawner for a surplus).
  p[2] = c;
  const auto excess = [&](double log_a) {
    std::vector<double> q = p;
    q[0] = std::exp(log_a);
    const double umsy = pr.points_at(q).umsy;
    return std::isnan(umsy) ? -1.0 : umsy - u;
  };
  double lo = std::log(base[0]), hi = lo;
  double f_lo = excess(lo), f_hi = f_lo;
  for (int k = 0; k < 60 && f_lo >= 0.0; ++k) f_lo = excess(lo -= 1.0 + k);
  for (int k = 0; k < 60 && f_hi <= 0.0; ++k) f_hi = excess(hi += 1.0 + k);
  if (!(f_lo < 0.0 && f_hi > 0.0)) return nan();
  std::uintmax_t iterations = 100;
  const auto r = boost::math::tools::toms748_solve(
      excess, lo, hi, f_lo, f_hi, boost::math::tools::eps_tolerance<double>(40), iterations);
  p[0] = std::exp(r.first + (r.second - r.first) / 2.0);
  return p;
}

// The parameters moved along the change of units S, R -> k S, k R (as
// move_to_refpoint).
std::vector<double> scaled(const curve_row& row, const std::vector<double>& p, double k) {
  const double power =
      row.a_stock_power +
      (row.a_power_theta >= 0 ? p[1 + static_cast<std::size_t>(row.a_power_theta)] : 0.0);
  std::vector<double> out = p;
  out[0] = p[0] * std::pow(k, 1.0 - power);
  for (std::size_t j = 0; j < row.n_theta; ++j)
    out[j + 1] = p[j + 1] * std::pow(k, row.theta[j].stock_power);
  return out;
}

// The root of a decreasing f in [lo, hi], f(lo) > 0 > f(hi), to full
// precision (TOMS 748); NaN if that is no bracket.
template <class F>
double falling_root(const F& f, double lo, double hi) {
  const double f_lo = f(lo), f_hi = f(hi);
  if (!(f_lo > 0.0 && f_hi < 0.0)) return kNaN;
  std::uintmax_t iterations = 200;
  try {
    const auto r = boost::math::tools::toms748_solve(
        f, lo, hi, f_lo, f_hi,
        boost::math::tools::eps_tolerance<double>(std::numeric_limits<double>::digits - 1),
        iterations);
    return r.first + (r.second - r.first) / 2.0;
  } catch (...) {
    return kNaN;
  }
}

// Saila-Lorda's Smsy or Sgen (b > 0), as refpoints_at defines them (see
// curves.cpp), with x = b S found on u = ln x: the shapes of a profile
// reach x far below 1 (c < 1, a small), where a root-finder on x itself
// takes hundreds of steps toward 0 and one on ln x a few. NaN where the
// point is undefined.
double saila_lorda_point(const std::vector<double>& q, reference_point which) {
  const double a = q[0], b = q[1], c = q[2];
  const double lc = std::log(a) - (c - 1.0) * std::log(b);
  // ln f'(S), falling in x between where f' peaks, x1 = max(0, c - sqrt(c)),
  // and the peak of f, x = c.
  const auto log_slope = [&](double u) {
    const double x = std::exp(u);
    return lc + (c - 1.0) * u - x + std::log(c - x);
  };
  const double u_hi = std::log(std::nextafter(c, 0.0));
  double u_lo = c > 1.0 ? std::log(c - std::sqrt(c)) : std::min(-1.0, u_hi - 1.0);
  // Below x1 = 0 (c <= 1), ln f' rises without bound as x -> 0 if c < 1,
  // to ln a if c = 1: steps down to where it is positive.
  for (int k = 0; k < 12 && c <= 1.0 && !(log_slope(u_lo) > 0.0); ++k) u_lo = 2.0 * u_lo - 1.0;
  const double u = falling_root(log_slope, u_lo, u_hi);
  const double x = std::exp(u);
  // The surplus ln f(Smsy) - ln Smsy must be positive.
  if (!(lc + (c - 1.0) * u - x > 0.0)) return kNaN;
  const double smsy = x / b;
  if (which == reference_point::smsy) return smsy;
  // Sgen: ln f(S) = ln Smsy below Smsy, on ln x.
  const double log_smsy = std::log(smsy);
  const auto shortfall = [&](double w) {
    return log_smsy - (std::log(a) - c * std::log(b) + c * w - std::exp(w));
  };
  const double w_lo = u - (x - shortfall(u)) / c - 1.0;
  return std::exp(falling_root(shortfall, w_lo, u)) / b;
}

// A stock-valued reference point of the curve q.
double stock_point_of(profiler& pr, const std::vector<double>& q, reference_point which) {
  if (pr.row().id == curve::saila_lorda && q[1] > 0.0 && q[0] > 0.0 && q[2] > 0.0 &&
      std::isfinite(q[0]) && std::isfinite(q[1]) && std::isfinite(q[2]) &&
      (which == reference_point::smsy || which == reference_point::sgen))
    return saila_lorda_point(q, which);
  return value_of(pr.points_at(q), which);
}

double logit(double u) { return std::log(u / (1.0 - u)); }
double logistic(double x) { return 1.0 / (1.0 + std::exp(-x)); }

// The grids of the shape coordinates: logit Umsy over [-15, 15] (Umsy from
// 3e-7 to 1 - 3e-7), ln c over the engine's core of an exponent's grid, ln
// k about 1.
constexpr double kLogitLimit = 15.0, kLogitStep = 0.5;
const double kLogCLow = std::log(0.02), kLogCHigh = std::log(50.0);
constexpr double kLogCStep = 0.6;
constexpr double kLogKSpan = 12.0, kLogKStep = 0.5;
constexpr double kLogASpan = 15.0, kLogAStep = 0.75;

// The shapes over which the profile of a reference point is the largest
// (see the top of this file), and the log-likelihood at each.
shape_space refpoint_shapes(profiler& pr, reference_point which) {
  const curve_row& row = pr.row();
  const optimum_result& fit = pr.fit();
  std::vector<double> base(row.n_theta + 1);
  for (std::size_t u = 0; u < base.size(); ++u) base[u] = fit.parameters[u].estimate;
  const bool three = row.n_theta == 2;
  const double u_hat = pr.points_at(base).umsy;
  shape_space sp;
  const auto logit_u = [&](int d) {
    sp.lo[static_cast<std::size_t>(d)] = -kLogitLimit;
    sp.hi[static_cast<std::size_t>(d)] = kLogitLimit;
    sp.step[static_cast<std::size_t>(d)] = kLogitStep;
    sp.start[static_cast<std::size_t>(d)] = std::isfinite(u_hat) ? logit(u_hat) : 0.0;
  };
  const auto log_c = [&](int d) {
    sp.lo[static_cast<std::size_t>(d)] = kLogCLow;
    sp.hi[static_cast<std::size_t>(d)] = kLogCHigh;
    sp.step[static_cast<std::size_t>(d)] = kLogCStep;
    sp.start[static_cast<std::size_t>(d)] = std::log(base[2]);
  };
  const auto around = [&](int d, double centre, double span, double step) {
    sp.lo[static_cast<std::size_t>(d)] = centre - span;
    sp.hi[static_cast<std::size_t>(d)] = centre + span;
    sp.step[static_cast<std::size_t>(d)] = step;
    sp.start[static_cast<std::size_t>(d)] = centre;
  };
  profiler* p = &pr;
  if (which == reference_point::umsy) {
    switch (row.id) {
      case curve::beverton_holt:
      case curve::ricker:
      case curve::hockey_stick:
      case curve::cushing:
        sp.dims = 0;
        sp.loglik = [p, base](double v, const double*) {
          const curve_row& r = p->row();
          const std::vector<double> q = params_with_umsy(*p, base, v, kNaN);
          const std::size_t u = r.id == curve::cushing ? 1 : 0;
          if (!std::isfinite(q[u])) return -kInf;
          const fixed_parameter f{r.parameter_names[u], q[u]};
          return p->held(&f, 1);
        };
        break;
      case curve::shepherd:
        sp.dims = 1;
        log_c(0);
        sp.loglik = [p, base](double v, const double* x) {
          const std::vector<double> q = params_with_umsy(*p, base, v, std::exp(x[0]));
          if (!std::isfinite(q[0])) return -kInf;
          const fixed_parameter f[] = {{"a", q[0]}, {"c", q[2]}};
          return p->held(f, 2);
        };
        break;
      case curve::saila_lorda:
        sp.dims = 2;
        log_c(0);
        around(1, 0.0, kLogKSpan, kLogKStep);
        sp.loglik = [p, base](double v, const double* x) {
          const std::vector<double> q = params_with_umsy(*p, base, v, std::exp(x[0]));
          if (!std::isfinite(q[0])) return -kInf;
          return p->held_all(scaled(p->row(), q, std::exp(x[1])));
        };
        break;
      default:
        sp.dims = 0;
        sp.loglik = [](double, const double*) { return -kInf; };
    }
    sp.reset();
    return sp;
  }
  // A stock-valued point: every shape moved to have it at v. The shapes of
  // the curves with two parameters are indexed by Umsy (closed forms); those
  // with three by c and a at the fit's b (Umsy would need a root-finder for
  // each), ln a over the fit's +- kLogASpan.
  if (!three) {
    sp.dims = 1;
    logit_u(0);
    sp.loglik = [p, base, which](double v, const double* x) {
      const std::vector<double> q = params_with_umsy(*p, base, logistic(x[0]), kNaN);
      if (!std::isfinite(q[0])) return -kInf;
      return p->held_all(scaled(p->row(), q, v / value_of(p->points_at(q), which)));
    };
  } else {
    sp.dims = 2;
    log_c(0);
    around(1, std::log(base[0]), kLogASpan, kLogAStep);
    sp.loglik = [p, base, which](double v, const double* x) {
      std::vector<double> q = base;
      q[2] = std::exp(x[0]);
      q[0] = std::exp(x[1]);
      return p->held_all(scaled(p->row(), q, v / stock_point_of(*p, q, which)));
    };
  }
  sp.reset();
  return sp;
}

// --- The scan for each end ----------------------------------------------

enum class axis_kind { log, atanh, logit, linear };

// A quantity's natural scale u(v), and its admissible range.
struct axis {
  axis_kind kind = axis_kind::log;
  double unit = 1.0;  // linear: u = v * unit
  double to_u(double v) const {
    switch (kind) {
      case axis_kind::log:
        return std::log(v);
      case axis_kind::atanh:
        return std::atanh(v);
      case axis_kind::logit:
        return logit(v);
      case axis_kind::linear:
        break;
    }
    return v * unit;
  }
  double to_v(double u) const {
    switch (kind) {
      case axis_kind::log:
        return std::exp(u);
      case axis_kind::atanh:
        return std::tanh(u);
      case axis_kind::logit:
        return logistic(u);
      case axis_kind::linear:
        break;
    }
    return u / unit;
  }
  double slope(double v) const {  // du/dv
    switch (kind) {
      case axis_kind::log:
        return 1.0 / v;
      case axis_kind::atanh:
        return 1.0 / ((1.0 - v) * (1.0 + v));
      case axis_kind::logit:
        return 1.0 / (v * (1.0 - v));
      case axis_kind::linear:
        break;
    }
    return unit;
  }
};

// One side's limit: the end of the admissible range (reported when the
// profile does not cross there), the farthest value stepped to, and
// whether the end itself is evaluated (a bound that a value may take).
struct side_limit {
  double end;
  double far;
  bool attained;
};

struct profiled_quantity {
  std::string name;
  double estimate, se;
  axis ax;
  side_limit lower, upper;
  // The profile log-likelihood at v. A reference point's is found by
  // continuation from the profile's last point (fast); loglik_global adds
  // a search of the shapes' grids, and checks each end the fast one gives.
  std::function<double(double)> loglik;
  std::function<double(double)> loglik_global;
  std::function<void()> reset;  // the continuation back to the estimate
  std::function<void()> mark, rewind;  // shape_space::mark, rewind
};

struct side_result {
  double end = kNaN;
  bool bounded = false, monotone = true;
  std::string note;
};

// The root in (a, b) of g, with g(a) <= 0 < g(b) (either order of a, b).
double crossing(const std::function<double(double)>& g, double a, double b, double ga,
                double gb) {
  const auto close = [](double x, double y) {
    return std::fabs(x - y) <= 1e-10 * std::max(1.0, std::fabs(x) + std::fabs(y));
  };
  std::uintmax_t iterations = 60;
  if (a > b) {
    std::swap(a, b);
    std::swap(ga, gb);
  }
  try {
    const auto r = boost::math::tools::toms748_solve(g, a, b, ga, gb, close, iterations);
    return r.first + (r.second - r.first) / 2.0;
  } catch (...) {
    return a + (b - a) / 2.0;
  }
}

side_result scan(const profiled_quantity& q, double loglik_max, double threshold, int dir) {
  const side_limit& lim = dir < 0 ? q.lower : q.upper;
  side_result out;
  // Continuation first; from where it lost the best shape on, the grids
  // searched at every point too.
  bool global = false;
  const auto profile = [&](double v) {
    return global && q.loglik_global ? q.loglik_global(v) : q.loglik(v);
  };
  const auto mark = [&] {
    if (q.mark) q.mark();
  };
  if (q.reset) q.reset();
  const auto deviance = [&](double v) { return 2.0 * (loglik_max - profile(v)); };
  // The deviance at v from the shape of the last point kept: a function of
  // v alone, for the root-finder.
  const auto from_mark = [&](double v) {
    if (q.rewind) q.rewind();
    return deviance(v);
  };
  const auto beyond = [&](double v, double limit) { return dir < 0 ? v <= limit : v >= limit; };
  if (beyond(q.estimate, lim.far) || q.estimate == lim.end) {
    out.end = lim.end;
    out.note = "the estimate lies at the limit of the admissible range";
    return out;
  }
  const double u_far = q.ax.to_u(lim.far);
  double u_prev = q.ax.to_u(q.estimate);
  // An estimate on a bound that the scale cannot show (b = 0 on a log
  // scale): the steps start from the far value on that side.
  if (!std::isfinite(u_prev)) u_prev = q.ax.to_u(dir > 0 ? q.lower.far : q.upper.far);
  double d_prev = 0.0;
  const double se_step = 0.5 * q.se * std::fabs(q.ax.slope(q.estimate));
  double step = std::isfinite(se_step) && se_step > 0.0
                    ? std::clamp(se_step, kFirstStepMin, kFirstStepMax)
                    : kFirstStepDefault;
  double lowest = 0.0;
  mark();
  for (int k = 0; k < kMaxSteps; ++k, step *= kGrowth) {
    double u = u_prev + dir * step;
    const bool last = dir < 0 ? u <= u_far : u >= u_far;
    if (last) u = u_far;
    const double v = q.ax.to_v(u);
    const double d = deviance(v);
    if (std::isnan(d) || d == -kInf) {
      // Beyond here the best fit with the quantity held runs to a limit of
      // its other parameters: not bounded as far as the data can tell.
      out.end = lim.end;
      out.note = "not bounded: beyond " + optimum::number_text(q.ax.to_v(u_prev)) +
                 " the other parameters run to their limits";
      if (!out.monotone) out.note += "; the profile is not monotone on this side";
      return out;
    }
    lowest = std::min(lowest, d);
    if (d > threshold && !global && q.loglik_global) {
      // The continuation crossed: every profile found is at most the
      // largest over every shape, so no end of the global profile lies
      // before here. If the grids searched too find the profile below the
      // threshold here, the continuation lost the best shape: on with the
      // grids at every point (the points before lie below the threshold
      // for any search).
      if (q.rewind) q.rewind();
      global = true;
      const double d_global = deviance(v);
      global = d_global <= threshold;
      if (global) {
        lowest = std::min(lowest, d_global);
        if (d_global < d_prev - kMonotoneSlack) out.monotone = false;
        u_prev = u;
        d_prev = d_global;
        mark();
        if (last) {
          out.end = lim.end;
          break;
        }
        continue;
      }
      if (q.rewind) q.rewind();
    }
    if (d > threshold) {
      const auto g = [&](double x) {
        const double dx = from_mark(q.ax.to_v(x));
        return std::isfinite(dx) ? dx - threshold : 1.0;
      };
      out.end = q.ax.to_v(crossing(g, u_prev, u, d_prev - threshold, d - threshold));
      out.bounded = true;
      // The end of the continuation's profile: if the profile with the
      // grids searched too crosses here, this is its end; if not, on from
      // here with the grids at every point.
      if (global || !q.loglik_global) break;
      if (q.rewind) q.rewind();
      global = true;
      const double d_end = deviance(out.end);
      if (!(d_end < threshold - kVerifySlack)) break;
      const double u_end = q.ax.to_u(out.end);
      out.bounded = false;
      out.end = kNaN;
      lowest = std::min(lowest, d_end);
      if (std::isfinite(u_end)) u_prev = u_end;
      d_prev = d_end;
      mark();
      continue;
    }
    if (d < d_prev - kMonotoneSlack) out.monotone = false;
    if (last) {
      out.end = lim.end;
      if (lim.attained && v != lim.end) {
        mark();
        const double d_end = deviance(lim.end);
        if (d_end > threshold) {
          const auto g = [&](double x) {
            const double dx = from_mark(x);
            return std::isfinite(dx) ? dx - threshold : 1.0;
          };
          out.end = crossing(g, v, lim.end, d - threshold, d_end - threshold);
          out.bounded = true;
        } else if (d_end < d - kMonotoneSlack) {
          out.monotone = false;
        }
      }
      break;
    }
    u_prev = u;
    d_prev = d;
    mark();
  }
  if (!out.monotone)
    out.note = "the profile is not monotone on this side: it fell back before the end, so "
               "further admitted values may lie beyond it";
  if (lowest < -kMonotoneSlack)
    out.note += std::string(out.note.empty() ? "" : "; ") +
                "the profile rose above the fit's log-likelihood (by " +
                optimum::number_text(-lowest / 2.0) + ")";
  return out;
}

profile_interval interval_of(const profiled_quantity& q, double loglik_max, double threshold,
                             double level, int fits_before, const profiler& pr) {
  profile_interval r;
  r.name = q.name;
  r.estimate = q.estimate;
  r.interval.method = "profile";
  r.interval.level = level;
  if (!std::isfinite(q.estimate)) {
    r.message = "undefined at the estimates";
    return r;
  }
  const side_result lo = scan(q, loglik_max, threshold, -1);
  const side_result hi = scan(q, loglik_max, threshold, +1);
  r.interval.lower = lo.end;
  r.interval.upper = hi.end;
  r.interval.lower_bounded = lo.bounded;
  r.interval.upper_bounded = hi.bounded;
  r.lower_monotone = lo.monotone;
  r.upper_monotone = hi.monotone;
  const auto add = [&](const char* side, const side_result& s) {
    std::string note = s.note;
    if (!s.bounded && note.empty()) note = "not bounded within the admissible range";
    if (note.empty()) return;
    r.message += std::string(r.message.empty() ? "" : "; ") + side + ": " + note;
  };
  add("lower", lo);
  add("upper", hi);
  r.fits = pr.fits - fits_before;
  return r;
}

}  // namespace

std::vector<profile_interval> profile_intervals(const optimum_result& fit,
                                                const sr_observations& data, double level) {
  return profile_intervals(fit, data, level, {});
}

std::vector<profile_interval> profile_intervals(const optimum_result& fit,
                                                const sr_observations& data, double level,
                                                const std::vector<std::string>& names) {
  optimum::check_fit_and_data(fit, data, "a profile");
  if (!(level > 0.0 && level < 1.0))
    throw optimum_error(optimum_error::kind::bad_setting, optimum_error::field::none,
                        optimum_error::no_row,
                        "level is " + optimum::number_text(level) + ": it must lie in (0, 1)");
  const double threshold =
      boost::math::quantile(boost::math::chi_squared_distribution<double>(1.0), level);
  profiler pr(fit, data);
  const curve_row& row = pr.row();

  // The fitted stocks' range, for the limits of b, s_star and Cushing's b.
  double s_min = kInf, s_max = 0.0;
  for (std::size_t i : fit.used) {
    const double s = data.stock[i];
    if (s > 0.0) s_min = std::min(s_min, s);
    s_max = std::max(s_max, s);
  }

  // The quantities asked for: every one, or those named.
  std::vector<std::string> known;
  for (const parameter_estimate& p : fit.parameters)
    if (!p.fixed) known.emplace_back(p.name);
  for (const char* point : {"smsy", "umsy", "sgen"}) known.emplace_back(point);
  for (const std::string& n : names)
    if (std::find(known.begin(), known.end(), n) == known.end()) {
      std::string list;
      for (const std::string& k : known) list += (list.empty() ? "" : ", ") + k;
      throw optimum_error(optimum_error::kind::bad_setting, optimum_error::field::none,
                          optimum_error::no_row,
                          "no profile interval for '" + n + "': this fit has " + list);
    }
  const auto wanted = [&](const std::string& n) {
    return names.empty() || std::find(names.begin(), names.end(), n) != names.end();
  };

  std::vector<profile_interval> out;
  bool curve_held = false;
  for (const parameter_estimate& p : fit.parameters)
    curve_held = curve_held || (p.fixed && std::string(p.name) != "rho");
  for (std::size_t u = 0; u < fit.parameters.size(); ++u) {
    const parameter_estimate& p = fit.parameters[u];
    if (p.fixed || !wanted(p.name)) continue;
    profiled_quantity q;
    q.name = p.name;
    q.estimate = p.estimate;
    q.se = p.se;
    const std::string name = p.name;
    if (name == "a") {
      q.lower = {0.0, p.estimate * std::exp(-30.0), false};
      q.upper = {kInf, p.estimate * std::exp(30.0), false};
    } else if (name == "rho") {
      q.ax.kind = axis_kind::atanh;
      q.lower = {-1.0, -std::tanh(9.0), false};
      q.upper = {1.0, std::tanh(9.0), false};
    } else {
      const optimum::theta_def& t = row.theta[u - 1];
      switch (t.search) {
        case theta_search::reciprocal_stock:
          q.lower = {0.0, 1e-8 / s_max, t.lower_attained};
          q.upper = {kInf, 1e8 / s_min, false};
          break;
        case theta_search::positive_exponent:
          // Shepherd's c may lie far above the ordinary range (a step that
          // sharpens between close stocks): the scan reaches beyond it.
          q.lower = {0.0, 1e-3, false};
          q.upper = {kInf, std::max(1e3, 1e2 * p.estimate), false};
          break;
        case theta_search::real_exponent: {
          const double spread = std::log(s_max / s_min);
          q.ax.kind = axis_kind::linear;
          q.ax.unit = spread > 0.0 ? spread : 1.0;
          q.lower = {-kInf, -700.0 / q.ax.unit, false};
          q.upper = {kInf, 700.0 / q.ax.unit, false};
          break;
        }
        case theta_search::breakpoint:
          q.lower = {s_min, s_min, true};
          q.upper = {s_max, s_max, true};
          break;
        case theta_search::autocorrelation:
          break;
      }
    }
    q.loglik = [&pr, name](double v) {
      const fixed_parameter f{name, v};
      return pr.held(&f, 1);
    };
    out.push_back(interval_of(q, fit.loglik, threshold, level, pr.fits, pr));
  }

  // Smsy, Umsy, Sgen of the median curve.
  std::vector<double> estimates(row.n_theta + 1);
  for (std::size_t u = 0; u < estimates.size(); ++u) estimates[u] = fit.parameters[u].estimate;
  const optimum_refpoints at = refpoints_at(fit.curve, estimates);
  const struct {
    const char* name;
    reference_point which;
  } points[] = {{"smsy", reference_point::smsy},
                {"umsy", reference_point::umsy},
                {"sgen", reference_point::sgen}};
  for (const auto& point : points) {
    if (!wanted(point.name)) continue;
    profiled_quantity q;
    q.name = point.name;
    q.estimate = value_of(at, point.which);
    q.se = kNaN;
    if (point.which == reference_point::umsy) {
      q.ax.kind = axis_kind::logit;
      q.lower = {0.0, logistic(-20.0), false};
      q.upper = {1.0, logistic(20.0), false};
    } else {
      q.lower = {0.0, q.estimate * std::exp(-30.0), false};
      q.upper = {kInf, q.estimate * std::exp(30.0), false};
    }
    const auto shapes = std::make_shared<shape_space>(refpoint_shapes(pr, point.which));
    q.loglik = [shapes](double v) {
      const double l = shapes->value(v, shape_search::local);
      // Where the continuation finds nothing, or its best shape at the end
      // of a range, the grids too.
      return l > -kInf ? l : shapes->value(v, shape_search::both);
    };
    q.loglik_global = [shapes](double v) { return shapes->value(v, shape_search::both); };
    q.reset = [shapes] { shapes->reset(); };
    q.mark = [shapes] { shapes->mark(); };
    q.rewind = [shapes] { shapes->rewind(); };
    if (curve_held) {
      profile_interval r;
      r.name = q.name;
      r.estimate = q.estimate;
      r.interval.method = "profile";
      r.interval.level = level;
      r.message = "not profiled: a curve parameter is held";
      out.push_back(r);
      continue;
    }
    profile_interval r = interval_of(q, fit.loglik, threshold, level, pr.fits, pr);
    if (fit.refpoints.bias_corrected)
      r.message += std::string(r.message.empty() ? "" : "; ") +
                   "the point of the median curve, without bias correction";
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace srk
