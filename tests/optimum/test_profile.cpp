// SPDX-License-Identifier: MIT
// Profile-likelihood intervals: against a brute-force grid of the
// log-likelihood written out here; each end where the deviance of a fit
// with the quantity held crosses the chi-squared quantile, for every curve
// with and without AR(1) errors; open ends and bounds; refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/special_functions/lambert_w.hpp>
#include <cmath>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "likelihood.hpp"
#include "sorvek/simulate.hpp"
#include "sorvek/uncertainty.hpp"

namespace {

using srk::curve;
using srk::error_model;

struct stock_rows {
  std::vector<double> s, r;
  std::vector<std::int32_t> years;
  srk::sr_observations data() const { return {s, r, {}, years}; }
};

stock_rows generate(curve c, const std::vector<double>& p, int n, double sigma, double rho,
                    std::uint64_t seed, double lo, double hi) {
  srk::random_stream random(seed);
  stock_rows d;
  double e = 0.0;
  for (int t = 0; t < n; ++t) {
    const double s = lo + (hi - lo) * random.uniform();
    const double z = random.normal();
    e = t == 0 ? sigma * z : rho * e + sigma * std::sqrt(1.0 - rho * rho) * z;
    d.s.push_back(s);
    d.r.push_back(srk::test::curve_at(c, p, s) * std::exp(e));
    d.years.push_back(1980 + t + (t >= 7 ? 1 : 0));  // one missing year
  }
  return d;
}

const srk::profile_interval& find(const std::vector<srk::profile_interval>& v,
                                  const std::string& name) {
  for (const srk::profile_interval& q : v)
    if (q.name == name) return q;
  throw std::runtime_error("no interval for " + name);
}

double chi2_95() {
  return boost::math::quantile(boost::math::chi_squared_distribution<double>(1.0), 0.95);
}

// The reference points of Beverton-Holt and Ricker, written out (Ricker's
// with Boost's Lambert W).
struct points {
  double smsy, umsy, sgen;
};
points points_of(curve c, double a, double b) {
  if (c == curve::beverton_holt) {
    const double smsy = (std::sqrt(a) - 1.0) / b;
    return {smsy, 1.0 - 1.0 / std::sqrt(a), smsy / (a - std::sqrt(a) + 1.0)};
  }
  const double w = boost::math::lambert_w0(std::exp(1.0) / a);
  const double smsy = (1.0 - w) / b;
  return {smsy, 1.0 - w, -boost::math::lambert_w0(-b * smsy / a) / b};
}

// The profile intervals of a, b, Smsy, Umsy and Sgen against a grid of
// 1201 x 1201 values of (ln a, ln b) over +-5 standard errors, the lognormal
// log-likelihood computed there directly: the profile of a parameter is the
// largest log-likelihood over the grid's other coordinate, and its
// interval's ends are where that profile's deviance crosses the 95 %
// chi-squared quantile (linear between grid values); the interval of a
// reference point g is the range of g over the grid points whose deviance
// is below the quantile (the likelihood-ratio region's image). The grid's
// ends must agree with the profile's within a grid step's effect.
TEST(Profile, AgainstABruteForceGrid) {
  struct grid_case {
    curve c;
    std::vector<double> p;
    std::uint64_t seed;
  };
  const grid_case cases[] = {{curve::ricker, {4.0, 0.001}, 3},
                             {curve::beverton_holt, {6.0, 0.002}, 4}};
  for (const grid_case& x : cases) {
    SCOPED_TRACE(srk::to_string(x.c));
    const stock_rows d = generate(x.c, x.p, 40, 0.3, 0.0, x.seed, 50.0, 3000.0);
    const srk::optimum_result f = srk::fit_optimum(x.c, d.s, d.r);
    ASSERT_EQ(f.status, srk::optimum_status::converged) << f.message;
    const std::vector<srk::profile_interval> prof = srk::profile_intervals(f, d.data());
    const double q = chi2_95();
    const std::size_t n = d.s.size();
    const double a_hat = f.estimate("a"), b_hat = f.estimate("b");
    const double se_la = f.parameters[0].se / a_hat, se_lb = f.parameters[1].se / b_hat;
    constexpr int kNodes = 1201;
    const double la0 = std::log(a_hat) - 5.0 * se_la, dla = 10.0 * se_la / (kNodes - 1);
    const double lb0 = std::log(b_hat) - 5.0 * se_lb, dlb = 10.0 * se_lb / (kNodes - 1);
    double sum_log_r = 0.0;
    for (double r : d.r) sum_log_r += std::log(r);
    // y_i = ln R_i - ln S_i; the curve's ln g - ln S per b: -b S (Ricker),
    // -ln(1 + b S) (Beverton-Holt).
    std::vector<double> y(n), shape(n);
    for (std::size_t i = 0; i < n; ++i) y[i] = std::log(d.r[i]) - std::log(d.s[i]);
    std::vector<double> best_over_a(kNodes, -1e300), best_over_b(kNodes, -1e300);
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    const double nn = static_cast<double>(n);
    for (int j = 0; j < kNodes; ++j) {
      const double b = std::exp(lb0 + dlb * j);
      for (std::size_t i = 0; i < n; ++i)
        shape[i] = x.c == curve::ricker ? -b * d.s[i] : -std::log1p(b * d.s[i]);
      for (int k = 0; k < kNodes; ++k) {
        const double la = la0 + dla * k;
        double rss = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
          const double e = y[i] - la - shape[i];
          rss += e * e;
        }
        const double l =
            -0.5 * nn * (srk::test::kLn2PiRef + std::log(rss / nn) + 1.0) - sum_log_r;
        best_over_a[static_cast<std::size_t>(j)] = std::max(best_over_a[static_cast<std::size_t>(j)], l);
        best_over_b[static_cast<std::size_t>(k)] = std::max(best_over_b[static_cast<std::size_t>(k)], l);
        if (2.0 * (f.loglik - l) <= q) {
          const points p = points_of(x.c, std::exp(la), b);
          const double g[3] = {p.smsy, p.umsy, p.sgen};
          for (int u = 0; u < 3; ++u) {
            lo[u] = std::min(lo[u], g[u]);
            hi[u] = std::max(hi[u], g[u]);
          }
        }
      }
    }
    // The crossings of a profile on the grid, by linear interpolation.
    const auto crossings = [&](const std::vector<double>& prof_l, double start, double step) {
      std::vector<double> dev(prof_l.size());
      for (std::size_t k = 0; k < dev.size(); ++k) dev[k] = 2.0 * (f.loglik - prof_l[k]) - q;
      std::size_t m = 0;
      for (std::size_t k = 1; k < dev.size(); ++k)
        if (dev[k] < dev[m]) m = k;
      double left = std::nan(""), right = std::nan("");
      for (std::size_t k = m; k > 0; --k)
        if (dev[k - 1] > 0.0) {
          left = start + step * (static_cast<double>(k) - dev[k] / (dev[k] - dev[k - 1]));
          break;
        }
      for (std::size_t k = m; k + 1 < dev.size(); ++k)
        if (dev[k + 1] > 0.0) {
          right = start + step * (static_cast<double>(k) + dev[k] / (dev[k] - dev[k + 1]));
          break;
        }
      return std::pair<double, double>{left, right};
    };
    const auto [la_lo, la_hi] = crossings(best_over_b, la0, dla);
    const auto [lb_lo, lb_hi] = crossings(best_over_a, lb0, dlb);
    const srk::profile_interval &pa = find(prof, "a"), &pb = find(prof, "b");
    ASSERT_TRUE(pa.interval.lower_bounded && pa.interval.upper_bounded) << pa.message;
    ASSERT_TRUE(pb.interval.lower_bounded && pb.interval.upper_bounded) << pb.message;
    // The grid's profile is within (step/2)^2 of its curvature of the true
    // one: ends within a small fraction of a step; 0.5 step allowed.
    EXPECT_NEAR(std::log(pa.interval.lower), la_lo, 0.5 * dla);
    EXPECT_NEAR(std::log(pa.interval.upper), la_hi, 0.5 * dla);
    EXPECT_NEAR(std::log(pb.interval.lower), lb_lo, 0.5 * dlb);
    EXPECT_NEAR(std::log(pb.interval.upper), lb_hi, 0.5 * dlb);

    // The reference points: within what one step in each coordinate moves
    // them (twice, from the estimates).
    const points p0 = points_of(x.c, a_hat, b_hat);
    const points pa1 = points_of(x.c, a_hat * std::exp(dla), b_hat);
    const points pb1 = points_of(x.c, a_hat, b_hat * std::exp(dlb));
    const double step[3] = {
        std::fabs(pa1.smsy - p0.smsy) + std::fabs(pb1.smsy - p0.smsy),
        std::fabs(pa1.umsy - p0.umsy) + std::fabs(pb1.umsy - p0.umsy),
        std::fabs(pa1.sgen - p0.sgen) + std::fabs(pb1.sgen - p0.sgen)};
    const char* names[3] = {"smsy", "umsy", "sgen"};
    for (int u = 0; u < 3; ++u) {
      SCOPED_TRACE(names[u]);
      const srk::profile_interval& r = find(prof, names[u]);
      ASSERT_TRUE(r.interval.lower_bounded && r.interval.upper_bounded) << r.message;
      EXPECT_NEAR(r.interval.lower, lo[u], 2.0 * step[u]);
      EXPECT_NEAR(r.interval.upper, hi[u], 2.0 * step[u]);
      EXPECT_LT(r.interval.lower, r.estimate);
      EXPECT_GT(r.interval.upper, r.estimate);
    }
  }
}

