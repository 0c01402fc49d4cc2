// SPDX-License-Identifier: MIT
// The curves of the second engine, each described once: its log-shape,
// its parameters and their bounds, how they scale with the units, and its
// reference points, in closed form or by a root-finder.
//
// At equilibrium a stock S that produces f(S) recruits
// can give up the surplus f(S) - S; that yield is largest where f'(S) = 1
// (Hilborn & Walters 1992, Quantitative Fisheries Stock Assessment, ch. 7),
// which needs a > 1; the harvest rate there is Umsy = 1 - Smsy/f(Smsy).
// Sgen is the stock that recovers to Smsy in one generation without
// fishing, f(Sgen) = Smsy (Holt, Cass, Holtby & Riddell 2009, CSAS Res. Doc.
// 2009/058). Given the unfished spawners per recruit phi0, the unfished
// equilibrium is S0 = phi0 R0 with f(S0) = R0, and the steepness is
// h = f(0.2 S0)/R0 (Mace & Doonan 1988; Myers, Bowen & Barrowman 1999, Can.
// J. Fish. Aquat. Sci. 56:2404-2419).
#include <algorithm>
#include <boost/math/policies/policy.hpp>
#include <boost/math/special_functions/lambert_w.hpp>
#include <boost/math/tools/toms748_solve.hpp>
#include <cmath>
#include <cstdint>
#include <limits>

#include "optimum/curve_row.hpp"

namespace srk::optimum {
namespace {


// Lambert W's principal branch, NaN rather than an exception outside its
// domain.
using quiet_policy = boost::math::policies::policy<
    boost::math::policies::domain_error<boost::math::policies::errno_on_error>,
    boost::math::policies::overflow_error<
        boost::math::policies::errno_on_error>,
    boost::math::policies::evaluation_error<
        boost::math::policies::errno_on_error>>;
double lambert_w0(double z) {
  return boost::math::lambert_w0(z, quiet_policy());
}

bool has_spr0(double spr0) { return std::isfinite(spr0) && spr0 > 0.0; }

// The root of an increasing function F in [lo, hi] with F(lo) < 0 < F(hi),
// to full precision (TOMS 748: Alefeld, Potra & Shi 1995); NaN if the
// bracket is not one.
template <class F>
double increasing_root(const F& f, double lo, double hi) {
  if (!(f(lo) < 0.0 && f(hi) > 0.0)) return std::nan("");
  std::uintmax_t iterations = 200;
  try {
    const auto r = boost::math::tools::toms748_solve(
        f, lo, hi, boost::math::tools::eps_tolerance<double>(
                       std::numeric_limits<double>::digits - 1),
        iterations, quiet_policy());
    return r.first + (r.second - r.first) / 2.0;
  } catch (...) {
    return std::nan("");
  }
}

// An upper end hi > lo with F(hi) < 0 for a function F that falls to
// -infinity, found by doubling hi - lo; NaN if none within double range.
template <class F>
double falling_end(const F& f, double lo, double step) {
  for (int k = 0; k < 2100 && std::isfinite(lo + step); ++k, step *= 2.0)
    if (f(lo + step) < 0.0) return lo + step;
  return std::nan("");
}

// Beverton & Holt (1957), R = a S / (1 + b S): through the origin with
// slope a, so that a is recruits per spawner at low stock (as for Ricker,
// Shepherd and the hockey stick).
struct beverton_holt {
  static constexpr std::size_t n_theta = 1;
  static constexpr bool zero_at_origin = true;
  template <class T>
  static T log_shape(const stock_point& x, const T* theta) {
    using std::log1p;
    return x.log_s - log1p(theta[0] * x.s);
  }

