// SPDX-License-Identifier: MIT
#include "optimum/search.hpp"

#include <algorithm>
#include <boost/math/policies/policy.hpp>
#include <boost/math/tools/minima.hpp>
#include <boost/math/tools/toms748_solve.hpp>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "optimum/breakpoint.hpp"
#include "optimum/linear.hpp"

namespace srk::optimum {
namespace {

// Grid step in ln(theta): neighbouring nodes differ by a factor 1.4.
const double kStep = std::log(1.4);
// Brackets refined per search level, the lowest first.
constexpr std::size_t kMaxBrackets = 12;
// Iterations of the root finder per bracket. TOMS 748 converges
// superlinearly; 60 is far more than full precision takes.
constexpr std::uintmax_t kRootIterations = 60;
// The core of an exponent's grid, and its step in ln(c): an exponent shapes
// the curve less abruptly than a rate does (the objective of c is close to a
// quadratic in ln c over a factor of 2), so a ratio of 1.8 between nodes.
constexpr double kExponentLow = 0.02, kExponentHigh = 50.0;
const double kExponentStep = std::log(1.8);
// A step that sharpens between neighbouring stocks (Shepherd's c): the grid
// reaches c = 2 kStepWidths / (smallest ln(S_(k+1)/S_k)), where every stock
// but the one next to the step lies kStepWidths widths 1/c from it or more
// and the curve is its limit there to e^-40 = 4e-18; but not beyond
// kSharpestExponent (stocks within 1e-10 of each other), so that the grid
// keeps fewer than 60 nodes.
constexpr double kStepWidths = 40.0, kSharpestExponent = 1e12;
// Bits to which a bracket's root is located: full precision for the
// innermost level; for a level with others inside it, whose every
// evaluation is a search, 1e-12 relative, which puts the objective within
// rounding of its optimum (it is quadratic there).
constexpr unsigned kInnerBits = std::numeric_limits<double>::digits - 2;
constexpr unsigned kOuterBits = 40;
// Iterations of the root finder on a level with others inside it: TOMS 748
// reaches 40 bits in about 10 on a smooth derivative; where the inner
// optimum jumps (its derivative then has a step), it stops here with the
// bracket it has.
constexpr std::uintmax_t kOuterIterations = 16;
// How much finer than its own the grid of b*S may be for a curve that
// sees (b*S)^c.
constexpr double kMaxRefine = 3.0;
// Where nodes lie about a stock's step (stock_nodes): c ln(b S) = tau, the
// step's height at that stock 1/(1 + e^tau), from 1 - 1e-7 to 1e-7 (a
// partial step beyond them changes the objective by less than rounding).
constexpr std::array<double, workspace::kStepNodes> kStepTaus{-16.0, -4.0, 0.0, 4.0, 16.0};
// Relative amount by which a minimum must lie below the limit at infinity
// to count as attained: far above rounding (an objective of n terms holds
// about n eps), far below any difference that matters to a fit.
constexpr double kLimitTolerance = 1e-10;
// Nodes no grid value exceeds, so that a grid stays finite for any data.
constexpr double kLargest = 1e300;
// rho's grid: atanh(rho) in steps of 1 over [-3, 3] (rho = 0, -+0.76,
// -+0.96, -+0.995), and the edges at atanh(rho) = -+9 (|rho| = 1 - 3e-8),
// where the stationary variance of the first residual is beyond any
// data's. The profile of the likelihood in rho is smooth: for given curve
// parameters it is the log of a convex quadratic in rho plus
// -ln(1 - rho^2)/2, one minimum between nodes at most.
constexpr double kRhoGridEnd = 3.0, kRhoGridStep = 1.0, kRhoEdge = 9.0;
// A real exponent's grid: b ln(Smax/Smin) = sinh(u), u evenly spaced with
// steps of at most 0.25 over [-asinh(40), asinh(40)], and far points at
// b ln(Smax/Smin) = -+700, where the curve is its extreme stocks' alone.
constexpr double kRealSpan = 40.0, kRealStep = 0.25, kRealFar = 700.0;

using quiet = boost::math::policies::policy<
    boost::math::policies::domain_error<boost::math::policies::ignore_error>,
    boost::math::policies::evaluation_error<
        boost::math::policies::ignore_error>>;

// ln a held, at the coordinates `at`.
double held_log_a(const problem& p, const coords& at) {
  const int j = p.row->a_power_theta;
  return p.log_a_held + (j >= 0 ? p.a_held_slope * at[static_cast<std::size_t>(j)] : 0.0);
}

// The derivative of ln a held in theta_j (Cushing's units).
double held_slope(const problem& p, std::size_t j) {
  return p.a_held && p.row->a_power_theta == static_cast<int>(j) ? p.a_held_slope
                                                                 : 0.0;
}

// The sums of an evaluation over the rows, each kept in four partial sums
// (row i in the (i mod 4)-th, the rows past the last multiple of 4 in the
// first) added as (s0 + s1) + (s2 + s3): four chains of additions run side
// by side instead of one, a pass over 30 rows in about a quarter of the
// time, with rounding errors no larger than those of one running sum
// (Higham 2002, Accuracy and Stability of Numerical Algorithms, 4.2).
template <std::size_t M>
struct lane_sums {
  std::array<std::array<double, 4>, M> s{};
  double total(std::size_t m) const { return (s[m][0] + s[m][1]) + (s[m][2] + s[m][3]); }
};

// f(i, lane, sums) for every row i, with the lane a constant in the
// unrolled loop (so that the partial sums stay in registers).
template <std::size_t M, class F>
lane_sums<M> over_rows(std::size_t n, F&& f) {
  lane_sums<M> t;
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    f(i, std::integral_constant<std::size_t, 0>(), t);
    f(i + 1, std::integral_constant<std::size_t, 1>(), t);
    f(i + 2, std::integral_constant<std::size_t, 2>(), t);
    f(i + 3, std::integral_constant<std::size_t, 3>(), t);
  }
  for (; i < n; ++i) f(i, std::integral_constant<std::size_t, 0>(), t);
  return t;
}

// Independent errors. Held: a held (its gradient in ln a and, for
// Cushing, in b through a's units); otherwise a takes its closed form and
// the loops are those of the plain sum of squares. Sums: rss, then the
// gradient in ln a, then in each theta_j (lane_sums).
template <std::size_t N, bool Held>
point evaluate_independent(const problem& p, workspace& w, const coords& at) {
  const std::size_t n = p.n;
  const double* h = w.h.data();
  const double* dh = w.dh.data();
  const double* y = p.y;
  point r;
  r.theta = at;
  std::array<double, N + 1> slope{};
  if (Held)
    for (std::size_t j = 0; j < N; ++j) slope[j] = held_slope(p, j);
  const auto column = [&](std::size_t i, std::size_t j) {
    return Held ? dh[i * N + j] + slope[j] : dh[i * N + j];
  };
  if (p.error == error_model::lognormal) {
    // ln R = ln a + h + e: ln a is the mean of ln R - h.
    double log_a = 0.0;
    if (Held) {
      log_a = held_log_a(p, at);
    } else {
      const lane_sums<1> sum = over_rows<1>(n, [&](std::size_t i, auto l, lane_sums<1>& t) {
        t.s[0][l] += y[i] - h[i];
      });
      log_a = sum.total(0) / static_cast<double>(n);
    }
    const lane_sums<N + 2> t = over_rows<N + 2>(n, [&](std::size_t i, auto l, lane_sums<N + 2>& u) {
      const double e = y[i] - h[i] - log_a;
      u.s[0][l] += e * e;
      if (Held) u.s[1][l] += e;
      for (std::size_t j = 0; j != N; ++j) u.s[j + 2][l] += e * column(i, j);
    });
    // dP/dtheta_j = -2 sum e_i dh_i/dtheta_j; the term through ln a
    // vanishes at its optimum (sum e_i = 0).
    for (std::size_t j = 0; j < N; ++j) r.grad[j] = -2.0 * t.total(j + 2);
    if (Held) r.grad_log_a = -2.0 * t.total(1);
    r.log_a = log_a;
    r.rss = t.total(0);
  } else {
    // R = a exp(h) + e: with g = exp(h - max h), the best a g-coefficient
    // is sum R g / sum g^2 (a = 0 if that is not positive).
    double h_max = -std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < n; ++i) h_max = std::max(h_max, h[i]);
    double* g = w.g.data();
    for (std::size_t i = 0; i < n; ++i) g[i] = std::isinf(h_max) ? 0.0 : std::exp(h[i] - h_max);
    double coef = 0.0;
    if (Held) {
      coef = std::exp(held_log_a(p, at) + h_max);
    } else {
      const lane_sums<2> sums = over_rows<2>(n, [&](std::size_t i, auto l, lane_sums<2>& t) {
        t.s[0][l] += g[i] * g[i];
        t.s[1][l] += y[i] * g[i];
      });
      coef = sums.total(1) / sums.total(0);
      if (!(coef > 0.0)) {
        coef = 0.0;
        r.a_at_zero = true;
      }
    }
    const lane_sums<N + 2> t = over_rows<N + 2>(n, [&](std::size_t i, auto l, lane_sums<N + 2>& u) {
      const double e = y[i] - coef * g[i];
      u.s[0][l] += e * e;
      if (Held) u.s[1][l] += e * g[i];
      for (std::size_t j = 0; j != N; ++j) u.s[j + 2][l] += e * g[i] * column(i, j);
    });
    for (std::size_t j = 0; j < N; ++j) r.grad[j] = -2.0 * coef * t.total(j + 2);
    if (Held) r.grad_log_a = -2.0 * coef * t.total(1);
    r.log_a = std::log(coef) - h_max;
    r.rss = t.total(0);
  }
  r.value = std::isnan(r.rss) ? std::numeric_limits<double>::infinity() : r.rss;
  return r;
}