// For every curve, with and without AR(1) errors: each bounded end of a
// parameter's interval is where the deviance of a fit with the parameter
// held there (fit_optimum, settings.fixed) equals the quantile; the
// estimate lies inside; an open end is the parameter's limit.
TEST(Profile, EndsAreWhereTheDevianceCrossesTheQuantile) {
  const double q = chi2_95();
  for (bool ar1 : {false, true})
    for (curve c : srk::all_curves()) {
      SCOPED_TRACE(std::string(srk::to_string(c)) + (ar1 ? " ar1" : ""));
      const std::vector<double> p =
          c == curve::beverton_holt ? std::vector<double>{6.0, 0.002} : std::vector<double>{4.0, 0.001};
      const stock_rows d = generate(c == curve::beverton_holt ? c : curve::ricker, p, 30, 0.35,
                                    ar1 ? 0.4 : 0.0, 9, 50.0, 3000.0);
      srk::optimum_settings set;
      set.ar1 = ar1;
      const srk::optimum_result f = srk::fit_optimum(c, d.data(), set);
      if (f.status != srk::optimum_status::converged &&
          f.status != srk::optimum_status::at_bound) {
        EXPECT_THROW(srk::profile_intervals(f, d.data()), srk::optimum_error);
        continue;
      }
      // The reference points of the curves with three parameters under
      // AR(1) errors take most of a second: the parameters alone there.
      std::vector<std::string> names;
      const bool three = srk::describe(c).n_parameters == 3;
      if (three && ar1)
        for (const srk::parameter_estimate& e : f.parameters) names.emplace_back(e.name);
      const std::vector<srk::profile_interval> prof =
          srk::profile_intervals(f, d.data(), 0.95, names);
      std::size_t estimated = 0;
      for (const srk::parameter_estimate& e : f.parameters) estimated += e.fixed ? 0 : 1;
      ASSERT_EQ(prof.size(), estimated + (three && ar1 ? 0 : 3));
      for (std::size_t u = 0; u < estimated; ++u) {
        const srk::profile_interval& r = prof[u];
        SCOPED_TRACE(r.name + ": " + r.message);
        EXPECT_EQ(r.name, f.parameters[u].name);
        EXPECT_STREQ(r.interval.method, "profile");
        EXPECT_EQ(r.interval.level, 0.95);
        EXPECT_LE(r.interval.lower, r.estimate);
        EXPECT_GE(r.interval.upper, r.estimate);
        for (bool upper : {false, true}) {
          const double end = upper ? r.interval.upper : r.interval.lower;
          const bool bounded = upper ? r.interval.upper_bounded : r.interval.lower_bounded;
          if (!bounded) {
            EXPECT_TRUE(std::isinf(end) || end == 0.0 || std::fabs(end) == 1.0 ||
                        r.name == "s_star")
                << end;
            continue;
          }
          srk::optimum_settings held = set;
          held.fixed = {{r.name, end}};
          const srk::optimum_result g = srk::fit_optimum(c, d.data(), held);
          EXPECT_NEAR(2.0 * (f.loglik - g.loglik), q, 1e-6) << (upper ? "upper " : "lower ") << end;
        }
      }
      for (std::size_t u = estimated; u < prof.size(); ++u) {
        const srk::profile_interval& r = prof[u];
        SCOPED_TRACE(r.name + ": " + r.message);
        if (std::isnan(r.estimate)) {
          EXPECT_TRUE(std::isnan(r.interval.lower));
          continue;
        }
        EXPECT_LE(r.interval.lower, r.estimate);
        EXPECT_GE(r.interval.upper, r.estimate);
      }
    }
}