  //   R tends to the asymptote a/b as S grows (Rmax; no Smax).
  //   f'(S) = a / (1 + bS)^2 = 1 at 1 + b Smsy = sqrt(a):
  //     Smsy = (sqrt(a) - 1)/b, Umsy = 1 - (1 + b Smsy)/a = 1 - 1/sqrt(a).
  //   f(S) = S at 1 + b S = a: Seq = (a - 1)/b.
  //   f(S) = Smsy: S (a - b Smsy) = Smsy, Sgen = Smsy / (a - sqrt(a) + 1).
  //   S0 = (a phi0 - 1)/b, R0 = S0/phi0 = (a phi0 - 1)/(b phi0);
  //   h = 0.2 a phi0 / (1 + 0.2 (a phi0 - 1)) = a phi0 / (4 + a phi0).
  static void refpoints(double a, const double* theta, double spr0,
                        optimum_refpoints& p) {
    const double b = theta[0];
    if (!(a > 0.0 && b > 0.0 && std::isfinite(a) && std::isfinite(b))) return;
    p.rmax = a / b;
    if (a > 1.0) {
      const double root = std::sqrt(a);
      p.smsy = (root - 1.0) / b;
      p.umsy = 1.0 - 1.0 / root;
      p.seq = (a - 1.0) / b;
      p.sgen = p.smsy / (a - root + 1.0);
    }
    if (has_spr0(spr0)) {
      const double ap = a * spr0;
      p.h = ap / (4.0 + ap);
      if (ap > 1.0) p.r0 = (ap - 1.0) / (b * spr0);
    }
  }
};

// Ricker (1954), R = a S exp(-b S).
struct ricker {
  static constexpr std::size_t n_theta = 1;
  static constexpr bool zero_at_origin = true;
  template <class T>
  static T log_shape(const stock_point& x, const T* theta) {
    return x.log_s - theta[0] * x.s;
  }

  //   f'(S) = a exp(-bS) (1 - bS) = 0 at the peak, Smax = 1/b, with
  //   Rmax = a/(b e).
  //   f'(S) = 1 has the explicit solution (Scheuerell 2016, PeerJ 4:e1623),
  //   W0 the principal branch of the Lambert W function:
  //     Smsy = (1 - W0(e/a))/b, Umsy = 1 - W0(e/a).
  //   f(S) = S at a exp(-bS) = 1: Seq = ln(a)/b.
  //   f(S) = Smsy: (-bS) exp(-bS) = -b Smsy/a, so -b Sgen = W(-b Smsy/a);
  //   the principal branch gives the root below the peak (Smsy < Rmax, so
  //   the argument lies in (-1/e, 0)): Sgen = -W0(-b Smsy/a)/b.
  //   S0 = ln(a phi0)/b, R0 = ln(a phi0)/(b phi0);
  //   h = 0.2 a phi0 exp(-0.2 b S0) = 0.2 (a phi0)^0.8.
  static void refpoints(double a, const double* theta, double spr0,
                        optimum_refpoints& p) {
    const double b = theta[0];
    if (!(a > 0.0 && b > 0.0 && std::isfinite(a) && std::isfinite(b))) return;
    p.smax = 1.0 / b;
    p.rmax = a / (b * std::exp(1.0));
    if (a > 1.0) {
      const double w = lambert_w0(std::exp(1.0 - std::log(a)));
      p.smsy = (1.0 - w) / b;
      p.umsy = 1.0 - w;
      p.seq = std::log(a) / b;
      p.sgen = -lambert_w0(-b * p.smsy / a) / b;
    }
    if (has_spr0(spr0)) {
      const double ap = a * spr0;
      p.h = 0.2 * std::pow(ap, 0.8);
      if (ap > 1.0) p.r0 = std::log(ap) / (b * spr0);
    }
  }
};

// Shepherd (1982, J. Cons. int. Explor. Mer 40:67-75),
// R = a S / (1 + (b S)^c), b > 0, c > 0; c = 1 is Beverton-Holt. Written
// as ln S - softplus(c ln(bS)) so that (bS)^c never overflows. At b = 0
// (the limit b -> 0, a straight line R = a S) the derivative in b is
// replaced by the one in beta = b^c, -S^c: finite, and of the same sign
// as the one in b for every b > 0, which is all that the search's
// brackets need from it.
struct shepherd {
  static constexpr std::size_t n_theta = 2;
  static constexpr bool zero_at_origin = true;
  // ln b, the same at every stock: taken once per column.
  template <class T>
  static T prepare(const T* theta) {
    using std::log;
    return value_of(theta[0]) == 0.0 ? T(0.0) : log(theta[0]);
  }
  template <class T>
  static T log_shape(const stock_point& x, const T* theta, const T& log_b) {
    using std::exp;
    if (value_of(theta[0]) == 0.0)
      return x.log_s - theta[0] * exp(theta[1] * x.log_s);
    return x.log_s - softplus(theta[1] * (log_b + x.log_s));
  }
  template <class T>
  static T log_shape(const stock_point& x, const T* theta) {
    return log_shape(x, theta, prepare(theta));
  }