// The same under AR(1) errors: residuals e, whitened v_t = s_t (e_t -
// phi_t e_(t-1)), P = sum v^2 * exp(-2/n sum ln s_t). The derivative of a
// whitened column u in rho is ds_t (u_t - phi_t u_(t-1)) - s_t dphi_t
// u_(t-1).
template <std::size_t N>
point evaluate_ar1(const problem& p, workspace& w, const coords& at) {
  const std::size_t n = p.n;
  prepare_whitening(p, w, at[kRho]);
  const double* h = w.h.data();
  const double* dh = w.dh.data();
  const double* s = w.ar_s.data();
  const double* phi = w.ar_phi.data();
  const double* ds = w.ar_ds.data();
  const double* dphi = w.ar_dphi.data();
  double* e = w.e.data();
  double* g = w.g.data();
  const bool lognormal = p.error == error_model::lognormal;
  point r;
  r.theta = at;

  // The regressor of the linear coefficient (1 for ln a, g for a's
  // multiple) and the response (ln R - h, or R).
  double h_max = -std::numeric_limits<double>::infinity();
  if (!lognormal) {
    for (std::size_t i = 0; i < n; ++i) h_max = std::max(h_max, h[i]);
    for (std::size_t i = 0; i < n; ++i)
      g[i] = std::isinf(h_max) ? 0.0 : std::exp(h[i] - h_max);
  } else {
    for (std::size_t i = 0; i < n; ++i) g[i] = 1.0;
  }
  const auto response = [&](std::size_t t) {
    return lognormal ? p.y[t] - h[t] : p.y[t];
  };
  double coef = 0.0;
  if (p.a_held) {
    coef = lognormal ? held_log_a(p, at) : std::exp(held_log_a(p, at) + h_max);
  } else {
    double sxy = 0.0, sxx = 0.0;
    for (std::size_t t = 0; t < n; ++t) {
      const double wx = s[t] * (g[t] - (t ? phi[t] * g[t - 1] : 0.0));
      const double wy = s[t] * (response(t) - (t ? phi[t] * response(t - 1) : 0.0));
      sxy += wx * wy;
      sxx += wx * wx;
    }
    coef = sxy / sxx;
    if (!lognormal && !(coef > 0.0)) {
      coef = 0.0;
      r.a_at_zero = true;
    }
  }
  for (std::size_t t = 0; t < n; ++t) e[t] = response(t) - coef * g[t];

  std::array<double, N + 1> slope{};
  for (std::size_t j = 0; j < N; ++j) slope[j] = held_slope(p, j);
  double rss = 0.0, drho = 0.0, grad_a = 0.0;
  std::array<double, N + 1> grad{};
  for (std::size_t t = 0; t < n; ++t) {
    const double prev = t ? e[t - 1] : 0.0;
    const double v = s[t] * (e[t] - phi[t] * prev);
    rss += v * v;
    drho += v * (ds[t] * (e[t] - phi[t] * prev) - s[t] * dphi[t] * prev);
    // d e_t / d theta_j = -coef g_t (dh_tj + slope_j) (g = 1 lognormal).
    const double gp = t ? g[t - 1] : 0.0;
    for (std::size_t j = 0; j < N; ++j) {
      const double cur = g[t] * (dh[t * N + j] + slope[j]);
      const double before = t ? gp * (dh[(t - 1) * N + j] + slope[j]) : 0.0;
      grad[j] += v * s[t] * (cur - phi[t] * before);
    }
    grad_a += v * s[t] * (g[t] - phi[t] * gp);
  }
  const double scale = lognormal ? 1.0 : coef;
  const double factor = std::exp(-2.0 * w.ar_log_det / static_cast<double>(n));
  for (std::size_t j = 0; j < N; ++j) r.grad[j] = -2.0 * scale * grad[j] * factor;
  r.grad[kRho] = factor * (2.0 * drho -
                           rss * 2.0 * w.ar_dlog_det / static_cast<double>(n));
  if (p.a_held) r.grad_log_a = -2.0 * scale * grad_a * factor;
  r.log_a = lognormal ? coef : std::log(coef) - h_max;
  r.rss = rss;
  r.factor = factor;
  const double value = rss * factor;
  r.value = std::isnan(value) ? std::numeric_limits<double>::infinity() : value;
  return r;
}