// A Beverton-Holt fit whose b lies on its bound 0 (recruitment in
// proportion to the stock): b's interval starts at the bound, not
// bounded there; one whose b is not bounded above (a flat line fits almost
// as well): its upper end open, at infinity.
TEST(Profile, BoundsAndOpenEnds) {
  stock_rows line = generate(curve::beverton_holt, {3.0, 1e-9}, 25, 0.3, 0.0, 2, 50.0, 3000.0);
  // Bend the largest stocks' recruitments up a little so that b's optimum
  // is its bound.
  for (std::size_t i = 0; i < line.s.size(); ++i) line.r[i] *= 1.0 + 1e-4 * line.s[i];
  const srk::optimum_result f = srk::fit_optimum(curve::beverton_holt, line.s, line.r);
  ASSERT_EQ(f.status, srk::optimum_status::at_bound) << f.message;
  const srk::profile_interval b = srk::profile_intervals(f, line.data())[1];
  EXPECT_EQ(b.estimate, 0.0);
  EXPECT_EQ(b.interval.lower, 0.0);
  EXPECT_FALSE(b.interval.lower_bounded);
  EXPECT_TRUE(b.interval.upper_bounded);
  EXPECT_GT(b.interval.upper, 0.0);

  // Recruitment that hardly rises with the stock.
  const stock_rows flat = generate(curve::beverton_holt, {20.0, 0.01}, 30, 0.5, 0.0, 7, 100.0, 2000.0);
  const srk::optimum_result g = srk::fit_optimum(curve::beverton_holt, flat.s, flat.r);
  ASSERT_EQ(g.status, srk::optimum_status::converged) << g.message;
  const std::vector<srk::profile_interval> prof = srk::profile_intervals(g, flat.data());
  const srk::profile_interval& pb = find(prof, "b");
  EXPECT_TRUE(pb.interval.lower_bounded);
  EXPECT_FALSE(pb.interval.upper_bounded) << pb.message;
  EXPECT_TRUE(std::isinf(pb.interval.upper));
  EXPECT_FALSE(pb.message.empty());
  // The flat line's deviance is below the quantile: the data cannot bound b.
  const srk::optimum_result m = srk::fit_optimum(curve::mean, flat.s, flat.r);
  EXPECT_LT(2.0 * (g.loglik - m.loglik), chi2_95());
}

