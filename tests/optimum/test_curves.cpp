// SPDX-License-Identifier: MIT
// The curves as rows: each one on generated data with known parameters
// (exactly on noise-free data, within sampling error on large samples),
// the nested cases (Shepherd with c = 1 is Beverton-Holt, Saila-Lorda with
// c = 1 is Ricker), the hockey stick against a brute-force search over its
// breakpoint, and parameters held at given values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "likelihood.hpp"
#include "published.hpp"
#include "sorvek/optimum.hpp"
#include "sorvek/uncertainty.hpp"

namespace {

using srk::curve;
using srk::error_model;
using srk::optimum_error;
using srk::optimum_status;
using rows = std::vector<double>;
using years_t = std::vector<std::int32_t>;

double rel(double x, double ref) { return std::fabs(x - ref) / std::fabs(ref); }

// Deviates from std::mt19937_64's fixed sequence (the same data with every
// standard library).
struct draws {
  std::mt19937_64 g;
  explicit draws(std::uint64_t seed) : g(seed) {}
  double uniform() { return (static_cast<double>(g() >> 11) + 1.0) * 0x1.0p-53; }
  double normal() {
    const double u1 = uniform();
    const double u2 = uniform();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
  }
};

struct truth {
  curve c;
  std::vector<double> p;  // a, then the curve's others
  double s_lo, s_hi;      // stocks evenly spread (log scale) over this range
};

const truth kTruths[] = {
    {curve::beverton_holt, {5.0, 0.01}, 5.0, 2000.0},
    {curve::ricker, {4.0, 0.004}, 5.0, 1000.0},
    {curve::shepherd, {6.0, 0.01, 2.5}, 5.0, 500.0},
    {curve::shepherd, {3.0, 0.05, 0.6}, 5.0, 500.0},
    {curve::hockey_stick, {3.0, 40.0}, 5.0, 200.0},
    {curve::cushing, {2.0, 0.7}, 1.0, 1e4},
    {curve::cushing, {50.0, -0.3}, 1.0, 1e4},
    {curve::saila_lorda, {0.5, 0.01, 1.8}, 5.0, 800.0},
    {curve::saila_lorda, {8.0, 0.02, 0.6}, 5.0, 300.0},
    {curve::mean, {7.0}, 1.0, 100.0},
};

std::string trace(const truth& t) {
  std::string s = srk::to_string(t.c);
  for (double v : t.p) s += " " + std::to_string(v);
  return s;
}

rows stocks(const truth& t, std::size_t n) {
  rows s;
  for (std::size_t i = 0; i < n; ++i)
    s.push_back(t.s_lo * std::pow(t.s_hi / t.s_lo,
                                  static_cast<double>(i) / static_cast<double>(n - 1)));
  return s;
}

// Shepherd curves with a sharp step: c beyond the ordinary range of
// exponents, with stocks close enough (ln(S_(k+1)/S_k) = 0.035, 0.017)
// that a few lie on the step (c ln(bS) within -+3), which tells b and c
// apart under either error.
const truth kSharpSteps[] = {
    {curve::shepherd, {4.0, 0.02, 150.0}, 30.0, 70.0},
    {curve::shepherd, {4.0, 0.0206, 300.0}, 40.0, 60.0},
};

// Noise-free data: the fit returns the curve's parameters.
TEST(Curves, NoiseFreeDataGiveTheParameters) {
  std::vector<truth> cases(std::begin(kTruths), std::end(kTruths));
  cases.insert(cases.end(), std::begin(kSharpSteps), std::end(kSharpSteps));
  for (const truth& t : cases)
    for (error_model e : {error_model::lognormal, error_model::normal}) {
      SCOPED_TRACE(trace(t) + " " + srk::to_string(e));
      const rows s = stocks(t, 25);
      rows r;
      for (double x : s) r.push_back(srk::test::curve_at(t.c, t.p, x));
      srk::optimum_settings set;
      set.error = e;
      const srk::optimum_result f = srk::fit_optimum(t.c, s, r, set);
      EXPECT_EQ(f.status, optimum_status::converged) << f.message;
      ASSERT_EQ(f.parameters.size(), t.p.size());
      for (std::size_t j = 0; j < t.p.size(); ++j)
        EXPECT_LT(rel(f.parameters[j].estimate, t.p[j]), 1e-7) << f.parameters[j].name;
    }
}

// 400 rows with lognormal noise (sd 0.3), independent or AR(1) with
// rho = 0.5 over consecutive years: every estimate within 4 standard
// errors of the truth (a fixed seed; each would fail with probability
// 6e-5 were the errors' distribution normal).
TEST(Curves, LargeSamplesRecoverTheParameters) {
  std::uint64_t seed = 11;
  for (const truth& t : kTruths)
    for (bool ar1 : {false, true}) {
      SCOPED_TRACE(trace(t) + (ar1 ? " ar1" : ""));
      draws d(seed++);
      const std::size_t n = ar1 && t.p.size() == 3 ? 150 : 400;
      rows s, r;
      years_t years;
      double e = 0.0;
      for (std::size_t i = 0; i < n; ++i) {
        const double x = t.s_lo * std::pow(t.s_hi / t.s_lo, d.uniform());
        e = ar1 ? 0.5 * e + 0.3 * std::sqrt(0.75) * d.normal() : 0.3 * d.normal();
        s.push_back(x);
        r.push_back(srk::test::curve_at(t.c, t.p, x) * std::exp(e));
        years.push_back(static_cast<std::int32_t>(1000 + i));
      }
      srk::optimum_settings set;
      set.ar1 = ar1;
      const srk::optimum_result f = srk::fit_optimum(t.c, {s, r, {}, years}, set);
      ASSERT_EQ(f.status, optimum_status::converged) << f.message;
      std::vector<double> want = t.p;
      if (ar1) want.push_back(0.5);
      ASSERT_EQ(f.parameters.size(), want.size());
      for (std::size_t j = 0; j < want.size(); ++j) {
        const srk::parameter_estimate& q = f.parameters[j];
        EXPECT_LT(std::fabs(q.estimate - want[j]), 4.0 * q.se)
            << q.name << " = " << q.estimate << " (" << q.se << ")";
      }
      // sigma: the innovations' sd under AR(1).
      const double sigma = ar1 ? 0.3 * std::sqrt(0.75) : 0.3;
      EXPECT_NEAR(f.sigma, sigma, 4.0 * sigma / std::sqrt(2.0 * static_cast<double>(n)));
    }
}

// Shepherd with c = 1 is Beverton-Holt, Saila-Lorda with c = 1 is Ricker:
// held at c = 1, each has the same optimum (to 1e-9 in the objective) and
// the same estimates, whatever the error and with AR(1) errors too.
TEST(Curves, NestedCasesAtCEqualOne) {
  struct nested {
    curve general, special;
  };
  for (const char* name : {"skeena", "cod_norway", "hake", "kingcrab_kodiak", "halibut_pacific"})
    for (nested x : {nested{curve::shepherd, curve::beverton_holt},
                     nested{curve::saila_lorda, curve::ricker}})
      for (error_model e : {error_model::lognormal, error_model::normal})
        for (bool ar1 : {false, true}) {
          SCOPED_TRACE(std::string(name) + " " + srk::to_string(x.general) + " " +
                       srk::to_string(e) + (ar1 ? " ar1" : ""));
          const srk::test::data_set d = srk::test::load_published(name);
          srk::optimum_settings set;
          set.error = e;
          set.ar1 = ar1;
          const srk::optimum_result special = srk::fit_optimum(x.special, d.observations(), set);
          set.fixed = {{"c", 1.0}};
          const srk::optimum_result general = srk::fit_optimum(x.general, d.observations(), set);
          EXPECT_EQ(general.status, special.status) << general.message;
          EXPECT_EQ(general.k, special.k);
          EXPECT_NEAR(general.loglik, special.loglik, 1e-9 * std::fabs(special.loglik));
          EXPECT_LT(rel(general.rss, special.rss), 1e-9);
          if (special.status != optimum_status::converged) continue;
          EXPECT_LT(rel(general.estimate("a"), special.estimate("a")), 1e-6);
          EXPECT_LT(rel(general.estimate("b"), special.estimate("b")), 1e-6);
          EXPECT_LT(rel(general.parameters[1].se, special.parameters[1].se), 1e-4);
          EXPECT_TRUE(general.parameters[2].fixed);
        }
}

// --- The hockey stick ----------------------------------------------------

// The hockey stick's sum of squares at s_star with the best a, written out.
double hockey_rss(error_model e, const rows& s, const rows& r, double s_star) {
  const std::size_t n = s.size();
  double a = 0.0;
  if (e == error_model::lognormal) {
    for (std::size_t i = 0; i < n; ++i) a += std::log(r[i] / std::min(s[i], s_star));
    a = std::exp(a / static_cast<double>(n));
  } else {
    double num = 0.0, den = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      const double g = std::min(s[i], s_star);
      num += r[i] * g;
      den += g * g;
    }
    a = std::max(num / den, 0.0);
  }
  double rss = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double f = a * std::min(s[i], s_star);
    const double d = e == error_model::lognormal ? std::log(r[i] / f) : r[i] - f;
    rss += d * d;
  }
  return rss;
}