template <std::size_t N>
point evaluate_n(const problem& p, workspace& w, const coords& at, bool keep) {
  ++w.evaluations;
  shape_at(p, w, at.data(), keep);
  if (p.ar1) return evaluate_ar1<N>(p, w, at);
  return p.a_held ? evaluate_independent<N, true>(p, w, at)
                  : evaluate_independent<N, false>(p, w, at);
}

// A geometric grid with ratio exp(step) between lo and hi: writes the
// nodes from x[m] on and returns the new m.
std::size_t geometric(double lo, double hi, double step, std::size_t max_steps,
                      double* x, where* kind, std::size_t m) {
  const double span = std::log(hi) - std::log(lo);
  const double wanted = std::ceil(span / step);
  const std::size_t steps =
      wanted >= static_cast<double>(max_steps) ? max_steps
                                               : std::max<std::size_t>(static_cast<std::size_t>(wanted), 1);
  for (std::size_t k = 0; k <= steps; ++k) {
    x[m] = lo * std::exp(span * static_cast<double>(k) / static_cast<double>(steps));
    kind[m++] = where::interior;
  }
  return m;
}

// The top of an exponent's grid: beyond it the curve is its limit over the
// data, to within rounding.
double exponent_top(const problem& p, const theta_def& t) {
  if (!t.sharpens_between_stocks || !(p.min_log_gap > 0.0)) return kExponentHigh;
  return std::min(std::max(kExponentHigh, 2.0 * kStepWidths / p.min_log_gap),
                  kSharpestExponent);
}