  // With x = (bS)^c: f(S) = a S/(1 + x).
  //   f'(S) = a (1 + (1 - c) x)/(1 + x)^2, which falls through 1 once:
  //   f'(S) = 1 at x^2 + (2 - a(1 - c)) x + (1 - a) = 0, whose product of
  //   roots 1 - a < 0 leaves one positive root when a > 1: Smsy =
  //   x^(1/c)/b, Umsy = 1 - Smsy/f(Smsy) = 1 - (1 + x)/a.
  //   f(S) = S at 1 + x = a: Seq = (a - 1)^(1/c)/b.
  //   c > 1: the curve peaks where f'(S) = 0, x = 1/(c - 1):
  //     Smax = (c - 1)^(-1/c)/b, Rmax = a Smax (c - 1)/c; c = 1: the
  //     asymptote Rmax = a/b; c < 1: R grows without bound.
  //   Sgen: f(Sgen) = Smsy below Smsy, where f increases (f'(Smsy) = 1):
  //     a root-finder on ln(bS).
  //   1 + (b S0)^c = a phi0: S0 = (a phi0 - 1)^(1/c)/b, R0 = S0/phi0, and
  //   h = f(0.2 S0)/R0 = 0.2 a phi0/(1 + 0.2^c (a phi0 - 1)).
  static void refpoints(double a, const double* theta, double spr0,
                        optimum_refpoints& p) {
    const double b = theta[0], c = theta[1];
    if (!(a > 0.0 && b > 0.0 && c > 0.0 && std::isfinite(a) &&
          std::isfinite(b) && std::isfinite(c)))
      return;
    if (c > 1.0) {
      p.smax = std::pow(c - 1.0, -1.0 / c) / b;
      p.rmax = a * p.smax * (c - 1.0) / c;
    } else if (c == 1.0) {
      p.rmax = a / b;
    }
    if (a > 1.0) {
      const double lin = 2.0 - a * (1.0 - c), cst = 1.0 - a;
      const double disc = std::sqrt(lin * lin - 4.0 * cst);
      const double x = lin >= 0.0 ? -2.0 * cst / (lin + disc) : (disc - lin) / 2.0;
      p.smsy = std::pow(x, 1.0 / c) / b;
      p.umsy = 1.0 - (1.0 + x) / a;
      p.seq = std::pow(a - 1.0, 1.0 / c) / b;
      const double log_target = std::log(b * p.smsy);  // ln(b Smsy)
      const auto excess = [&](double u) {  // ln f(S) - ln Smsy at u = ln bS
        return std::log(a) + u - softplus(c * u) - log_target;
      };
      const double u = increasing_root(excess, log_target - std::log(a) - 1.0,
                                       log_target);
      p.sgen = std::exp(u) / b;
    }
    if (has_spr0(spr0)) {
      const double ap = a * spr0;
      p.h = 0.2 * ap / (1.0 + std::pow(0.2, c) * (ap - 1.0));
      if (ap > 1.0) p.r0 = std::pow(ap - 1.0, 1.0 / c) / (b * spr0);
    }
  }
};

// Segmented regression, the hockey stick (Barrowman & Myers 2000, Can. J.
// Fish. Aquat. Sci. 57:665-676), R = a min(S, S*): recruitment in
// proportion to the stock up to S*, constant beyond.
struct hockey_stick {
  static constexpr std::size_t n_theta = 1;
  static constexpr bool zero_at_origin = true;
  template <class T>
  static T log_shape(const stock_point& x, const T* theta) {
    using std::log;
    const T log_break = log(theta[0]);
    return value_of(log_break) < x.log_s ? log_break : T(x.log_s);
  }