struct brute_force {
  double rss, s_star;
};

// Every stock as s_star, 200 points inside every interval between
// neighbouring stocks, and golden-section refinement about the best.
brute_force hockey_brute_force(error_model e, const rows& s, const rows& r) {
  rows v = s;
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  brute_force best{std::numeric_limits<double>::infinity(), 0.0};
  std::size_t at = 0;
  for (std::size_t k = 0; k < v.size(); ++k) {
    const int inner = k + 1 < v.size() ? 200 : 1;
    for (int j = 0; j < inner; ++j) {
      const double x = v[k] + (k + 1 < v.size() ? (v[k + 1] - v[k]) * j / 200.0 : 0.0);
      const double q = hockey_rss(e, s, r, x);
      if (q < best.rss) {
        best = {q, x};
        at = k;
      }
    }
  }
  double lo = std::max(v[at > 0 ? at - 1 : 0], best.s_star - (v.back() - v.front()) / 200.0);
  double hi = std::min(v.back(), at + 1 < v.size() ? v[at + 1] : v.back());
  lo = std::max(lo, v.front());
  const double phi = (std::sqrt(5.0) - 1.0) / 2.0;
  for (int it = 0; it < 200; ++it) {
    const double x1 = hi - phi * (hi - lo), x2 = lo + phi * (hi - lo);
    const double q1 = hockey_rss(e, s, r, x1), q2 = hockey_rss(e, s, r, x2);
    if (q1 < best.rss) best = {q1, x1};
    if (q2 < best.rss) best = {q2, x2};
    if (q1 < q2) {
      hi = x2;
    } else {
      lo = x1;
    }
  }
  return best;
}

