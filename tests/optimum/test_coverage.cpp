// SPDX-License-Identifier: MIT
// Coverage of the intervals: on a few hundred data sets generated from a
// curve with known parameters (fixed seeds), the 95 % profile-likelihood,
// percentile and BCa intervals of the parameters and of Smsy, Umsy and Sgen
// cover the truth in about 95 % of them. Each count must lie inside the
// central 99.9 % of the binomial distribution of `sets` trials with
// probability 0.95 (Boost.Math's quantiles): a statistical test with a
// fixed seed, so it passes or fails the same way every time.
//
// Asymptotic intervals on 40 rows are not exact: a percentile interval of a
// linear regression's slope covers about P(|t_38| < 1.96) = 94.3 % (Davison
// & Hinkley 1997, 5.2), inside the band. The short scenarios run in every
// build (a few seconds under the sanitizers); the long ones (more
// scenarios: Beverton-Holt, AR(1) errors, parametric and case resampling)
// only in an optimised build without sanitizers (SORVEK_LONG_TESTS).
#include <gtest/gtest.h>

#include <boost/math/distributions/binomial.hpp>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "likelihood.hpp"
#include "sorvek/simulate.hpp"
#include "sorvek/uncertainty.hpp"

namespace {

using srk::curve;

struct scenario {
  const char* name;
  curve c;
  std::vector<double> p;  // a, b
  int rows;
  double sigma, rho;
  bool ar1;
  srk::resample method;
  int sets, replicates;
  bool profile_points;  // also the profile intervals of Smsy, Umsy, Sgen
  bool long_only;
};

const scenario kScenarios[] = {
    {"ricker_residual", curve::ricker, {4.0, 0.001}, 40, 0.4, 0.0, false,
     srk::resample::residual, 300, 199, false, false},
    {"ricker_points", curve::ricker, {4.0, 0.001}, 40, 0.4, 0.0, false,
     srk::resample::residual, 300, 199, true, true},
    {"beverton_holt_parametric", curve::beverton_holt, {6.0, 0.002}, 40, 0.3, 0.0, false,
     srk::resample::parametric, 300, 199, true, true},
    {"ricker_ar1", curve::ricker, {4.0, 0.001}, 40, 0.4, 0.4, true, srk::resample::residual,
     300, 199, false, true},
    {"ricker_cases", curve::ricker, {4.0, 0.001}, 40, 0.4, 0.0, false, srk::resample::cases,
     300, 199, false, true},
};

struct count {
  int covered = 0, trials = 0;
};

bool covers(const srk::confidence_interval& i, double truth) {
  return std::isfinite(truth) && i.lower <= truth && truth <= i.upper;
}

void run(const scenario& x) {
  SCOPED_TRACE(x.name);
  // The truth: the parameters, rho, and the reference points.
  const srk::optimum_refpoints points = srk::refpoints_at(x.c, x.p);
  std::map<std::string, double> truth = {{"a", x.p[0]},
                                         {"b", x.p[1]},
                                         {"smsy", points.smsy},
                                         {"umsy", points.umsy},
                                         {"sgen", points.sgen}};
  if (x.ar1) truth["rho"] = x.rho;
  std::map<std::string, count> profile, percentile, bca;
  int not_fitted = 0;
  for (int k = 0; k < x.sets; ++k) {
    srk::random_stream random(1000003u * static_cast<std::uint64_t>(k) + 17u);
    std::vector<double> s, r;
    std::vector<std::int32_t> years;
    double e = 0.0;
    for (int t = 0; t < x.rows; ++t) {
      const double stock = 100.0 + 1900.0 * random.uniform();
      const double z = random.normal();
      e = t == 0 ? x.sigma * z : x.rho * e + x.sigma * std::sqrt(1.0 - x.rho * x.rho) * z;
      s.push_back(stock);
      r.push_back(srk::test::curve_at(x.c, x.p, stock) * std::exp(e));
      years.push_back(2000 + t);
    }
    const srk::sr_observations d{s, r, {}, years};
    srk::optimum_settings set;
    set.ar1 = x.ar1;
    const srk::optimum_result f = srk::fit_optimum(x.c, d, set);
    if (f.status != srk::optimum_status::converged && f.status != srk::optimum_status::at_bound) {
      ++not_fitted;
      continue;
    }
    std::vector<std::string> names;
    for (const srk::parameter_estimate& q : f.parameters) names.emplace_back(q.name);
    if (x.profile_points) names.insert(names.end(), {"smsy", "umsy", "sgen"});
    for (const srk::profile_interval& q : srk::profile_intervals(f, d, 0.95, names)) {
      count& c = profile[q.name];
      ++c.trials;
      c.covered += covers(q.interval, truth[q.name]);
    }
    srk::bootstrap_settings b;
    b.replicates = static_cast<std::size_t>(x.replicates);
    b.method = x.method;
    b.seed = static_cast<std::uint64_t>(k);
    b.threads = 2;
    for (const srk::bootstrap_summary& q : srk::bootstrap(f, d, b).quantities) {
      if (truth.count(q.name) == 0) continue;
      count& p = percentile[q.name];
      ++p.trials;
      p.covered += covers(q.percentile, truth[q.name]);
      count& c = bca[q.name];
      ++c.trials;
      c.covered += covers(q.bca, truth[q.name]);
    }
  }
  EXPECT_LE(not_fitted, x.sets / 50);
  const auto check = [&](const char* method, const std::map<std::string, count>& counts) {
    for (const auto& [name, c] : counts) {
      const boost::math::binomial_distribution<double> bin(c.trials, 0.95);
      const double lo = boost::math::quantile(bin, 0.0005);
      const double hi = boost::math::quantile(boost::math::complement(bin, 0.0005));
      EXPECT_GE(c.covered, lo) << method << " " << name << ": " << c.covered << " of " << c.trials;
      EXPECT_LE(c.covered, hi) << method << " " << name << ": " << c.covered << " of " << c.trials;
      std::printf("[ coverage ] %s %s %s: %d of %d (%.1f %%)\n", x.name, method, name.c_str(),
                  c.covered, c.trials, 100.0 * c.covered / c.trials);
    }
  };
  check("profile", profile);
  check("percentile", percentile);
  check("bca", bca);
}

TEST(Coverage, IntervalsCoverTheTruth) {
  for (const scenario& x : kScenarios)
    if (!x.long_only) run(x);
}

TEST(Coverage, LongScenarios) {
#ifndef SORVEK_LONG_TESTS
  GTEST_SKIP() << "the long coverage scenarios run only in an optimised build without "
                  "sanitizers (SORVEK_LONG_TESTS)";
#else
  for (const scenario& x : kScenarios)
    if (x.long_only) run(x);
#endif
}

}  // namespace