// Beyond c = 50, where (b S)^c steps within less than a node's spacing in
// b: nodes around every stock's step, at c ln(b S) = tau for the taus of
// kStepTaus, among the interior nodes x[1 .. m). Between the steps the
// curve is flat to within their tails (whose derivative underflows to 0
// when c is large); a partial step at one stock, whose basin in b is 1/c
// wide, lies among its stock's nodes, so that the signs of the derivative
// there bracket it. Returns the new m.
std::size_t stock_nodes(const problem& p, double c, double* x, where* kind, std::size_t m) {
  const std::size_t first = m;
  for (std::size_t k = 0; k < p.n_sorted; ++k)
    for (double tau : kStepTaus) {
      const double b = std::exp(tau / c) / p.sorted_stocks[k];
      if (b > x[0] && std::isfinite(b)) x[m++] = b;
    }
  if (m == first) return m;
  std::sort(x + 1, x + m);
  m = static_cast<std::size_t>(std::unique(x + 1, x + m) - x);
  for (std::size_t k = 1; k < m; ++k) kind[k] = where::interior;
  return m;
}

// rho's grid: even in atanh(rho), the edges at its ends.
std::size_t rho_grid(double* x, where* kind) {
  std::size_t m = 0;
  x[m] = -std::tanh(kRhoEdge);
  kind[m++] = where::lower;
  const auto steps = static_cast<std::size_t>(2.0 * kRhoGridEnd / kRhoGridStep);
  for (std::size_t k = 0; k <= steps; ++k) {
    x[m] = std::tanh(-kRhoGridEnd + 2.0 * kRhoGridEnd * static_cast<double>(k) /
                                         static_cast<double>(steps));
    kind[m++] = where::interior;
  }
  x[m] = std::tanh(kRhoEdge);
  kind[m++] = where::upper;
  return m;
}