void expect_hockey_at_brute_force(error_model e, const rows& s, const rows& r,
                                  const std::string& what) {
  SCOPED_TRACE(what + " " + srk::to_string(e));
  srk::optimum_settings set;
  set.error = e;
  const srk::optimum_result f = srk::fit_optimum(curve::hockey_stick, s, r, set);
  const brute_force b = hockey_brute_force(e, s, r);
  if (f.status == optimum_status::not_identifiable) {
    EXPECT_EQ(e, error_model::normal) << f.message;  // a -> 0
    return;
  }
  const double engine = hockey_rss(e, s, r, f.estimate("s_star"));
  EXPECT_LT(rel(f.rss, engine), 1e-10);
  // Never above the brute force (which can only come close from above).
  EXPECT_LE(engine, b.rss * (1.0 + 1e-12)) << "brute force s_star " << b.s_star;
  EXPECT_GE(engine, b.rss * (1.0 - 1e-9)) << "brute force s_star " << b.s_star;
  const double smin = *std::min_element(s.begin(), s.end());
  const double smax = *std::max_element(s.begin(), s.end());
  const bool on_end = f.estimate("s_star") == smin || f.estimate("s_star") == smax;
  EXPECT_EQ(f.status == optimum_status::at_bound, on_end) << f.message;
  EXPECT_EQ(f.parameters[1].at_bound, on_end);
}

TEST(HockeyStick, PublishedDataAgainstBruteForce) {
  for (const std::string& name : srk::test::published_names()) {
    const srk::test::data_set d = srk::test::load_published(name);
    for (error_model e : {error_model::lognormal, error_model::normal})
      expect_hockey_at_brute_force(e, d.fitted_stock(), d.fitted_recruits(), name);
  }
}

// Random clouds, repeated stocks among them: every interval's optimum, the
// stocks themselves and the ends compete.
TEST(HockeyStick, RandomDataAgainstBruteForce) {
  draws d(5);
  for (int t = 0; t < 150; ++t) {
    const int n = 3 + static_cast<int>(d.uniform() * 20.0);
    rows s, r;
    for (int i = 0; i < n; ++i) {
      s.push_back(t % 3 == 0 ? std::floor(1.0 + 6.0 * d.uniform()) : std::exp(4.0 * d.uniform()));
      r.push_back(std::exp(3.0 * d.uniform()));
    }
    if (*std::min_element(s.begin(), s.end()) == *std::max_element(s.begin(), s.end())) continue;
    for (error_model e : {error_model::lognormal, error_model::normal})
      expect_hockey_at_brute_force(e, s, r, "set " + std::to_string(t));
  }
}