TEST(Profile, Refusals) {
  const stock_rows d = generate(curve::ricker, {4.0, 0.001}, 20, 0.3, 0.0, 1, 50.0, 3000.0);
  const srk::optimum_result f = srk::fit_optimum(curve::ricker, d.s, d.r);
  EXPECT_THROW(srk::profile_intervals(f, d.data(), 0.0), srk::optimum_error);
  EXPECT_THROW(srk::profile_intervals(f, d.data(), 1.0), srk::optimum_error);
  const std::vector<double> s(d.s.begin() + 1, d.s.end()), r(d.r.begin() + 1, d.r.end());
  EXPECT_THROW(srk::profile_intervals(f, srk::sr_observations{s, r}), srk::optimum_error);
  const std::vector<double> same = {5.0, 5.0, 5.0};
  const srk::optimum_result g = srk::fit_optimum(curve::ricker, same, same);
  EXPECT_THROW(srk::profile_intervals(g, srk::sr_observations{same, same}), srk::optimum_error);
  // A held parameter is no interval; the reference points are then not
  // profiled.
  srk::optimum_settings held;
  held.fixed = {{"b", 0.001}};
  const srk::optimum_result h = srk::fit_optimum(curve::ricker, d.s, d.r, held);
  const std::vector<srk::profile_interval> prof = srk::profile_intervals(h, d.data());
  ASSERT_EQ(prof.size(), 4u);
  EXPECT_EQ(prof[0].name, "a");
  EXPECT_TRUE(std::isnan(prof[1].interval.lower));
  EXPECT_NE(prof[1].message.find("held"), std::string::npos);
  // Named quantities, in the order of the full list; unknown names refused.
  const std::vector<srk::profile_interval> some =
      srk::profile_intervals(f, d.data(), 0.9, {"umsy", "b"});
  ASSERT_EQ(some.size(), 2u);
  EXPECT_EQ(some[0].name, "b");
  EXPECT_EQ(some[1].name, "umsy");
  EXPECT_EQ(some[1].interval.level, 0.9);
  EXPECT_THROW(srk::profile_intervals(f, d.data(), 0.9, {"c"}), srk::optimum_error);
}

}  // namespace