  //   The largest recruitment a S* is reached at S*: Smax = S*, Rmax = a S*.
  //   The surplus f(S) - S rises with slope a - 1 up to S* and falls with
  //   slope -1 beyond: Smsy = S*, Umsy = 1 - S*/(a S*) = 1 - 1/a (a > 1).
  //   f(S) = S at a S* = S: Seq = a S*. f(Sgen) = S*: Sgen = S*/a.
  //   a S* = S0/phi0: S0 = a phi0 S*, R0 = a S*; h = f(0.2 S0)/R0 =
  //   min(1, 0.2 a phi0).
  static void refpoints(double a, const double* theta, double spr0,
                        optimum_refpoints& p) {
    const double s_star = theta[0];
    if (!(a > 0.0 && s_star > 0.0 && std::isfinite(a) && std::isfinite(s_star)))
      return;
    p.smax = s_star;
    p.rmax = a * s_star;
    if (a > 1.0) {
      p.smsy = s_star;
      p.umsy = 1.0 - 1.0 / a;
      p.seq = a * s_star;
      p.sgen = s_star / a;
    }
    if (has_spr0(spr0)) {
      const double ap = a * spr0;
      p.h = std::min(1.0, 0.2 * ap);
      if (ap > 1.0) p.r0 = a * s_star;
    }
  }
};

// The power curve R = a S^b (Cushing 1971, J. Cons. int. Explor. Mer
// 33:340-362); b on the whole real line.
struct cushing {
  static constexpr std::size_t n_theta = 1;
  static constexpr bool zero_at_origin = false;
  template <class T>
  static T log_shape(const stock_point& x, const T* theta) {
    return theta[0] * x.log_s;
  }

  //   No peak and no asymptote: Smax and Rmax are undefined.
  //   f(S) = S at S^(1-b) = a: Seq = a^(1/(1-b)), b < 1.
  //   f'(S) = a b S^(b-1) = 1 for 0 < b < 1: Smsy = (a b)^(1/(1-b)),
  //   Umsy = 1 - Smsy^(1-b)/a = 1 - b; f(Sgen) = Smsy: Sgen =
  //   (Smsy/a)^(1/b).
  //   a S0^b = S0/phi0: S0 = (a phi0)^(1/(1-b)), R0 = S0/phi0, and
  //   h = f(0.2 S0)/R0 = 0.2^b (b < 1; h >= 1 for a curve that falls).
  static void refpoints(double a, const double* theta, double spr0,
                        optimum_refpoints& p) {
    const double b = theta[0];
    if (!(a > 0.0 && std::isfinite(a) && std::isfinite(b)) || !(b < 1.0))
      return;
    p.seq = std::exp(std::log(a) / (1.0 - b));
    if (b > 0.0) {
      p.smsy = std::exp(std::log(a * b) / (1.0 - b));
      p.umsy = 1.0 - b;
      p.sgen = std::exp((std::log(p.smsy) - std::log(a)) / b);
    }
    if (has_spr0(spr0)) {
      p.r0 = std::exp(std::log(a * spr0) / (1.0 - b)) / spr0;
      p.h = std::pow(0.2, b);
    }
  }
};

// Saila-Lorda (Saila, Recksiek & Prager 1988, Fisheries Research 6:
// 277-288; Iles 1994, ICES J. Mar. Sci. 51:141-156), R = a S^c exp(-b S),
// b >= 0, c > 0; c = 1 is Ricker, c > 1 depensatory.
struct saila_lorda {
  static constexpr std::size_t n_theta = 2;
  static constexpr bool zero_at_origin = true;
  template <class T>
  static T log_shape(const stock_point& x, const T* theta) {
    return theta[1] * x.log_s - theta[0] * x.s;
  }

