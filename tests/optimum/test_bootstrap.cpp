// SPDX-License-Identifier: MIT
// The bootstrap of a second-engine fit: its intervals against R's boot
// package and a worked example, its random streams, its replicate data sets
// against what each resampling method promises, the same bits for any
// number of threads and in a batch, replicates whose fits fail counted, and
// the band of the fitted curve.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/normal.hpp>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "likelihood.hpp"
#include "sorvek/simulate.hpp"
#include "sorvek/uncertainty.hpp"

namespace {

using srk::curve;
using srk::error_model;
using srk::resample;

bool same_bits(double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; }

struct stock_rows {
  std::vector<double> s, r;
  std::vector<std::int32_t> years;
  srk::sr_observations data() const { return {s, r, {}, years}; }
};

// n rows of curve c at parameters p: stocks uniform on [lo, hi], lognormal
// noise with sd sigma and lag-1 autocorrelation rho, consecutive years but
// for one gap after the fifth row when `gap`.
stock_rows generate(curve c, const std::vector<double>& p, int n, double sigma, double rho,
                    std::uint64_t seed, double lo = 100.0, double hi = 2000.0,
                    bool gap = false) {
  srk::random_stream random(seed);
  stock_rows d;
  double e = 0.0;
  for (int t = 0; t < n; ++t) {
    const double s = lo + (hi - lo) * random.uniform();
    const double z = random.normal();
    e = t == 0 ? sigma * z : rho * e + sigma * std::sqrt(1.0 - rho * rho) * z;
    d.s.push_back(s);
    d.r.push_back(srk::test::curve_at(c, p, s) * std::exp(e));
    d.years.push_back(1970 + t + (gap && t >= 5 ? 2 : 0));
  }
  return d;
}

std::vector<double> ricker_p() { return {4.0, 0.001}; }
std::vector<double> bh_p() { return {8.0, 0.004}; }

// --- Intervals from bootstrap values ------------------------------------

// A worked example, checked against R's boot package (1.3-28):
//   Rscript -e 'library(boot); t <- c(7.9, 8.6, 9.1, 9.4, 9.7, 9.9, 10.0,
//     10.2, 10.3, 10.45, 10.6, 10.8, 11.0, 11.3, 11.5, 11.9, 12.4, 13.1,
//     14.2); j <- c(9.8, 10.1, 10.9, 11.6, 10.2); L <- mean(j) - j;
//     options(digits = 17); print(boot:::bca.ci(NULL, conf = 0.8, t0 = 10.5,
//     t = sample(t), L = L)); print(boot:::perc.ci(sample(t), conf = 0.8));
//     print(boot:::bca.ci(NULL, conf = 0.95, t0 = 10.5, t = t, L = L))'
// By hand: R = 19 values, 10 of them below the estimate 10.5, so
// z0 = Phi^-1(10/19) = 0.0660118. The jackknife values have mean 10.52, so
// L = 0.72, 0.42, -0.38, -1.08, 0.32, sum L^2 = 2.108, sum L^3 = -0.83448,
// acc = -0.83448 / (6 * 2.108^1.5) = -0.0454421. At level 0.8, z = -+1.2815516:
//   lower: w = z0 - 1.2815516 = -1.2155398, z0 + w / (1 - acc w) =
//     -1.2205961, Phi = 0.1111, (R + 1) alpha = 2.222: between the 2nd and
//     3rd values (8.6 and 9.1) at (-1.2205961 - Phi^-1(0.10)) /
//     (Phi^-1(0.15) - Phi^-1(0.10)) = 0.24868 of the way: 8.72434;
//   upper: w = 1.3475634, 1.3358195, Phi = 0.9092, 18.18: between the 18th
//     and 19th (13.1 and 14.2) at 0.14937: 13.26430.
// The percentile interval at 0.8: (R + 1) 0.1 = 2 and 18, the 2nd and 18th
// values exactly. At 0.95 the BCa levels fall beyond the 1st and 19th
// values: the smallest and largest, `extreme`.
TEST(BootstrapIntervals, WorkedExampleAgainstBootPackage) {
  std::vector<double> t = {7.9,  8.6,  9.1, 9.4,  9.7,  9.9,  10.0, 10.2, 10.3, 10.45,
                           10.6, 10.8, 11.0, 11.3, 11.5, 11.9, 12.4, 13.1, 14.2};
  std::reverse(t.begin(), t.end());  // order does not matter
  const std::vector<double> jack = {9.8, 10.1, 10.9, 11.6, 10.2};
  const srk::bootstrap_interval_result bca = srk::bca_interval(10.5, t, jack, 0.8);
  EXPECT_NEAR(bca.z0, 0.066011812375840584, 1e-14);
  EXPECT_NEAR(bca.acceleration, -0.045442139670390423, 1e-14);
  EXPECT_NEAR(bca.interval.lower, 8.7243392557011052, 1e-12);
  EXPECT_NEAR(bca.interval.upper, 13.264304538362536, 1e-12);
  EXPECT_FALSE(bca.extreme);
  EXPECT_STREQ(bca.interval.method, "bca");
  EXPECT_EQ(bca.interval.level, 0.8);

  const srk::bootstrap_interval_result pc = srk::percentile_interval(t, 0.8);
  EXPECT_EQ(pc.interval.lower, 8.6);
  EXPECT_EQ(pc.interval.upper, 13.1);
  EXPECT_FALSE(pc.extreme);

  const srk::bootstrap_interval_result wide = srk::bca_interval(10.5, t, jack, 0.95);
  EXPECT_EQ(wide.interval.lower, 7.9);
  EXPECT_EQ(wide.interval.upper, 14.2);
  EXPECT_TRUE(wide.extreme);
}

TEST(BootstrapIntervals, UndefinedWhereTheyShouldBe) {
  const std::vector<double> t = {1.0, 2.0, 3.0, 4.0, std::nan(""), 5.0};
  const std::vector<double> jack = {1.0, 2.0, 3.0};
  // Every value above the estimate: z0 = -infinity.
  EXPECT_TRUE(std::isnan(srk::bca_interval(0.5, t, jack, 0.9).interval.lower));
  // A jackknife value missing: no acceleration.
  const std::vector<double> missing = {1.0, std::nan("")};
  EXPECT_TRUE(std::isnan(srk::bca_interval(2.5, t, missing, 0.9).interval.lower));
  // Fewer than 2 values.
  EXPECT_TRUE(std::isnan(srk::percentile_interval(std::vector<double>{1.0}, 0.9).interval.lower));
  // NaN values are left out: 5 values, (5 + 1) 0.05 = 0.3 < 1, extreme.
  const srk::bootstrap_interval_result p = srk::percentile_interval(t, 0.9);
  EXPECT_EQ(p.interval.lower, 1.0);
  EXPECT_EQ(p.interval.upper, 5.0);
  EXPECT_TRUE(p.extreme);
}

// --- Random streams -------------------------------------------------------

TEST(Bootstrap, StreamSeedsAreSplitmixChains) {
  // splitmix64's first output from the state 0 is 0xE220A8397B1DCDAF (the
  // reference implementation, Vigna); the chain m(m(m(2024) + 7) + 999)
  // computed with Python integers modulo 2^64.
  EXPECT_EQ(srk::bootstrap_stream_seed(0, 0, 0) != 0, true);
  std::uint64_t z = 0x9E3779B97F4A7C15ull;  // m(0) by hand: the state after one step
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  EXPECT_EQ(z, 0xE220A8397B1DCDAFull);
  EXPECT_EQ(srk::bootstrap_stream_seed(2024, 7, 999), 0xD036E25C0C8F6790ull);
  std::set<std::uint64_t> seen;
  for (std::uint64_t g = 0; g < 20; ++g)
    for (std::uint64_t r = 0; r < 50; ++r) seen.insert(srk::bootstrap_stream_seed(1, g, r));
  EXPECT_EQ(seen.size(), 1000u);
}

// --- Replicate data -----------------------------------------------------

// A residual replicate adds to the fitted curve residuals drawn from the
// fit's, centred and scaled by sqrt(n / (n - p)); under AR(1) errors the
// replicate's residuals, whitened with the fitted rho over the years'
// gaps, are the fit's innovations so scaled.
TEST(Bootstrap, ResidualReplicatesDrawFromTheFit) {
  for (bool ar1 : {false, true})
    for (error_model e : {error_model::lognormal, error_model::normal}) {
      SCOPED_TRACE(std::string(srk::to_string(e)) + (ar1 ? " ar1" : ""));
      const stock_rows d = generate(curve::ricker, ricker_p(), 25, 0.3, 0.4, 11, 100.0,
                                    2000.0, true);
      srk::optimum_settings set;
      set.error = e;
      set.ar1 = ar1;
      const srk::optimum_result f = srk::fit_optimum(curve::ricker, d.data(), set);
      ASSERT_EQ(f.status, srk::optimum_status::converged) << f.message;
      const std::vector<double>& source = ar1 ? f.innovations : f.residuals;
      double mean = 0.0;
      for (double v : source) mean += v / static_cast<double>(source.size());
      const double inflate = std::sqrt(25.0 / (25.0 - (f.k - 1)));
      std::vector<double> pool;
      for (double v : source) pool.push_back((v - mean) * inflate);
      const double rho = ar1 ? f.parameters.back().estimate : 0.0;
      for (std::uint64_t rep : {0u, 1u, 77u}) {
        const srk::replicate_data x =
            srk::bootstrap_sample(f, d.data(), resample::residual, 5, 3, rep);
        ASSERT_EQ(x.stock, d.s);
        ASSERT_EQ(x.years, d.years);
        std::vector<double> res;
        for (std::size_t i = 0; i < 25; ++i)
          res.push_back(srk::test::residual(e, x.recruits[i], f.fitted[i]));
        // Whitening: v_t = (e_t - rho^k e_(t-k)) sqrt((1 - rho^2)/(1 - rho^(2k))),
        // the first times sqrt(1 - rho^2); the rows are in year order.
        for (std::size_t t = 0; t < 25; ++t) {
          double v = res[t];
          if (ar1) {
            if (t == 0) {
              v = res[0] * std::sqrt(1.0 - rho * rho);
            } else {
              const double k = d.years[t] - d.years[t - 1];
              v = (res[t] - std::pow(rho, k) * res[t - 1]) *
                  std::sqrt((1.0 - rho * rho) / (1.0 - std::pow(rho, 2.0 * k)));
            }
          }
          double nearest = 1e300;
          for (double q : pool) nearest = std::min(nearest, std::fabs(q - v));
          EXPECT_LT(nearest, 1e-9 * (1.0 + std::fabs(v))) << "row " << t << " replicate " << rep;
        }
      }
    }
}

// A parametric replicate's errors are N(0, sigma^2), sigma the fit's:
// 200 replicates of 30 rows, their mean square against the chi-squared
// distribution with 6000 degrees of freedom (two-sided 1e-4).
TEST(Bootstrap, ParametricErrorsHaveTheFittedSigma) {
  const stock_rows d = generate(curve::beverton_holt, bh_p(), 30, 0.5, 0.0, 3);
  const srk::optimum_result f = srk::fit_optimum(curve::beverton_holt, d.data());
  ASSERT_EQ(f.status, srk::optimum_status::converged) << f.message;
  double ss = 0.0, sum = 0.0;
  for (std::uint64_t rep = 0; rep < 200; ++rep) {
    const srk::replicate_data x =
        srk::bootstrap_sample(f, d.data(), resample::parametric, 9, 0, rep);
    for (std::size_t i = 0; i < 30; ++i) {
      const double e = std::log(x.recruits[i] / f.fitted[i]) / f.sigma;
      ss += e * e;
      sum += e;
    }
  }
  const boost::math::chi_squared_distribution<double> chi(6000.0);
  EXPECT_GT(ss, boost::math::quantile(chi, 5e-5));
  EXPECT_LT(ss, boost::math::quantile(chi, 1.0 - 5e-5));
  EXPECT_LT(std::fabs(sum / std::sqrt(6000.0)), 3.9);  // N(0, 1)
}

// A case replicate's rows are the data's rows, drawn with replacement;
// with AR(1) errors case resampling is refused.
TEST(Bootstrap, CaseReplicatesAreRowsOfTheData) {
  const stock_rows d = generate(curve::ricker, ricker_p(), 20, 0.4, 0.0, 5);
  const srk::optimum_result f = srk::fit_optimum(curve::ricker, d.data());
  std::set<std::pair<double, double>> rows;
  for (std::size_t i = 0; i < 20; ++i) rows.insert({d.s[i], d.r[i]});
  std::size_t repeats = 0;
  for (std::uint64_t rep = 0; rep < 10; ++rep) {
    const srk::replicate_data x = srk::bootstrap_sample(f, d.data(), resample::cases, 1, 0, rep);
    ASSERT_EQ(x.stock.size(), 20u);
    EXPECT_TRUE(x.years.empty());
    std::set<std::pair<double, double>> drawn;
    for (std::size_t i = 0; i < 20; ++i) {
      EXPECT_EQ(rows.count({x.stock[i], x.recruits[i]}), 1u);
      drawn.insert({x.stock[i], x.recruits[i]});
    }
    repeats += 20 - drawn.size();
  }
  EXPECT_GT(repeats, 0u);  // with replacement

  srk::optimum_settings set;
  set.ar1 = true;
  const srk::optimum_result g = srk::fit_optimum(curve::ricker, d.data(), set);
  srk::bootstrap_settings b;
  b.method = resample::cases;
  b.replicates = 10;
  EXPECT_THROW(srk::bootstrap(g, d.data(), b), srk::optimum_error);
}

// --- The bootstrap as a whole -------------------------------------------

struct boot_case {
  curve c;
  error_model e;
  bool ar1;
  resample m;
};

const boot_case kBootCases[] = {
    {curve::ricker, error_model::lognormal, false, resample::residual},
    {curve::beverton_holt, error_model::lognormal, false, resample::residual},
    {curve::beverton_holt, error_model::normal, false, resample::parametric},
    {curve::ricker, error_model::lognormal, true, resample::residual},
    {curve::beverton_holt, error_model::lognormal, true, resample::parametric},
    {curve::hockey_stick, error_model::lognormal, false, resample::cases},
    {curve::cushing, error_model::normal, false, resample::residual},
    {curve::saila_lorda, error_model::lognormal, false, resample::residual},
    {curve::mean, error_model::lognormal, false, resample::cases},
};

std::string name_of(const boot_case& x) {
  return std::string(srk::to_string(x.c)) + "/" + srk::to_string(x.e) + (x.ar1 ? "/ar1/" : "/") +
         srk::to_string(x.m);
}

stock_rows data_for(curve c, std::uint64_t seed) {
  const std::vector<double> p = c == curve::beverton_holt ? bh_p() : ricker_p();
  return generate(c == curve::beverton_holt ? c : curve::ricker, p, 24, 0.35, 0.3, seed,
                  100.0, 2000.0, true);
}

// The same seed gives the same bits with 1, 3 and 8 threads: every
// replicate's values and every summary.
TEST(Bootstrap, SameBitsForAnyNumberOfThreads) {
  for (const boot_case& x : kBootCases) {
    SCOPED_TRACE(name_of(x));
    const stock_rows d = data_for(x.c, 21);
    srk::optimum_settings set;
    set.error = x.e;
    set.ar1 = x.ar1;
    const srk::optimum_result f = srk::fit_optimum(x.c, d.data(), set);
    ASSERT_TRUE(f.status == srk::optimum_status::converged ||
                f.status == srk::optimum_status::at_bound)
        << f.message;
    srk::bootstrap_settings b;
    b.replicates = 120;
    b.method = x.m;
    b.keep_replicates = true;
    b.threads = 1;
    const srk::bootstrap_result one = srk::bootstrap(f, d.data(), b);
    for (unsigned threads : {3u, 8u}) {
      b.threads = threads;
      const srk::bootstrap_result many = srk::bootstrap(f, d.data(), b);
      ASSERT_EQ(many.replicate_values.size(), one.replicate_values.size());
      for (std::size_t k = 0; k < one.replicate_values.size(); ++k)
        ASSERT_TRUE(same_bits(many.replicate_values[k], one.replicate_values[k])) << k;
      ASSERT_EQ(many.replicate_statuses, one.replicate_statuses);
      ASSERT_EQ(many.quantities.size(), one.quantities.size());
      for (std::size_t q = 0; q < one.quantities.size(); ++q) {
        const srk::bootstrap_summary &s = one.quantities[q], &t = many.quantities[q];
        EXPECT_EQ(s.name, t.name);
        const std::initializer_list<std::pair<double, double>> pairs = {
            {s.mean, t.mean},
            {s.se, t.se},
            {s.percentile.lower, t.percentile.lower},
            {s.percentile.upper, t.percentile.upper},
            {s.bca.lower, t.bca.lower},
            {s.bca.upper, t.bca.upper},
            {s.acceleration, t.acceleration}};
        for (const auto& [u, v] : pairs) EXPECT_TRUE(same_bits(u, v)) << s.name;
      }
    }
    // Another seed, or another group, draws other replicates.
    b.threads = 2;
    b.seed = 99;
    EXPECT_NE(srk::bootstrap(f, d.data(), b).replicate_values, one.replicate_values);
    b.seed = srk::default_bootstrap_seed;
    b.group = 1;
    EXPECT_NE(srk::bootstrap(f, d.data(), b).replicate_values, one.replicate_values);
  }
}

// Each replicate's values are those of fit_optimum on its data set
// (bootstrap_sample) with the fit's settings: the same bits, the same
// status; the summaries are those of the values.
TEST(Bootstrap, ReplicatesAreFitsOfTheirDataSets) {
  for (const boot_case& x : kBootCases) {
    SCOPED_TRACE(name_of(x));
    const stock_rows d = data_for(x.c, 31);
    srk::optimum_settings set;
    set.error = x.e;
    set.ar1 = x.ar1;
    set.spr0 = 1.5;
    const srk::optimum_result f = srk::fit_optimum(x.c, d.data(), set);
    srk::bootstrap_settings b;
    b.replicates = 40;
    b.method = x.m;
    b.keep_replicates = true;
    b.seed = 7;
    b.group = 4;
    const srk::bootstrap_result boot = srk::bootstrap(f, d.data(), b);
    const std::size_t nq = boot.quantities.size();
    ASSERT_EQ(boot.replicate_values.size(), 40 * nq);
    for (std::uint64_t r = 0; r < 40; ++r) {
      const srk::replicate_data s = srk::bootstrap_sample(f, d.data(), x.m, 7, 4, r);
      // fit_optimum refuses the negative recruitments that a normal-error
      // replicate may hold; the bootstrap fits them.
      if (*std::min_element(s.recruits.begin(), s.recruits.end()) < 0.0) continue;
      const srk::optimum_result g = srk::fit_optimum(
          x.c, srk::sr_observations{s.stock, s.recruits, {}, s.years}, srk::settings_of(f));
      ASSERT_EQ(srk::to_string(boot.replicate_statuses[r]), std::string(srk::to_string(g.status)));
      for (std::size_t q = 0; q < nq; ++q) {
        const std::string& name = boot.quantities[q].name;
        double v = g.estimate(name.c_str());
        if (name == "smsy") v = g.refpoints.smsy;
        if (name == "umsy") v = g.refpoints.umsy;
        if (name == "sgen") v = g.refpoints.sgen;
        if (name == "smax") v = g.refpoints.smax;
        if (name == "rmax") v = g.refpoints.rmax;
        if (name == "seq") v = g.refpoints.seq;
        if (name == "h") v = g.refpoints.h;
        if (name == "r0") v = g.refpoints.r0;
        EXPECT_TRUE(same_bits(boot.replicate_values[r * nq + q], v))
            << name << " replicate " << r << ": " << boot.replicate_values[r * nq + q]
            << " against " << v;
      }
    }
    // The summaries from the kept values.
    for (std::size_t q = 0; q < nq; ++q) {
      const srk::bootstrap_summary& s = boot.quantities[q];
      std::vector<double> v;
      for (std::size_t r = 0; r < 40; ++r)
        if (boot.replicate_statuses[r] == srk::replicate_status::converged ||
            boot.replicate_statuses[r] == srk::replicate_status::at_bound)
          v.push_back(boot.replicate_values[r * nq + q]);
      std::vector<double> finite;
      for (double y : v)
        if (std::isfinite(y)) finite.push_back(y);
      EXPECT_EQ(s.used, finite.size());
      EXPECT_EQ(s.used + s.undefined, v.size());
      if (finite.size() < 2) continue;
      double m = 0.0;
      for (double y : finite) m += y;
      m /= static_cast<double>(finite.size());
      EXPECT_NEAR(s.mean, m, 1e-12 * std::fabs(m));
      const srk::bootstrap_interval_result p = srk::percentile_interval(finite, 0.95);
      EXPECT_EQ(s.percentile.lower, p.interval.lower);
      EXPECT_EQ(s.percentile.upper, p.interval.upper);
      EXPECT_LE(s.percentile.lower, s.percentile.upper);
    }
  }
}

// Replicates whose fits do not attain an optimum are counted, never
// dropped silently: Beverton-Holt data that hardly bend, where many
// replicates have no finite b; and normal error near R = 0, where
// replicates hold negative recruitments (fitted, not refused).
TEST(Bootstrap, FailedReplicatesAreCounted) {
  stock_rows d = generate(curve::beverton_holt, {10.0, 0.005}, 15, 0.6, 0.0, 5);
  const srk::optimum_result f = srk::fit_optimum(curve::beverton_holt, d.data());
  ASSERT_TRUE(f.status == srk::optimum_status::converged ||
              f.status == srk::optimum_status::at_bound)
      << f.message;
  srk::bootstrap_settings b;
  b.replicates = 300;
  b.keep_replicates = true;
  const srk::bootstrap_result boot = srk::bootstrap(f, d.data(), b);
  const srk::bootstrap_counts& c = boot.counts;
  EXPECT_EQ(c.converged + c.at_bound + c.not_identifiable + c.failed + c.refused, 300u);
  EXPECT_GT(c.not_identifiable, 50u);  // 106 with this seed
  EXPECT_NE(boot.message.find(std::to_string(c.not_identifiable) + " not_identifiable"),
            std::string::npos)
      << boot.message;
  for (const srk::bootstrap_summary& s : boot.quantities)
    EXPECT_EQ(s.used + s.undefined, c.converged + c.at_bound) << s.name;

  // Normal error, recruitments near 0 with a large error.
  stock_rows z = generate(curve::ricker, {0.05, 0.001}, 20, 0.0, 0.0, 4);
  srk::random_stream noise(12);
  for (double& r : z.r) r = std::max(0.0, r + 25.0 * noise.normal());
  srk::optimum_settings normal;
  normal.error = error_model::normal;
  const srk::optimum_result g = srk::fit_optimum(curve::ricker, z.data(), normal);
  ASSERT_TRUE(g.status == srk::optimum_status::converged ||
              g.status == srk::optimum_status::at_bound)
      << g.message;
  b.replicates = 50;
  const srk::bootstrap_result boot2 = srk::bootstrap(g, z.data(), b);
  EXPECT_EQ(boot2.counts.refused, 0u);
  bool negative = false;
  for (std::uint64_t r = 0; r < 50 && !negative; ++r)
    for (double v : srk::bootstrap_sample(g, z.data(), resample::residual, b.seed, 0, r).recruits)
      negative = negative || v < 0.0;
  EXPECT_TRUE(negative);
}

// A batch gives each item the bits of bootstrap() with its group; an item
// that cannot be bootstrapped carries its refusal and stops nothing.
TEST(Bootstrap, BatchEqualsOneAtATime) {
  std::vector<stock_rows> data;
  std::vector<srk::optimum_result> fits;
  for (std::uint64_t k = 0; k < 4; ++k) {
    data.push_back(data_for(k % 2 ? curve::ricker : curve::beverton_holt, 40 + k));
    fits.push_back(srk::fit_optimum(k % 2 ? curve::ricker : curve::beverton_holt,
                                    data.back().data()));
  }
  // A fit that is not_identifiable: every stock the same.
  data.push_back({{5.0, 5.0, 5.0}, {1.0, 2.0, 3.0}, {1, 2, 3}});
  fits.push_back(srk::fit_optimum(curve::ricker, data.back().data()));
  ASSERT_EQ(fits.back().status, srk::optimum_status::not_identifiable);
  std::vector<srk::bootstrap_item> items;
  for (std::size_t k = 0; k < fits.size(); ++k)
    items.push_back({&fits[k], data[k].data(), 10 + k});
  srk::bootstrap_settings b;
  b.replicates = 60;
  b.keep_replicates = true;
  b.threads = 4;
  std::atomic<std::size_t> calls{0};
  std::size_t last = 0, total = 0;
  bool monotone = true;
  b.progress = [&](std::size_t done, std::size_t all) {
    ++calls;
    monotone = monotone && done >= last;
    last = done;
    total = all;
  };
  const std::vector<srk::bootstrap_outcome> out = srk::bootstrap_batch(items, b);
  ASSERT_EQ(out.size(), items.size());
  EXPECT_TRUE(monotone);
  EXPECT_GT(calls.load(), 0u);
  EXPECT_EQ(last, total);  // replicates and jackknife fits of the 4 items
  EXPECT_EQ(total, 4 * 60 + 4 * 24u);
  b.progress = nullptr;
  for (std::size_t k = 0; k < 4; ++k) {
    ASSERT_TRUE(out[k].done) << out[k].error;
    b.group = 10 + k;
    b.threads = 1;
    const srk::bootstrap_result alone = srk::bootstrap(fits[k], data[k].data(), b);
    ASSERT_EQ(alone.replicate_values.size(), out[k].result.replicate_values.size());
    for (std::size_t i = 0; i < alone.replicate_values.size(); ++i)
      ASSERT_TRUE(same_bits(alone.replicate_values[i], out[k].result.replicate_values[i]));
    EXPECT_TRUE(same_bits(alone.quantities[0].bca.lower, out[k].result.quantities[0].bca.lower));
    EXPECT_EQ(out[k].result.group, 10 + k);
  }
  EXPECT_FALSE(out[4].done);
  EXPECT_NE(out[4].error.find("not_identifiable"), std::string::npos) << out[4].error;
}

TEST(Bootstrap, Refusals) {
  const stock_rows d = data_for(curve::ricker, 3);
  const srk::optimum_result f = srk::fit_optimum(curve::ricker, d.data());
  srk::bootstrap_settings b;
  b.replicates = 0;
  EXPECT_THROW(srk::bootstrap(f, d.data(), b), srk::optimum_error);
  b.replicates = 10;
  b.level = 1.0;
  EXPECT_THROW(srk::bootstrap(f, d.data(), b), srk::optimum_error);
  b.level = 0.9;
  // Other observations than the fit's: a row fewer, or a row left out.
  const std::vector<double> s(d.s.begin(), d.s.end() - 1), r(d.r.begin(), d.r.end() - 1);
  EXPECT_THROW(srk::bootstrap(f, srk::sr_observations{s, r}, b), srk::optimum_error);
  std::vector<std::int32_t> use(d.s.size(), 1);
  use[3] = 0;
  EXPECT_THROW(srk::bootstrap(f, srk::sr_observations{d.s, d.r, use}, b), srk::optimum_error);
  // Other values in the fitted rows.
  std::vector<double> other = d.r;
  other[2] *= 1.01;
  EXPECT_THROW(srk::bootstrap(f, srk::sr_observations{d.s, other}, b), srk::optimum_error);
  other = d.s;
  other[2] *= 1.01;
  EXPECT_THROW(srk::bootstrap(f, srk::sr_observations{other, d.r}, b), srk::optimum_error);
  // With the same rows left out, it runs.
  const srk::optimum_result g = srk::fit_optimum(curve::ricker, {d.s, d.r, use});
  EXPECT_NO_THROW(srk::bootstrap(g, srk::sr_observations{d.s, d.r, use}, b));
}

// --- The band of the fitted curve ----------------------------------------

// Delta method: ln f(S) -+ z sqrt(g' V g), with g from central differences
// of ln f in the parameters; bootstrap: the percentile interval of the
// replicates' curves at S.
TEST(CurveBand, DeltaMethodAndBootstrapPercentiles) {
  for (curve c : {curve::beverton_holt, curve::ricker, curve::hockey_stick}) {
    SCOPED_TRACE(srk::to_string(c));
    const stock_rows d = data_for(c, 17);
    const srk::optimum_result f = srk::fit_optimum(c, d.data());
    ASSERT_EQ(f.status, srk::optimum_status::converged) << f.message;
    const std::vector<double> stocks = {50.0, 300.0, 1000.0, 2500.0};
    const srk::fitted_band delta = srk::curve_band(f, stocks, 0.9);
    EXPECT_STREQ(delta.method, "delta");
    const double z = boost::math::quantile(boost::math::normal(), 0.95);
    std::vector<double> p;
    for (const auto& q : f.parameters) p.push_back(q.estimate);
    for (std::size_t k = 0; k < stocks.size(); ++k) {
      std::vector<double> g(p.size());
      for (std::size_t u = 0; u < p.size(); ++u) {
        std::vector<double> hi = p, lo = p;
        const double h = 1e-6 * p[u];
        hi[u] += h;
        lo[u] -= h;
        g[u] = (std::log(srk::test::curve_at(c, hi, stocks[k])) -
                std::log(srk::test::curve_at(c, lo, stocks[k]))) /
               (2.0 * h);
      }
      double var = 0.0;
      for (std::size_t u = 0; u < p.size(); ++u)
        for (std::size_t v = 0; v < p.size(); ++v) var += g[u] * f.covariance[u * p.size() + v] * g[v];
      const double fitted = srk::test::curve_at(c, p, stocks[k]);
      EXPECT_NEAR(delta.fitted[k], fitted, 1e-12 * fitted);
      EXPECT_NEAR(std::log(delta.lower[k]), std::log(fitted) - z * std::sqrt(var), 1e-6);
      EXPECT_NEAR(std::log(delta.upper[k]), std::log(fitted) + z * std::sqrt(var), 1e-6);
    }

    srk::bootstrap_settings b;
    b.replicates = 99;
    const srk::bootstrap_result unkept = srk::bootstrap(f, d.data(), b);
    EXPECT_THROW(srk::curve_band(f, stocks, 0.9, &unkept), srk::optimum_error);
    b.keep_replicates = true;
    const srk::bootstrap_result boot = srk::bootstrap(f, d.data(), b);
    const srk::fitted_band band = srk::curve_band(f, stocks, 0.9, &boot);
    EXPECT_STREQ(band.method, "percentile");
    const std::size_t nq = boot.quantities.size();
    for (std::size_t k = 0; k < stocks.size(); ++k) {
      std::vector<double> values;
      for (std::size_t r = 0; r < boot.replicates; ++r) {
        if (boot.replicate_statuses[r] != srk::replicate_status::converged &&
            boot.replicate_statuses[r] != srk::replicate_status::at_bound)
          continue;
        values.push_back(srk::test::curve_at(
            c, {boot.replicate_values[r * nq], boot.replicate_values[r * nq + 1]}, stocks[k]));
      }
      const srk::bootstrap_interval_result q = srk::percentile_interval(values, 0.9);
      EXPECT_NEAR(band.lower[k], q.interval.lower, 1e-12 * q.interval.lower);
      EXPECT_NEAR(band.upper[k], q.interval.upper, 1e-12 * q.interval.upper);
      EXPECT_LT(band.lower[k], band.fitted[k]);
      EXPECT_GT(band.upper[k], band.fitted[k]);
    }
  }
}

}  // namespace