// The breakpoint on a fitted stock, a kink of the objective (its slope in
// s_star jumps there from negative to positive), and strictly between two
// stocks, under either error, independent or AR(1): on the stock s_star has
// no standard error or covariance, a's is the one given s_star (as the fit
// with s_star held at it gives), and the message says why; between stocks
// every standard error is finite. Profile intervals need no curvature and
// bound s_star either way, at the chi-squared threshold of held fits.
TEST(HockeyStick, BreakpointOnAStockHasNoCurvature) {
  const rows s = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5};
  const rows noise = {0.05, -0.04, 0.03, -0.06, 0.02, 0.02, -0.03, 0.04, -0.02,
                      0.03, -0.05, 0.04, -0.03, 0.02, -0.04, 0.03, -0.02, 0.01};
  years_t years;
  for (std::size_t i = 0; i < s.size(); ++i) years.push_back(2000 + static_cast<int>(i));
  struct kink_case {
    const char* name;
    double s_star;     // the curve's
    double bump;       // added to the noise of the row at stock 5
    bool on_stock;     // the optimum lies on the stock 5
  };
  const kink_case cases[] = {{"a recruitment high at S = 5", 5.0, 0.25, true},
                             {"the curve's break at 5.2", 5.2, 0.0, false}};
  for (const kink_case& k : cases)
    for (error_model e : {error_model::lognormal, error_model::normal})
      for (bool ar1 : {false, true}) {
        SCOPED_TRACE(std::string(k.name) + " " + srk::to_string(e) + (ar1 ? " ar1" : ""));
        rows r;
        for (std::size_t i = 0; i < s.size(); ++i)
          r.push_back(2.0 * std::min(s[i], k.s_star) *
                      std::exp(noise[i] + (s[i] == 5.0 ? k.bump : 0.0)));
        const srk::sr_observations data{s, r, {}, years};
        srk::optimum_settings set;
        set.error = e;
        set.ar1 = ar1;
        const srk::optimum_result f = srk::fit_optimum(curve::hockey_stick, data, set);
        ASSERT_EQ(f.status, optimum_status::converged) << f.message;
        const double x = f.estimate("s_star");
        const bool on_stock = std::find(s.begin(), s.end(), x) != s.end();
        ASSERT_EQ(on_stock, k.on_stock) << "s_star = " << x;
        const std::size_t p = f.parameters.size();
        EXPECT_FALSE(f.weakly_identified) << f.message;
        EXPECT_TRUE(std::isfinite(f.parameters[0].se));
        if (ar1) {
          EXPECT_TRUE(std::isfinite(f.parameters[2].se));
        }
        if (k.on_stock) {
          EXPECT_EQ(x, 5.0);
          // A kink: the objective rises on both sides, with slopes of
          // either sign (no curvature).
          if (!ar1) {
            const double h = 1e-6, mid = hockey_rss(e, s, r, x);
            EXPECT_GT(hockey_rss(e, s, r, x - h), mid + 1e-3 * h * mid);
            EXPECT_GT(hockey_rss(e, s, r, x + h), mid + 1e-3 * h * mid);
          }
          EXPECT_TRUE(std::isnan(f.parameters[1].se));
          for (std::size_t v = 0; v < p; ++v) {
            EXPECT_TRUE(std::isnan(f.covariance[1 * p + v])) << v;
            EXPECT_TRUE(std::isnan(f.covariance[v * p + 1])) << v;
            EXPECT_TRUE(std::isnan(f.correlation[1 * p + v])) << v;
          }
          EXPECT_NE(f.message.find("s_star = 5 lies on a fitted stock, a kink of the objective"),
                    std::string::npos)
              << f.message;
          srk::optimum_settings held = set;
          held.breakpoint = x;
          const srk::optimum_result g = srk::fit_optimum(curve::hockey_stick, data, held);
          EXPECT_LT(rel(g.estimate("a"), f.estimate("a")), 1e-12);
          EXPECT_LT(rel(f.parameters[0].se, g.parameters[0].se), ar1 ? 1e-6 : 1e-12);
          if (ar1) {
            EXPECT_LT(rel(f.parameters[2].se, g.parameters[2].se), 1e-6);
            EXPECT_NEAR(f.correlation[2], g.correlation[2], 1e-6);
          }
        } else {
          EXPECT_GT(x, 5.0);
          EXPECT_LT(x, 5.5);
          EXPECT_TRUE(f.message.empty()) << f.message;
          for (double v : f.covariance) EXPECT_TRUE(std::isfinite(v));
          EXPECT_GT(f.parameters[1].se, 0.0);
        }
        // The profile interval of s_star: both ends bounded, on either side
        // of the estimate, where a fit with s_star held there lies the
        // chi-squared(1) 95 % point below the fit.
        const std::vector<srk::profile_interval> pi =
            srk::profile_intervals(f, data, 0.95, {"s_star"});
        ASSERT_EQ(pi.size(), 1u);
        const srk::confidence_interval& ci = pi[0].interval;
        ASSERT_TRUE(ci.lower_bounded && ci.upper_bounded) << pi[0].message;
        EXPECT_LT(ci.lower, x);
        EXPECT_GT(ci.upper, x);
        for (double end : {ci.lower, ci.upper}) {
          srk::optimum_settings held = set;
          held.breakpoint = end;
          const srk::optimum_result g = srk::fit_optimum(curve::hockey_stick, data, held);
          EXPECT_NEAR(2.0 * (f.loglik - g.loglik), 3.841458820694124, 1e-6) << end;
        }
      }
}