// Grid over coordinate `c` at the other coordinates `at`: its lower bound,
// a core on the data's scale, a few sparser nodes beyond it and the far
// node. Returns the number of nodes.
std::size_t build_grid(const problem& p, std::size_t c, const coords& at,
                       double* x, where* kind) {
  if (c == kRho) return rho_grid(x, kind);
  const theta_def& t = p.row->theta[c];
  std::size_t m = 0;
  if (t.search == theta_search::real_exponent) {
    // b ln(Smax/Smin) = sinh(u): the curve's range over the data in units
    // of e, fine near 0 and geometric beyond.
    const double spread = std::log(p.s_max / p.s_min);
    const double unit = spread > 0.0 ? 1.0 / spread : 1.0;
    const double u_end = std::asinh(kRealSpan);
    const auto steps = static_cast<std::size_t>(std::ceil(2.0 * u_end / kRealStep));
    x[m] = -kRealFar * unit;
    kind[m++] = where::far;
    for (std::size_t k = 0; k <= steps; ++k) {
      const double u = -u_end + 2.0 * u_end * static_cast<double>(k) / static_cast<double>(steps);
      x[m] = std::sinh(u) * unit;
      kind[m++] = where::interior;
    }
    x[m] = kRealFar * unit;
    kind[m++] = where::far;
    return m;
  }
  // An exponent c: geometric over [0.02, 50], beyond which the curve is
  // within a few per cent of its limits (a line, a step) over the data; for
  // a step that sharpens between stocks, on with the same ratio to the top
  // where it is its limit to within rounding.
  double lo = kExponentLow, hi = kExponentHigh, step = kExponentStep;
  double top = t.search == theta_search::positive_exponent ? exponent_top(p, t) : hi;
  std::array<double, 3> tail{10.0, 0.0, 0.0};
  double far = 100.0;
  if (t.search == theta_search::reciprocal_stock) {
    // b*S between 0.01 at the largest stock and 100 at the smallest (or at
    // the smallest gap between stocks, for an exp(-bS) shape): below, the
    // curve is a straight line to within 1 %, its objective a smooth
    // function of b close to a quadratic; above, the shape is within 1 % of
    // its limit at infinity, its objective close to a quadratic in 1/b.
    // There the grid thins out to the far node, b*S = 1e10. For a curve that
    // sees (b*S)^c, the same in (b*S)^c.
    double small = p.s_min;
    if (t.shape_uses_differences && p.min_gap > 0.0)
      small = std::min(small, p.min_gap);
    double inv = 1.0;
    if (t.grid_power >= 0) {
      const double power = at[static_cast<std::size_t>(t.grid_power)];
      inv = 1.0 / std::min(std::max(power, kExponentLow), kExponentHigh);
    }
    lo = std::pow(1e-2, inv) / p.s_max;
    hi = std::pow(1e2, inv) / small;
    // Finer in b as c grows, where each stock's term of the objective turns
    // over within a factor e^(1/c) of b, but at most kMaxRefine times finer
    // than for b*S itself (the curve a near-step, a hockey stick's
    // neighbour).
    step = kStep * std::max(inv, 1.0 / kMaxRefine);
    tail = {std::pow(1e2, inv), std::pow(1e4, inv), std::pow(1e6, inv)};
    far = std::pow(1e8, inv);
  }
  lo = std::max(lo, 1.0 / kLargest);
  hi = std::min(std::max(hi, lo), kLargest);
  x[m] = t.lower;
  kind[m++] = where::lower;
  // The lower bound, steps + 1 nodes, the tail and the far node.
  m = geometric(lo, hi, step, workspace::kMaxNodes - 3 - tail.size(), x, kind, m);
  if (top > hi) {
    // The same ratio on from hi (the node at hi written again, the same).
    m = geometric(hi, top, step, workspace::kMaxNodes - 3 - tail.size() - m, x, kind, m - 1);
    hi = top;
  }
  for (double f : tail) {
    if (f > 0.0 && hi * f < kLargest && hi * f > x[m - 1]) {
      x[m] = hi * f;
      kind[m++] = t.search == theta_search::positive_exponent ? where::far : where::interior;
    }
  }
  if (t.grid_power >= 0 && at[static_cast<std::size_t>(t.grid_power)] > kExponentHigh)
    m = stock_nodes(p, at[static_cast<std::size_t>(t.grid_power)], x, kind, m);
  x[m] = std::max(std::min(hi * far, kLargest), x[m - 1]);
  kind[m++] = where::far;
  return m;
}

// One level's grid: its nodes, where each lies, and the objective there.
struct grid_view {
  double* x;
  where* kind;
  point* node;
  std::size_t m;
};

// The intervals [k, k+1] of the grid where the derivative in coordinate c
// turns from negative to positive, at most kMaxBrackets of them, those with
// the lowest end value first. Returns their number.
std::size_t brackets(const grid_view& g, std::size_t c,
                     std::array<std::size_t, kMaxBrackets>& out) {
  const auto low_end = [&](std::size_t k) {
    return std::min(g.node[k].value, g.node[k + 1].value);
  };
  std::size_t nb = 0;
  for (std::size_t k = 0; k + 1 < g.m; ++k) {
    if (!(g.node[k].grad[c] < 0.0 && g.node[k + 1].grad[c] > 0.0)) continue;
    if (nb == kMaxBrackets) {
      if (!(low_end(k) < low_end(out[nb - 1]))) continue;
      --nb;
    }
    std::size_t at = nb++;
    for (; at > 0 && low_end(k) < low_end(out[at - 1]); --at)
      out[at] = out[at - 1];
    out[at] = k;
  }
  return nb;
}

// The lowest of the candidates offered, the first of equal ones.
struct best_of {
  point best;
  where kind = where::interior;
  bool have = false;
  void consider(const point& q, where k) {
    if (!have || q.value < best.value) {
      best = q;
      kind = k;
      have = true;
    }
  }
};


class level_search {
 public:
  level_search(const problem& p, workspace& w, inner_solver inner,
               const std::array<std::size_t, kMaxCoords>& levels, std::size_t m)
      : p_(p), w_(w), inner_(inner), levels_(levels), m_(m) {}

  point run(const coords& at) { return minimize(m_, at); }

 private:
  point inner(const coords& at) {
    switch (inner_) {
      case inner_solver::linear:
        return linear_fit(p_, w_, at);
      case inner_solver::breakpoint:
        return breakpoint_fit(p_, w_, at);
      case inner_solver::evaluate:
        break;
    }
    // The shape at theta is worth keeping while every level of theta is at
    // a node of its grid: those recur, the points of a root-finder do not.
    bool keep = true;
    for (std::size_t l = 0; l < m_; ++l)
      if (levels_[l] != kRho && !on_grid_[l]) keep = false;
    return evaluate(p_, w_, at, keep);
  }