  // With x = b S, so that every root is sought on the curve's own scale:
  //   f(S) = a S^c e^(-x) peaks at x = c: Smax = c/b, Rmax = a (c/b)^c e^-c.
  //   f(S) = S where G(x) = ln a - (c - 1) ln b + (c - 1) ln x - x = 0;
  //   Seq is its largest root (for c > 1 the smaller one is the
  //   depensation threshold), which exists if c <= 1 or G's peak at
  //   x = c - 1 is positive.
  //   Smsy: f'(S) = 1 where the surplus f(S) - S peaks; f'(S) = a S^(c-1)
  //   e^(-x) (c - x) falls through 1 once between x = max(0, c - sqrt(c))
  //   (where f' peaks, f'' = 0) and x = c (f' = 0), if it is above 1 there;
  //   the surplus must be positive there, G > 0. Umsy = 1 - e^(-G).
  //   Sgen: f(Sgen) = Smsy below Smsy, where f increases.
  //   S0, R0 = S0/phi0 from G with a phi0 for a, h = f(0.2 S0)/R0.
  //   b = 0 is the power curve a S^c (Cushing's).
  static void refpoints(double a, const double* theta, double spr0,
                        optimum_refpoints& p) {
    const double b = theta[0], c = theta[1];
    if (!(a > 0.0 && b >= 0.0 && c > 0.0 && std::isfinite(a) &&
          std::isfinite(b) && std::isfinite(c)))
      return;
    if (b == 0.0) {
      cushing::refpoints(a, &c, spr0, p);
      return;
    }
    p.smax = c / b;
    p.rmax = std::exp(std::log(a) + c * (std::log(c / b) - 1.0));
    const auto equilibrium = [&](double log_a) {
      // The largest x with G(x) = 0, over S.
      const double l = log_a - (c - 1.0) * std::log(b);
      const auto g = [&](double x) { return l + (c - 1.0) * std::log(x) - x; };
      double lo = 0.0;
      if (c > 1.0) {
        lo = c - 1.0;
        if (!(g(lo) > 0.0)) return std::nan("");
      }
      const double hi = falling_end(g, lo, std::max(1.0, c));
      const auto minus_g = [&](double x) { return -g(x); };
      const double x = increasing_root(minus_g, std::max(lo, 1e-300), hi);
      return x / b;
    };
    p.seq = equilibrium(std::log(a));
    const double lc = std::log(a) - (c - 1.0) * std::log(b);
    const auto log_slope = [&](double x) {  // ln f'(S), x < c
      return lc + (c - 1.0) * std::log(x) - x + std::log(c - x);
    };
    const double x1 = c > 1.0 ? c - std::sqrt(c) : 0.0;
    const bool rises = c < 1.0 || (c == 1.0 ? a > 1.0 : log_slope(x1) > 0.0);
    if (std::isfinite(p.seq) && rises) {
      const auto falling = [&](double x) { return -log_slope(x); };
      const double x = increasing_root(falling, std::max(x1, 1e-300),
                                       std::nextafter(c, 0.0));
      const double surplus = lc + (c - 1.0) * std::log(x) - x;  // G(x)
      if (std::isfinite(x) && surplus > 0.0) {
        p.smsy = x / b;
        p.umsy = -std::expm1(-surplus);
        // ln f(S) - ln Smsy at u = ln x, increasing for x < c.
        const double log_smsy = std::log(p.smsy);
        const auto excess = [&](double u) {
          return std::log(a) - c * std::log(b) + c * u - std::exp(u) - log_smsy;
        };
        const double u_hi = std::log(x);
        const double u_lo = u_hi - (excess(u_hi) + x) / c - 1.0;
        p.sgen = std::exp(increasing_root(excess, u_lo, u_hi)) / b;
      }
    }
    if (has_spr0(spr0)) {
      const double s0 = equilibrium(std::log(a * spr0));
      if (std::isfinite(s0)) {
        p.r0 = s0 / spr0;
        p.h = a * std::pow(0.2 * s0, c) * std::exp(-0.2 * b * s0) / p.r0;
      }
    }
  }
};

// Mean recruitment, R = a: no stock effect, the null model of every
// comparison.
//   The recruitment is a at every stock: Rmax = a (Smax undefined).
//   f(S) = S at Seq = a; S0 = a phi0, R0 = a, h = f(0.2 S0)/R0 = 1.
//   The surplus a - S is largest at S -> 0: no MSY, no Sgen.
struct mean_recruitment {
  static constexpr std::size_t n_theta = 0;
  static constexpr bool zero_at_origin = false;
  template <class T>
  static T log_shape(const stock_point&, const T*) {
    return T(0.0);
  }
  static void refpoints(double a, const double*, double spr0, optimum_refpoints& p) {
    if (!(a > 0.0 && std::isfinite(a))) return;
    p.rmax = a;
    p.seq = a;
    if (has_spr0(spr0)) {
      p.r0 = a;
      p.h = 1.0;
    }
  }
};

const char* const kAbNames[] = {"a", "b"};
const char* const kAbcNames[] = {"a", "b", "c"};
const char* const kBreakNames[] = {"a", "s_star"};
const char* const kANames[] = {"a"};

constexpr theta_def kRateB{"b", 0.0, true, -1, theta_search::reciprocal_stock,
                           false, "the curve tends to a flat line"};
constexpr theta_def kNone{};

// Curves through the origin with S in a rate b and shape parameters.
template <class Def>
constexpr curve_row row(srk::curve id, const char* name, const char* label,
                        const char* formula, std::array<theta_def, kMaxTheta> theta,
                        const char* const* names, bool log_linear) {
  return curve_row{id,
                   name,
                   label,
                   formula,
                   Def::n_theta,
                   theta,
                   names,
                   1.0,
                   -1,
                   Def::zero_at_origin,
                   false,
                   log_linear,
                   shape_columns<Def>,
                   log_shape_value<Def>,
                   Def::refpoints};
}

curve_row cushing_row() {
  curve_row r = row<cushing>(
      srk::curve::cushing, "cushing", "Cushing", "R = a*S^b",
      {theta_def{"b", -kInf, false, 0, theta_search::real_exponent, false,
                 "the curve is ruled by the extreme stocks alone"},
       kNone},
      kAbNames, true);
  r.a_stock_power = 0.0;
  r.a_power_theta = 0;
  r.positive_stock = true;
  return r;
}

// a S^c: a scales as m/k^c.
curve_row saila_lorda_row() {
  curve_row r = row<saila_lorda>(
      srk::curve::saila_lorda, "saila_lorda", "Saila-Lorda", "R = a*S^c*exp(-b*S)",
      {theta_def{"b", 0.0, true, -1, theta_search::reciprocal_stock, true,
                 "the curve collapses onto the smallest stocks"},
       theta_def{"c", 0.0, false, 0, theta_search::positive_exponent, false,
                 "the curve tends to a step"}},
      kAbcNames, true);
  r.a_stock_power = 0.0;
  r.a_power_theta = 1;
  return r;
}

curve_row mean_row() {
  curve_row r = row<mean_recruitment>(srk::curve::mean, "mean",
                                      "Mean recruitment", "R = a",
                                      {kNone, kNone}, kANames, true);
  r.a_stock_power = 0.0;
  return r;
}

const curve_row kRows[] = {
    row<beverton_holt>(srk::curve::beverton_holt, "beverton_holt",
                       "Beverton-Holt", "R = a*S/(1 + b*S)", {kRateB, kNone},
                       kAbNames, false),
    row<ricker>(srk::curve::ricker, "ricker", "Ricker", "R = a*S*exp(-b*S)",
                {theta_def{"b", 0.0, true, -1, theta_search::reciprocal_stock,
                           true, "the curve collapses onto the smallest stocks"},
                 kNone},
                kAbNames, true),
    row<shepherd>(
        srk::curve::shepherd, "shepherd", "Shepherd", "R = a*S/(1 + (b*S)^c)",
        {theta_def{"b", 0.0, false, -1, theta_search::reciprocal_stock, false,
                   "the curve tends to a power of S", 1},
         theta_def{"c", 0.0, false, 0, theta_search::positive_exponent, false,
                   "the curve tends to R = a*S below S = 1/b and 0 above", -1, true}},
        kAbcNames, false),
    row<hockey_stick>(srk::curve::hockey_stick, "hockey_stick", "Hockey stick",
                      "R = a*min(S, s_star)",
                      {theta_def{"s_star", 0.0, true, 1, theta_search::breakpoint,
                                 false, "-"},
                       kNone},
                      kBreakNames, false),
    cushing_row(),
    saila_lorda_row(),
    mean_row(),
};

constexpr std::size_t kCurves = sizeof kRows / sizeof kRows[0];

curve_info info_of(const curve_row& r) {
  return {r.id, r.name, r.label, r.formula, r.n_theta + 1, r.parameter_names};
}

const curve_info kInfo[] = {info_of(kRows[0]), info_of(kRows[1]),
                            info_of(kRows[2]), info_of(kRows[3]),
                            info_of(kRows[4]), info_of(kRows[5]),
                            info_of(kRows[6])};

const srk::curve kAll[] = {srk::curve::beverton_holt, srk::curve::ricker,
                           srk::curve::shepherd,      srk::curve::hockey_stick,
                           srk::curve::cushing,       srk::curve::saila_lorda,
                           srk::curve::mean};
static_assert(sizeof kAll / sizeof kAll[0] == kCurves, "a row per curve");

std::size_t index_of(srk::curve c) {
  const auto i = static_cast<std::size_t>(c);
  return i < kCurves ? i : 0;
}

}  // namespace

const curve_row& row_of(srk::curve c) { return kRows[index_of(c)]; }

bool is_curve(srk::curve c) {
  return static_cast<std::size_t>(c) < kCurves;
}

}  // namespace srk::optimum