// A breakpoint held by the settings: a in closed form for that s_star, the
// same as the parameter held by name; any positive stock, inside the data
// or not.
TEST(HockeyStick, HeldBreakpoint) {
  const srk::test::data_set d = srk::test::load_published("skeena");
  const rows s = d.fitted_stock(), r = d.fitted_recruits();
  for (error_model e : {error_model::lognormal, error_model::normal})
    for (double s_star : {300.0, 583.0, 1500.0, 50.0, 1e5}) {
      SCOPED_TRACE(std::string(srk::to_string(e)) + " " + std::to_string(s_star));
      srk::optimum_settings set;
      set.error = e;
      set.breakpoint = s_star;
      const srk::optimum_result f = srk::fit_optimum(curve::hockey_stick, s, r, set);
      EXPECT_EQ(f.status, optimum_status::converged) << f.message;
      EXPECT_EQ(f.estimate("s_star"), s_star);
      EXPECT_TRUE(f.parameters[1].fixed);
      EXPECT_EQ(f.k, 2);
      EXPECT_LT(rel(f.rss, hockey_rss(e, s, r, s_star)), 1e-12);
      srk::optimum_settings by_name;
      by_name.error = e;
      by_name.fixed = {{"s_star", s_star}};
      const srk::optimum_result g = srk::fit_optimum(curve::hockey_stick, s, r, by_name);
      EXPECT_EQ(g.estimate("a"), f.estimate("a"));
      // The breakpoint setting is the hockey stick's alone.
      EXPECT_EQ(srk::fit_optimum(curve::ricker, s, r, set).k, 3);
    }
}

// --- Parameters held at values -------------------------------------------

// Held at the free optimum, a parameter changes nothing but k and its
// standard error; held elsewhere, the likelihood is lower (a profile).
TEST(HeldParameters, AtAndAwayFromTheOptimum) {
  const srk::test::data_set d = srk::test::load_published("hake");
  for (curve c : srk::all_curves())
    for (bool ar1 : {false, true}) {
      srk::optimum_settings set;
      set.ar1 = ar1;
      const srk::optimum_result free = srk::fit_optimum(c, d.observations(), set);
      ASSERT_EQ(free.status, optimum_status::converged) << free.message;
      for (std::size_t j = 0; j < free.parameters.size(); ++j) {
        const srk::parameter_estimate& q = free.parameters[j];
        SCOPED_TRACE(std::string(srk::to_string(c)) + (ar1 ? " ar1 " : " ") + q.name);
        srk::optimum_settings at = set;
        at.fixed = {{q.name, q.estimate}};
        const srk::optimum_result g = srk::fit_optimum(c, d.observations(), at);
        EXPECT_EQ(g.k, free.k - 1);
        EXPECT_NEAR(g.loglik, free.loglik, 1e-10 * std::fabs(free.loglik));
        for (std::size_t u = 0; u < free.parameters.size(); ++u)
          EXPECT_LT(rel(g.parameters[u].estimate, free.parameters[u].estimate), 1e-5)
              << g.parameters[u].name;
        EXPECT_TRUE(g.parameters[j].fixed);
        EXPECT_TRUE(std::isnan(g.parameters[j].se));
        const double away = q.name == std::string("rho") ? q.estimate / 2.0 + 0.3
                            : q.estimate == 0.0          ? 1.0
                                                         : q.estimate * 1.3;
        srk::optimum_settings off = set;
        off.fixed = {{q.name, away}};
        const srk::optimum_result h = srk::fit_optimum(c, d.observations(), off);
        EXPECT_LT(h.loglik, free.loglik - 1e-6);
        EXPECT_EQ(h.parameters[j].estimate, away);
      }
    }
}