  // The optimum over the coordinates levels_[0 .. depth-1] (and what the
  // inner solver solves) with the others as in `theta`: the objective of
  // the outermost of them is the optimum of those inside it.
  point minimize(std::size_t depth, coords theta) {
    if (depth == 0) return inner(theta);
    const std::size_t c = levels_[depth - 1];
    const auto f = [&](double v) {
      theta[c] = v;
      return minimize(depth - 1, theta);
    };
    const std::size_t base = (depth - 1) * w_.node_stride;
    grid_view g{&w_.grid[base], &w_.grid_kind[base], &w_.nodes[base], 0};
    g.m = build_grid(p_, c, theta, g.x, g.kind);
    on_grid_[depth - 1] = true;
    for (std::size_t k = 0; k < g.m; ++k) g.node[k] = f(g.x[k]);
    on_grid_[depth - 1] = false;

    // Candidates, interior ones first so that they win ties: the minimum in
    // every bracket, a node where the derivative is exactly 0, then the
    // grid's ends.
    best_of best;
    std::array<std::size_t, kMaxBrackets> bracket{};
    const std::size_t nb = brackets(g, c, bracket);
    const bool exponent = c < p_.row->n_theta &&
                          p_.row->theta[c].search == theta_search::positive_exponent;
    for (std::size_t b = 0; b < nb; ++b) {
      const std::size_t k = bracket[b];
      // An exponent's objective flattens onto its limit at infinity, where
      // the derivative's signs are rounding: no minimum below the limit lies
      // between two nodes that are not below it (its features are a unit
      // of ln c wide, wider than the grid's steps).
      if (exponent && !limit_is_lower(g, std::min(g.node[k].value, g.node[k + 1].value)))
        continue;
      const point q = root(f, c, g.x[k], g.x[k + 1], g.node[k].grad[c],
                           g.node[k + 1].grad[c], depth == 1 ? kInnerBits : kOuterBits);
      best.consider(q, kind_of(c, q.theta[c]));
    }
    for (std::size_t k = 1; k + 1 < g.m; ++k)
      if (g.node[k].grad[c] == 0.0) best.consider(g.node[k], kind_of(c, g.x[k]));
    best.consider(g.node[0], g.kind[0]);
    best.consider(g.node[g.m - 1], g.kind[g.m - 1]);
    // An interior node lower than every candidate: the derivative's signs
    // missed its minimum (a derivative lost in rounding on a flat stretch).
    // Refine it on its two neighbouring intervals by the values alone.
    std::size_t lowest = 1;
    for (std::size_t k = 2; k + 1 < g.m; ++k)
      if (g.node[k].value < g.node[lowest].value) lowest = k;
    if (g.m > 2 && g.node[lowest].value < best.best.value) {
      best.consider(g.node[lowest], kind_of(c, g.x[lowest]));
      const point q = polish_by_values(f, g.x[lowest - 1], g.x[lowest + 1]);
      best.consider(q, kind_of(c, q.theta[c]));
    }
    if (best.kind == where::interior && !limit_is_lower(g, best.best.value))
      best.kind = where::far;
    best.best.state[c] = best.kind;
    return best.best;
  }

  // Whether `value` lies below the far nodes' (the limit at infinity's) by
  // more than rounding: a minimum no lower than the limit, where the
  // objective flattens toward it (its derivative's sign then lost in
  // rounding), stands for the limit rather than an attained optimum.
  static bool limit_is_lower(const grid_view& g, double value) {
    double limit = std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < g.m; ++k)
      if (g.kind[k] == where::far) limit = std::min(limit, g.node[k].value);
    return !(value >= limit - kLimitTolerance * std::fabs(limit));
  }

  // Where an optimum of coordinate c at v lies: an exponent beyond the top
  // of its grid's core (the curve there within a few per cent of a step or
  // a spike over the data, its objective within rounding of its limit's)
  // stands for its limit; everything else is interior.
  where kind_of(std::size_t c, double v) const {
    if (c < p_.row->n_theta && p_.row->theta[c].search == theta_search::positive_exponent &&
        v > exponent_top(p_, p_.row->theta[c]))
      return where::far;
    return where::interior;
  }

  // The root of dP/dtheta_c in [a, b], where it changes sign from da < 0 to
  // db > 0, and the objective there.
  template <class F>
  point root(const F& f, std::size_t c, double a, double b, double da,
             double db, unsigned bits) {
    const auto derivative = [&](double v) { return f(v).grad[c]; };
    std::uintmax_t iterations = bits == kInnerBits ? kRootIterations : kOuterIterations;
    std::pair<double, double> r{a, b};
    try {
      r = boost::math::tools::toms748_solve(
          derivative, a, b, da, db, boost::math::tools::eps_tolerance<double>(bits),
          iterations, quiet());
    } catch (...) {
      r = {a, b};
    }
    double v = r.first + (r.second - r.first) / 2.0;
    if (!(v >= a && v <= b)) v = a + (b - a) / 2.0;
    return f(v);
  }

  // Brent's minimisation of the objective's values on [a, b].
  template <class F>
  point polish_by_values(const F& f, double a, double b) {
    std::uintmax_t iterations = kRootIterations;
    const auto value = [&](double v) { return f(v).value; };
    const auto r = boost::math::tools::brent_find_minima(
        value, a, b, std::numeric_limits<double>::digits, iterations);
    return f(r.first);
  }

  const problem& p_;
  workspace& w_;
  inner_solver inner_;
  std::array<std::size_t, kMaxCoords> levels_;
  std::size_t m_;
  std::array<bool, kMaxCoords> on_grid_{};  // level l is evaluating its grid
};