namespace srk {

const char* to_string(curve c) noexcept {
  switch (c) {
    case curve::beverton_holt:
      return "beverton_holt";
    case curve::ricker:
      return "ricker";
    case curve::shepherd:
      return "shepherd";
    case curve::hockey_stick:
      return "hockey_stick";
    case curve::cushing:
      return "cushing";
    case curve::saila_lorda:
      return "saila_lorda";
    case curve::mean:
      return "mean";
  }
  return "unknown";
}

const char* to_string(error_model e) noexcept {
  switch (e) {
    case error_model::lognormal:
      return "lognormal";
    case error_model::normal:
      return "normal";
  }
  return "unknown";
}

const char* to_string(optimum_status s) noexcept {
  switch (s) {
    case optimum_status::converged:
      return "converged";
    case optimum_status::at_bound:
      return "at_bound";
    case optimum_status::not_identifiable:
      return "not_identifiable";
    case optimum_status::failed:
      return "failed";
  }
  return "unknown";
}

const char* to_string(optimum_error::kind k) noexcept {
  using kind = optimum_error::kind;
  switch (k) {
    case kind::size_mismatch: return "size_mismatch";
    case kind::too_few: return "too_few";
    case kind::bad_value: return "bad_value";
    case kind::bad_setting: return "bad_setting";
  }
  return "unknown";
}

const char* to_string(optimum_error::field f) noexcept {
  using field = optimum_error::field;
  switch (f) {
    case field::none: return "none";
    case field::stock: return "stock";
    case field::recruits: return "recruits";
    case field::use: return "use";
    case field::years: return "years";
    case field::spr0: return "spr0";
    case field::breakpoint: return "breakpoint";
    case field::fixed: return "fixed";
  }
  return "unknown";
}

const curve_info& describe(curve c) noexcept {
  return optimum::kInfo[optimum::index_of(c)];
}

cspan<curve> all_curves() noexcept {
  return cspan<curve>(optimum::kAll, optimum::kCurves);
}

}  // namespace srk