TEST(HeldParameters, Refusals) {
  const rows s = {10, 20, 30, 40, 50}, r = {12, 22, 25, 27, 26};
  struct refusal {
    curve c;
    std::vector<srk::fixed_parameter> fixed;
    double breakpoint;
    optimum_error::field f;
    const char* message_part;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  using field = optimum_error::field;
  const refusal cases[] = {
      {curve::ricker, {{"c", 1.0}}, nan, field::fixed, "has no such parameter (it has a, b)"},
      {curve::ricker, {{"b", 0.1}, {"b", 0.2}}, nan, field::fixed, "held twice"},
      {curve::beverton_holt, {{"b", -0.1}}, nan, field::fixed, "b must be >= 0"},
      {curve::shepherd, {{"b", 0.0}}, nan, field::fixed, "b must be > 0"},
      {curve::shepherd, {{"c", 0.0}}, nan, field::fixed, "c must be > 0"},
      {curve::saila_lorda, {{"c", -1.0}}, nan, field::fixed, "c must be > 0"},
      {curve::cushing, {{"b", std::numeric_limits<double>::infinity()}}, nan, field::fixed,
       "must be finite"},
      {curve::ricker, {{"a", 0.0}}, nan, field::fixed, "a must be positive"},
      {curve::hockey_stick, {{"s_star", -5.0}}, nan, field::fixed, "positive stock"},
      {curve::hockey_stick, {{"s_star", 20.0}}, 30.0, field::breakpoint, "held twice"},
      {curve::ricker, {}, -1.0, field::breakpoint, "breakpoint is -1"},
  };
  for (const refusal& x : cases) {
    SCOPED_TRACE(x.message_part);
    srk::optimum_settings set;
    set.fixed = x.fixed;
    set.breakpoint = x.breakpoint;
    try {
      srk::fit_optimum(x.c, s, r, set);
      ADD_FAILURE() << "not refused";
    } catch (const optimum_error& e) {
      EXPECT_EQ(e.code(), optimum_error::kind::bad_setting);
      EXPECT_EQ(e.column(), x.f);
      EXPECT_NE(std::string(e.what()).find(x.message_part), std::string::npos) << e.what();
    }
  }
}

// Cushing's a has units that depend on b (a S^b), which the search's own
// units must respect: with a held, the lognormal fit is the regression of
// ln R - ln a on ln S through the origin, whatever the units.
TEST(HeldParameters, CushingWithAHeld) {
  const srk::test::data_set d = srk::test::load_published("hake");
  for (double k : {1.0, 1e3, 1e-4, 0x1p-30})
    for (double a : {0.5, 3.0, 40.0}) {
      SCOPED_TRACE(std::to_string(k) + " " + std::to_string(a));
      srk::test::data_set scaled = d;
      for (double& v : scaled.stock) v *= k;
      srk::optimum_settings set;
      set.fixed = {{"a", a}};
      const srk::optimum_result g = srk::fit_optimum(curve::cushing, scaled.observations(), set);
      double sxy = 0.0, sxx = 0.0;
      const rows s = scaled.fitted_stock(), r = scaled.fitted_recruits();
      for (std::size_t i = 0; i < s.size(); ++i) {
        sxy += (std::log(r[i]) - std::log(a)) * std::log(s[i]);
        sxx += std::log(s[i]) * std::log(s[i]);
      }
      EXPECT_LT(rel(g.estimate("b"), sxy / sxx), 1e-9);
      EXPECT_EQ(g.estimate("a"), a);
    }
}

}  // namespace