// The AR(1) factor of a gap of k years: c = (1 - q^k)/(1 - q) with
// q = rho^2, the variance of k steps of unit innovations, and dc/drho;
// summed term by term for small k (no cancellation as |rho| -> 1).
void gap_variance(double rho, double k, double& c, double& dc) {
  const double q = rho * rho;
  if (k <= 64.0) {
    c = 1.0;
    dc = 0.0;
    double power = 1.0;  // q^(j-1)
    for (double j = 1.0; j < k; j += 1.0) {
      dc += 2.0 * j * rho * power;
      power *= q;
      c += power;
    }
    return;
  }
  const double qk = std::pow(q, k);
  c = (1.0 - qk) / (1.0 - q);
  dc = (2.0 * rho * (1.0 - qk) - 2.0 * k * (qk / (rho == 0.0 ? 1.0 : rho)) * (1.0 - q)) /
       ((1.0 - q) * (1.0 - q));
}

}  // namespace

workspace::workspace(std::size_t n) {
  // Everything that any search of n rows may need.
  grow(n, kMaxCoords, true, true, kMaxTheta + 4, true);
}

namespace {

template <class T>
void at_least(std::vector<T>& v, std::size_t n, T fill) {
  if (v.size() < n) v.assign(n, fill);
}

}  // namespace

void workspace::grow(std::size_t n, std::size_t levels, bool need_g, bool ar1,
                     std::size_t columns, bool need_order) {
  at_least(h, n, 0.0);
  at_least(dh, n * kMaxTheta, 0.0);
  if (need_g) at_least(g, n, 0.0);
  at_least(cols, n * columns, 0.0);
  if (need_order) at_least(order, n, std::size_t{0});
  if (ar1) {
    at_least(e, n, 0.0);
    at_least(ar_s, n, 1.0);
    at_least(ar_phi, n, 0.0);
    at_least(ar_ds, n, 0.0);
    at_least(ar_dphi, n, 0.0);
  }
  node_stride = kMaxNodes + kStepNodes * n;
  at_least(nodes, levels * node_stride, point{});
  at_least(grid, levels * node_stride, 0.0);
  at_least(grid_kind, levels * node_stride, where::interior);
  ar_ready = false;
}

void workspace::reserve(const problem& p) {
  const search_plan plan = plan_of(p);
  const bool breakpoint = plan.inner == inner_solver::breakpoint;
  const std::size_t columns = breakpoint                              ? 6
                              : plan.inner == inner_solver::linear ? p.row->n_theta + 2
                                                                   : 0;
  grow(p.n, plan.levels, p.ar1 || p.error == error_model::normal, p.ar1, columns, breakpoint);
}

void prepare_whitening(const problem& p, workspace& w, double rho) {
  if (w.ar_ready && w.ar_rho == rho) return;
  const std::size_t n = p.n;
  const double q = rho * rho;
  // The first residual, stationary: s_0 = sqrt(1 - rho^2).
  w.ar_s[0] = std::sqrt((1.0 - rho) * (1.0 + rho));
  w.ar_ds[0] = -rho / w.ar_s[0];
  w.ar_phi[0] = 0.0;
  w.ar_dphi[0] = 0.0;
  double log_det = 0.5 * std::log1p(-q), dlog_det = -rho / ((1.0 - rho) * (1.0 + rho));
  for (std::size_t t = 1; t < n; ++t) {
    const double k = p.gap[t];
    if (k == 1.0) {
      w.ar_s[t] = 1.0;
      w.ar_ds[t] = 0.0;
      w.ar_phi[t] = rho;
      w.ar_dphi[t] = 1.0;
      continue;
    }
    double c = 1.0, dc = 0.0;
    gap_variance(rho, k, c, dc);
    const double dlog_c = dc / c;
    w.ar_s[t] = 1.0 / std::sqrt(c);
    w.ar_ds[t] = -0.5 * w.ar_s[t] * dlog_c;
    w.ar_phi[t] = std::pow(rho, k);
    w.ar_dphi[t] = k * std::pow(rho, k - 1.0);
    log_det -= 0.5 * std::log(c);
    dlog_det -= 0.5 * dlog_c;
  }
  w.ar_log_det = log_det;
  w.ar_dlog_det = dlog_det;
  w.ar_rho = rho;
  w.ar_ready = true;
}

