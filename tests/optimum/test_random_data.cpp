// SPDX-License-Identifier: MIT
// Random data, unlike any stock: 4 to 15 rows, stocks log-uniform over 1 to
// 5 orders of magnitude, recruits log-uniform over 3, unrelated to the
// stocks. Their objectives often have several local minima in b (Ricker
// with normal error most of all), which a search that is not global misses.
// Every fit against the independent scan (4000 steps in b: these sets are
// small and many).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "at_optimum.hpp"
#include "sorvek/optimum.hpp"

namespace {

TEST(OptimumRandomData, GlobalOptimumWhereTheObjectiveHasSeveralMinima) {
  std::mt19937_64 g(7);
  const auto uniform = [&] { return (static_cast<double>(g() >> 11) + 0.5) * 0x1.0p-53; };
  for (int t = 0; t < 400; ++t) {
    const int n = 4 + static_cast<int>(g() % 12);
    const double span = std::pow(10.0, 1.0 + 4.0 * uniform());
    std::vector<double> s, r;
    for (int i = 0; i < n; ++i) {
      s.push_back(std::pow(span, uniform()));
      r.push_back(std::pow(10.0, 3.0 * uniform()));
    }
    for (srk::curve c : {srk::curve::beverton_holt, srk::curve::ricker})
      for (srk::error_model e : {srk::error_model::lognormal, srk::error_model::normal}) {
        SCOPED_TRACE("set " + std::to_string(t) + ": " + srk::to_string(c) + " " +
                     srk::to_string(e));
        srk::optimum_settings set;
        set.error = e;
        srk::test::expect_at_independent_optimum(srk::fit_optimum(c, s, r, set), c, e, s, r,
                                                4000);
      }
  }
}

// Shepherd's least residual sum of squares by brute force: c on 110 nodes
// from 0.05 to 2e5 (ratio 1.15), b on 160 nodes over the stocks' range
// widened by 1e3 each way and, for every stock S, at c ln(b S) = tau, tau
// from -20 to 20 in steps of 0.5 (a sharp step's partial height at S); a
// by its closed form. An upper bound of the least sum within about 1 %.
double shepherd_scan(srk::error_model e, const std::vector<double>& s,
                     const std::vector<double>& r) {
  const double s_min = *std::min_element(s.begin(), s.end());
  const double s_max = *std::max_element(s.begin(), s.end());
  const std::size_t n = s.size();
  std::vector<double> ln_g(n);
  const auto rss = [&](double b, double c) {
    for (std::size_t i = 0; i < n; ++i) {
      const double u = c * std::log(b * s[i]);
      ln_g[i] = std::log(s[i]) - (u > 700.0 ? u : std::log1p(std::exp(u)));
    }
    double sum = 0.0;
    if (e == srk::error_model::lognormal) {
      double ln_a = 0.0;
      for (std::size_t i = 0; i < n; ++i) ln_a += std::log(r[i]) - ln_g[i];
      ln_a /= static_cast<double>(n);
      for (std::size_t i = 0; i < n; ++i) {
        const double d = std::log(r[i]) - ln_a - ln_g[i];
        sum += d * d;
      }
      return sum;
    }
    const double top = *std::max_element(ln_g.begin(), ln_g.end());
    double rg = 0.0, gg = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      const double g = std::exp(ln_g[i] - top);
      rg += r[i] * g;
      gg += g * g;
    }
    const double coef = std::max(rg / gg, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      const double d = r[i] - coef * std::exp(ln_g[i] - top);
      sum += d * d;
    }
    return sum;
  };
  double best = std::numeric_limits<double>::infinity();
  for (int k = 0; k < 110; ++k) {
    const double c = 0.05 * std::pow(1.15, k);
    const double lo = std::log(1e-3 / s_max), hi = std::log(1e3 / s_min);
    for (int j = 0; j <= 160; ++j)
      best = std::min(best, rss(std::exp(lo + (hi - lo) * j / 160.0), c));
    for (double stock : s)
      for (double tau = -20.0; tau <= 20.0; tau += 0.5)
        best = std::min(best, rss(std::exp(tau / c) / stock, c));
  }
  return best;
}

// Sets whose Shepherd optimum may lie at a c far beyond 50 while a gentle
// curve is a local optimum near c = 1: a gentle curve's recruits with
// noise, and two stocks just above the others (1 % and 3 % above the
// largest) whose recruits drop, the first to a part of the curve, the
// second far below it, which only a step sharper than 1/0.02 = 50 between
// them fits. Every fit at least as low as the scan.
TEST(OptimumRandomData, ShepherdFindsSharpStepsBeyondCFifty) {
  std::mt19937_64 g(11);
  const auto uniform = [&] { return (static_cast<double>(g() >> 11) + 0.5) * 0x1.0p-53; };
  std::normal_distribution<double> noise(0.0, 0.3);
  int sharp = 0;
  for (int t = 0; t < 12; ++t) {
    const int n = 8 + static_cast<int>(g() % 8);
    const double c0 = 0.5 + 2.5 * uniform(), b0 = 1.0 / (10.0 + 40.0 * uniform());
    std::vector<double> s, r;
    const auto curve = [&](double x) { return 5.0 * x / (1.0 + std::pow(b0 * x, c0)); };
    for (int i = 0; i < n; ++i) {
      s.push_back(std::pow(100.0, uniform()));
      r.push_back(curve(s.back()) * std::exp(noise(g)));
    }
    const double top = *std::max_element(s.begin(), s.end());
    s.push_back(top * 1.01);
    r.push_back(curve(s.back()) * (0.2 + 0.6 * uniform()));
    s.push_back(top * 1.03);
    r.push_back(curve(s.back()) * std::exp(-2.0 - 6.0 * uniform()));
    for (srk::error_model e : {srk::error_model::lognormal, srk::error_model::normal}) {
      SCOPED_TRACE("set " + std::to_string(t) + ": " + srk::to_string(e));
      srk::optimum_settings set;
      set.error = e;
      const srk::optimum_result f = srk::fit_optimum(srk::curve::shepherd, s, r, set);
      const double scan = shepherd_scan(e, s, r);
      EXPECT_LE(f.rss, scan * (1.0 + 1e-9)) << "c " << f.parameters[2].estimate;
      if (f.parameters[2].estimate > 50.0) ++sharp;
    }
  }
  // The sets reach the stretch beyond 50 often.
  EXPECT_GE(sharp, 6);
}

}  // namespace