point evaluate(const problem& p, workspace& w, const coords& at, bool keep) {
  switch (p.row->n_theta) {
    case 0:
      return evaluate_n<0>(p, w, at, keep);
    case 1:
      return evaluate_n<1>(p, w, at, keep);
    default:
      return evaluate_n<2>(p, w, at, keep);
  }
}

void shape_at(const problem& p, workspace& w, const double* theta, bool keep) {
  shape_cache& c = w.shapes;
  const std::size_t n = p.n, N = p.row->n_theta;
  if (c.enabled() && N > 0) {
    if (const double* e = c.find(theta)) {
      std::copy(e, e + n, w.h.begin());
      std::copy(e + n, e + n + n * N, w.dh.begin());
      return;
    }
  }
  p.row->shape(p.x, n, theta, w.h.data(), w.dh.data());
  if (keep && c.enabled() && N > 0) {
    if (double* e = c.insert(theta)) {
      std::copy(w.h.begin(), w.h.begin() + static_cast<std::ptrdiff_t>(n), e);
      std::copy(w.dh.begin(), w.dh.begin() + static_cast<std::ptrdiff_t>(n * N), e + n);
    }
  }
}

namespace {

std::uint64_t bits_of(double v) {
  std::uint64_t u = 0;
  std::memcpy(&u, &v, sizeof u);
  return u;
}

// The finaliser of splitmix64 (Steele, Lea & Flood 2014): every input bit
// reaches every output bit.
std::uint64_t mix64(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

void shape_cache::bind(const curve_row& row, const stock_point* x, std::size_t n) {
  if (!enabled_) return;
  const std::size_t N = row.n_theta;
  const bool same = row_ == &row && n_ == n &&
                    (n == 0 || std::memcmp(x_.data(), x, n * sizeof(stock_point)) == 0);
  if (same) return;
  row_ = &row;
  n_ = n;
  n_theta_ = N;
  x_.assign(x, x + n);
  stride_ = n * (1 + N);
  capacity_ = stride_ == 0 ? 0 : std::min(kMaxEntries, kMaxDoubles / stride_);
  used_ = 0;
  if (keys_.size() < capacity_ * kMaxTheta) keys_.assign(capacity_ * kMaxTheta, 0.0);
  if (values_.size() < capacity_ * stride_) values_.assign(capacity_ * stride_, 0.0);
  std::size_t slots = 1;
  while (slots < 2 * capacity_) slots *= 2;
  slots_.assign(capacity_ == 0 ? 0 : slots, 0u);
}

std::size_t shape_cache::slot_of(const double* theta) const {
  std::uint64_t h = 0;
  for (std::size_t j = 0; j < n_theta_; ++j) h = mix64(h ^ bits_of(theta[j]));
  return static_cast<std::size_t>(h) & (slots_.size() - 1);
}

const double* shape_cache::find(const double* theta) const {
  if (used_ == 0) return nullptr;
  for (std::size_t s = slot_of(theta);; s = (s + 1) & (slots_.size() - 1)) {
    const std::uint32_t e = slots_[s];
    if (e == 0) return nullptr;
    const double* key = &keys_[(e - 1) * kMaxTheta];
    bool match = true;
    for (std::size_t j = 0; j < n_theta_; ++j) match = match && bits_of(key[j]) == bits_of(theta[j]);
    if (match) return &values_[(e - 1) * stride_];
  }
}

double* shape_cache::insert(const double* theta) {
  if (used_ >= capacity_) return nullptr;
  std::size_t s = slot_of(theta);
  while (slots_[s] != 0) s = (s + 1) & (slots_.size() - 1);
  double* key = &keys_[used_ * kMaxTheta];
  for (std::size_t j = 0; j < n_theta_; ++j) key[j] = theta[j];
  slots_[s] = static_cast<std::uint32_t>(++used_);
  return &values_[(used_ - 1) * stride_];
}

search_plan plan_of(const problem& p) {
  const curve_row& row = *p.row;
  search_plan plan;
  if (row.has_breakpoint() && !p.held[0]) {
    plan.inner = inner_solver::breakpoint;
  } else if (row.log_linear && p.error == error_model::lognormal && !p.a_held &&
             row.n_theta > 0) {
    plan.inner = inner_solver::linear;
  }
  if (plan.inner == inner_solver::evaluate)
    for (std::size_t j = 0; j < row.n_theta; ++j)
      if (!p.held[j]) plan.coord[plan.levels++] = j;
  if (p.ar1 && !p.held[kRho]) plan.coord[plan.levels++] = kRho;
  return plan;
}

point search(const problem& p, workspace& w) {
  w.ar_ready = false;
  coords at{};
  for (std::size_t c = 0; c < kMaxCoords; ++c)
    if (p.held[c]) at[c] = p.held_value[c];
  if (!p.ar1) at[kRho] = 0.0;
  const search_plan plan = plan_of(p);
  level_search s(p, w, plan.inner, plan.coord, plan.levels);
  return s.run(at);
}

}  // namespace srk::optimum
