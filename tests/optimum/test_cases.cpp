// SPDX-License-Identifier: MIT
// The second engine on made-up data that probes one thing each: bounds,
// data that cannot pin a curve down, refused input, and what a fit reports
// (likelihood, information criteria, residual diagnostics, bias
// correction), each against an independent computation.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/math/distributions/lognormal.hpp>
#include <boost/math/distributions/normal.hpp>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "reference.hpp"
#include "published.hpp"
#include "sorvek/fit.hpp"
#include "sorvek/optimum.hpp"

namespace {

using srk::curve;
using srk::error_model;
using srk::optimum_error;
using srk::optimum_status;
using rows = std::vector<double>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

srk::optimum_result fit(curve c, error_model e, const rows& s, const rows& r) {
  srk::optimum_settings set;
  set.error = e;
  return srk::fit_optimum(c, s, r, set);
}

double rel(double x, double ref) { return std::fabs(x - ref) / std::fabs(ref); }

// --- Bounds -------------------------------------------------------------

const rows kOneToTen = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

struct bound_case {
  const char* name;
  rows s, r;
  curve c;
  error_model e;
  optimum_status expected;
  // The best Beverton-Holt curve with b < 0 (a free in sign) fits better and
  // puts its pole -1/b inside the fitted stocks.
  bool unconstrained_pole_inside;
};

const bound_case kBounds[] = {
    {"convex recruitment, b on 0 (B-H, normal)", kOneToTen,
     {2.1, 3.9, 6.2, 7.8, 10.5, 12.0, 14.4, 17.0, 30.0, 45.0},
     curve::beverton_holt, error_model::normal, optimum_status::at_bound, false},
    {"convex recruitment, b on 0 (B-H, lognormal)", kOneToTen,
     {2.1, 3.9, 6.2, 7.8, 10.5, 12.0, 14.4, 17.0, 30.0, 45.0},
     curve::beverton_holt, error_model::lognormal, optimum_status::at_bound, false},
    {"convex recruitment, b on 0 (Ricker, normal)", kOneToTen,
     {2.1, 3.9, 6.2, 7.8, 10.5, 12.0, 14.4, 17.0, 30.0, 45.0}, curve::ricker,
     error_model::normal, optimum_status::at_bound, false},
    {"convex recruitment, b on 0 (Ricker, lognormal)", kOneToTen,
     {2.1, 3.9, 6.2, 7.8, 10.5, 12.0, 14.4, 17.0, 30.0, 45.0}, curve::ricker,
     error_model::lognormal, optimum_status::at_bound, false},
    // Recruitment near 0 up to S = 4, a burst at 5 falling towards a level:
    // a hyperbola with a < 0 and b < 0 fits it best, its pole between the
    // stocks 4 and 5. The admissible optimum is a curve without a pole.
    {"pole inside the data (B-H, normal)", kOneToTen,
     {0.5, 0.4, 0.6, 0.5, 30, 12, 9, 8, 7, 6.5}, curve::beverton_holt,
     error_model::normal, optimum_status::converged, true},
};

// The best sum of squares over Beverton-Holt curves with b < 0, a free,
// scanned in b; its pole -1/b.
std::pair<double, double> unconstrained_negative_b(const rows& s, const rows& r) {
  double best = kInf, pole = kNaN;
  for (int k = 1; k < 200000; ++k) {
    const double b = -k * 1e-5;
    double sgg = 0.0, srg = 0.0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      const double g = s[i] / (1.0 + b * s[i]);
      sgg += g * g;
      srg += r[i] * g;
    }
    const double a = srg / sgg;
    double rss = 0.0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      const double d = r[i] - a * s[i] / (1.0 + b * s[i]);
      rss += d * d;
    }
    if (rss < best) {
      best = rss;
      pole = -1.0 / b;
    }
  }
  return {best, pole};
}

TEST(OptimumBounds, ConstrainedOptimumAndHonestStatus) {
  for (const bound_case& x : kBounds) {
    SCOPED_TRACE(x.name);
    const srk::optimum_result f = fit(x.c, x.e, x.s, x.r);
    EXPECT_EQ(f.status, x.expected) << f.message;
    const double a = f.estimate("a"), b = f.estimate("b");
    EXPECT_GT(a, 0.0);
    EXPECT_GE(b, 0.0);
    EXPECT_EQ(f.parameters[1].at_bound, x.expected == optimum_status::at_bound);
    if (x.expected == optimum_status::at_bound) {
      EXPECT_EQ(b, 0.0);
      EXPECT_NE(f.message.find("b = 0"), std::string::npos) << f.message;
      // A straight line has no maximum sustainable yield.
      EXPECT_TRUE(std::isnan(f.refpoints.smsy));
    }
    const srk::test::scan_result ref = srk::test::dense_scan(x.c, x.e, x.s, x.r);
    EXPECT_EQ(ref.at_zero, x.expected == optimum_status::at_bound);
    EXPECT_LT(rel(srk::test::rss_at(x.c, x.e, x.s, x.r, a, b), ref.best.rss), 1e-9);
    if (x.unconstrained_pole_inside) {
      const auto [rss, pole] = unconstrained_negative_b(x.s, x.r);
      EXPECT_LT(rss, f.rss);
      EXPECT_GT(pole, x.s.front());
      EXPECT_LT(pole, x.s.back());
    }
  }
}

// Stocks over 300 orders of magnitude: every grid at its largest number of
// nodes, within the workspace (checked under the sanitizers), and a fit
// with a status for every curve.
TEST(OptimumBounds, GridsAtTheirLargest) {
  const rows s = {1e-150, 1e-100, 1e-20, 1.0, 1e20, 1e100, 1e150};
  const rows r = {3e-150, 2e-100, 4e-20, 2.0, 1e19, 3e98, 1e149};
  for (curve c : srk::all_curves())
    for (error_model e : {error_model::lognormal, error_model::normal})
      for (bool ar1 : {false, true}) {
        SCOPED_TRACE(std::string(srk::to_string(c)) + " " + srk::to_string(e) +
                     (ar1 ? " ar1" : ""));
        srk::optimum_settings set;
        set.error = e;
        set.ar1 = ar1;
        const std::vector<std::int32_t> years = {1, 2, 3, 4, 5, 6, 7};
        const srk::optimum_result f = srk::fit_optimum(c, {s, r, {}, years}, set);
        EXPECT_EQ(f.parameters.size(), srk::describe(c).n_parameters + (ar1 ? 1 : 0));
        EXPECT_GT(f.evaluations, 0);
      }
}

// Stocks near the smallest subnormal put the best Ricker b beyond 1e308
// (found by fuzzing: it was reported as converged with b = inf). An
// optimum that is reported as attained has finite estimates; one that the
// doubles cannot hold is a failure that says so.
TEST(OptimumBounds, EstimatesBeyondDoublesAreFailures) {
  const double d = std::numeric_limits<double>::denorm_min();
  const rows s = {0.0, 7e-304, d, d, d, 5.6e-309}, r(6, d);
  bool failed_beyond = false;
  for (curve c : srk::all_curves()) {
    if (c == curve::cushing) continue;  // refuses the stock 0
    SCOPED_TRACE(srk::to_string(c));
    const srk::optimum_result f = fit(c, error_model::normal, s, r);
    if (f.status == optimum_status::converged || f.status == optimum_status::at_bound) {
      for (const srk::parameter_estimate& q : f.parameters)
        EXPECT_TRUE(std::isfinite(q.estimate)) << q.name;
    }
    if (f.status == optimum_status::failed &&
        f.message.find("beyond the range of double precision") != std::string::npos)
      failed_beyond = true;
  }
  EXPECT_TRUE(failed_beyond);
}

// --- Data that cannot pin a curve down ------------------------------------

struct unidentifiable_case {
  const char* name;
  rows s, r;
  curve c;
  error_model e;
  const char* message_part;
  bool estimates;  // finite estimates are still reported
};

const unidentifiable_case kUnidentifiable[] = {
    {"flat recruitment (B-H, lognormal)", kOneToTen, rows(10, 5.0),
     curve::beverton_holt, error_model::lognormal, "grows without bound", true},
    {"flat recruitment (B-H, normal)", kOneToTen, rows(10, 5.0),
     curve::beverton_holt, error_model::normal, "grows without bound", true},
    {"one stock repeated (B-H)", rows(8, 7.0), {1, 2, 3, 4, 5, 6, 7, 8},
     curve::beverton_holt, error_model::lognormal, "same value", false},
    {"one stock repeated (Ricker)", rows(8, 7.0), {1, 2, 3, 4, 5, 6, 7, 8},
     curve::ricker, error_model::normal, "same value", false},
    {"two points (B-H)", {10, 20}, {15, 18}, curve::beverton_holt,
     error_model::lognormal, "2 fitted rows for 3 parameters", true},
    {"two points (Ricker)", {10, 20}, {15, 18}, curve::ricker,
     error_model::normal, "2 fitted rows for 3 parameters", true},
    {"every recruitment 0 (normal)", kOneToTen, rows(10, 0.0),
     curve::ricker, error_model::normal, "0", false},
    {"recruits only at stock 0 (normal)", {0, 0, 5, 9}, {3, 4, 0, 0},
     curve::beverton_holt, error_model::normal, "0", false},
};

TEST(OptimumNotIdentifiable, StatusMessageAndNoStandardErrors) {
  for (const unidentifiable_case& x : kUnidentifiable) {
    SCOPED_TRACE(x.name);
    const srk::optimum_result f = fit(x.c, x.e, x.s, x.r);
    EXPECT_EQ(f.status, optimum_status::not_identifiable);
    EXPECT_NE(f.message.find(x.message_part), std::string::npos) << f.message;
    EXPECT_EQ(std::isfinite(f.estimate("a")), x.estimates);
    for (const auto& q : f.parameters) EXPECT_TRUE(std::isnan(q.se));
    EXPECT_TRUE(std::isnan(f.refpoints.smsy));
    EXPECT_FALSE(f.weakly_identified);
  }
}

// Two points that a Beverton-Holt curve passes through exactly.
TEST(OptimumNotIdentifiable, TwoPointsAreInterpolated) {
  const rows s = {10, 20}, r = {15, 18};
  const srk::optimum_result f = fit(curve::beverton_holt, error_model::normal, s, r);
  // a*10/(1 + 10b) = 15 and a*20/(1 + 20b) = 18: 10a = 15 + 150b and
  // 20a = 18 + 360b, so 30 + 300b = 18 + 360b: b = 0.2, a = 4.5.
  EXPECT_NEAR(f.estimate("b"), 0.2, 1e-12);
  EXPECT_NEAR(f.estimate("a"), 4.5, 1e-11);
  EXPECT_LT(f.rss, 1e-20);
}

// Flat recruitment: Ricker has an optimum (it cannot be flat) that the
// independent scan confirms; Beverton-Holt tends to the flat line, whose
// objective 0 the fit approaches.
TEST(OptimumNotIdentifiable, FlatRecruitmentLimit) {
  const rows r(10, 5.0);
  const srk::optimum_result bh = fit(curve::beverton_holt, error_model::lognormal, kOneToTen, r);
  EXPECT_LT(bh.rss, 1e-12);
  const srk::optimum_result rk = fit(curve::ricker, error_model::lognormal, kOneToTen, r);
  EXPECT_EQ(rk.status, optimum_status::converged);
  const auto ref = srk::test::dense_scan(curve::ricker, error_model::lognormal, kOneToTen, r);
  EXPECT_LT(rel(rk.rss, ref.best.rss), 1e-9);
}

// --- Refused input --------------------------------------------------------

struct refusal {
  const char* name;
  rows s, r;
  std::vector<std::int32_t> use, years;
  error_model e;
  double spr0;
  optimum_error::kind kind;
  optimum_error::field field;
  std::size_t row;
  const char* message_part;
};

constexpr auto kNoRow = optimum_error::no_row;
using kind = optimum_error::kind;
using field = optimum_error::field;

const refusal kRefusals[] = {
    {"recruits shorter", {1, 2, 3}, {1, 2}, {}, {}, error_model::lognormal, kNaN,
     kind::size_mismatch, field::recruits, kNoRow, "2 recruitments for 3"},
    {"flags shorter", {1, 2, 3}, {1, 2, 3}, {1, 1}, {}, error_model::lognormal, kNaN,
     kind::size_mismatch, field::use, kNoRow, "2 selection flags"},
    {"years longer", {1, 2, 3}, {1, 2, 3}, {}, {1990, 1991, 1992, 1993},
     error_model::lognormal, kNaN, kind::size_mismatch, field::years, kNoRow, "4 years"},
    {"no rows", {}, {}, {}, {}, error_model::lognormal, kNaN, kind::too_few,
     field::none, kNoRow, "0 row(s)"},
    {"one row selected", {1, 2, 3}, {1, 2, 3}, {0, 1, 2}, {}, error_model::lognormal,
     kNaN, kind::too_few, field::none, kNoRow, "1 row(s)"},
    {"NaN stock", {1, kNaN, 3}, {1, 2, 3}, {}, {}, error_model::normal, kNaN,
     kind::bad_value, field::stock, 1, "row 1"},
    {"infinite recruits", {1, 2, 3}, {1, 2, kInf}, {}, {}, error_model::normal, kNaN,
     kind::bad_value, field::recruits, 2, "row 2"},
    {"negative stock", {1, -2, 3}, {1, 2, 3}, {}, {}, error_model::normal, kNaN,
     kind::bad_value, field::stock, 1, "negative"},
    {"negative recruits", {1, 2, 3}, {1, -2, 3}, {}, {}, error_model::normal, kNaN,
     kind::bad_value, field::recruits, 1, "negative"},
    {"zero recruits, lognormal", {1, 2, 3, 4}, {1, 2, 0, 3}, {}, {},
     error_model::lognormal, kNaN, kind::bad_value, field::recruits, 2,
     "use normal error, or leave the row out"},
    {"zero stock, lognormal", {0, 2, 3, 4}, {1, 2, 1, 3}, {}, {},
     error_model::lognormal, kNaN, kind::bad_value, field::stock, 0, "row 0"},
    {"zero spr0", {1, 2, 3}, {1, 2, 3}, {}, {}, error_model::lognormal, 0.0,
     kind::bad_setting, field::spr0, kNoRow, "spr0"},
    {"infinite spr0", {1, 2, 3}, {1, 2, 3}, {}, {}, error_model::lognormal, kInf,
     kind::bad_setting, field::spr0, kNoRow, "spr0"},
};

TEST(OptimumRefusals, ExceptionNamesTheProblemAndTheRow) {
  for (const refusal& x : kRefusals) {
    SCOPED_TRACE(x.name);
    srk::optimum_settings set;
    set.error = x.e;
    set.spr0 = x.spr0;
    try {
      srk::fit_optimum(curve::beverton_holt, {x.s, x.r, x.use, x.years}, set);
      ADD_FAILURE() << "not refused";
    } catch (const optimum_error& err) {
      EXPECT_EQ(err.code(), x.kind);
      EXPECT_EQ(err.column(), x.field);
      EXPECT_EQ(err.row(), x.row);
      EXPECT_NE(std::string(err.what()).find(x.message_part), std::string::npos)
          << err.what();
    }
  }
}

TEST(OptimumRefusals, UnknownCurveAndErrorModel) {
  const rows s = {1, 2, 3}, r = {1, 2, 3};
  EXPECT_THROW(srk::fit_optimum(static_cast<curve>(7), s, r), optimum_error);
  srk::optimum_settings set;
  set.error = static_cast<error_model>(-1);
  EXPECT_THROW(srk::fit_optimum(curve::ricker, s, r, set), optimum_error);
}

// Left-out rows are never read; normal error takes R = 0 and S = 0.
TEST(OptimumRefusals, WhatIsAccepted) {
  const rows s = {1, kNaN, 3, 4, 6, 0}, r = {2, kNaN, 3.5, 0, 4, 0.5};
  const std::vector<std::int32_t> use = {1, 0, 1, 2, 1, -1};
  const srk::optimum_result f = srk::fit_optimum(curve::beverton_holt, {s, r, use});
  EXPECT_EQ(f.n, 3u);
  EXPECT_EQ(f.used, (std::vector<std::size_t>{0, 2, 4}));
  srk::optimum_settings normal;
  normal.error = error_model::normal;
  const std::vector<std::int32_t> all_but_nan = {1, 0, 1, 1, 1, 1};
  const srk::optimum_result g = srk::fit_optimum(curve::ricker, {s, r, all_but_nan}, normal);
  EXPECT_EQ(g.n, 5u);
  EXPECT_TRUE(std::isfinite(g.rss));
  EXPECT_EQ(g.fitted[4], 0.0);  // the curve at S = 0
}

// --- What a fit reports ----------------------------------------------------

// The log-likelihood at the maximum-likelihood sigma, summed here from
// Boost.Math's densities of R.
TEST(OptimumReport, LikelihoodIsTheDensityOfTheRecruitments) {
  const srk::test::data_set d = srk::test::load_published("skeena");
  const rows s = d.fitted_stock(), r = d.fitted_recruits();
  for (curve c : {curve::beverton_holt, curve::ricker})
    for (error_model e : {error_model::lognormal, error_model::normal}) {
      SCOPED_TRACE(std::string(srk::to_string(c)) + " " + srk::to_string(e));
      const srk::optimum_result f = fit(c, e, s, r);
      double loglik = 0.0;
      for (std::size_t i = 0; i < s.size(); ++i) {
        const double mu = srk::predict(f, s[i]);
        loglik += e == error_model::lognormal
                      ? std::log(boost::math::pdf(
                            boost::math::lognormal_distribution<>(std::log(mu), f.sigma_ml), r[i]))
                      : std::log(boost::math::pdf(
                            boost::math::normal_distribution<>(mu, f.sigma_ml), r[i]));
        EXPECT_NEAR(f.fitted[i], mu, 1e-12 * mu);
      }
      const double n = static_cast<double>(s.size());
      EXPECT_NEAR(f.loglik, loglik, 1e-10 * std::fabs(loglik));
      EXPECT_EQ(f.k, 3);
      EXPECT_DOUBLE_EQ(f.aic, -2.0 * loglik + 6.0);
      EXPECT_DOUBLE_EQ(f.aicc, f.aic + 2.0 * 3 * 4 / (n - 4));
      EXPECT_DOUBLE_EQ(f.bic, -2.0 * loglik + 3.0 * std::log(n));
      EXPECT_DOUBLE_EQ(f.sigma_ml, std::sqrt(f.rss / n));
      EXPECT_DOUBLE_EQ(f.sigma, std::sqrt(f.rss / (n - 2)));
    }
}

// AICc's correction 2k(k+1)/(n-k-1) with k = 3: unbounded (+infinity, no
// Akaike weight) for n = 3 and 4, finite from n = 5.
TEST(OptimumReport, AiccWithTooFewRows) {
  const rows s = {1, 2, 3, 5, 8}, r = {2.0, 3.1, 3.6, 4.4, 4.1};
  for (std::size_t n : {3, 4, 5}) {
    SCOPED_TRACE(n);
    const rows sn(s.begin(), s.begin() + n), rn(r.begin(), r.begin() + n);
    const srk::optimum_result f = fit(curve::beverton_holt, error_model::lognormal, sn, rn);
    ASSERT_TRUE(std::isfinite(f.aic));
    if (n < 5) {
      EXPECT_EQ(f.aicc, kInf);
    } else {
      EXPECT_DOUBLE_EQ(f.aicc, f.aic + 24.0);
    }
  }
}

// Residuals in year order, whatever the order of the rows: lag-1
// autocorrelation and Durbin-Watson as R computes them,
//   e <- residuals(f); acf(e, plot = FALSE)$acf[2]; sum(diff(e)^2)/sum(e^2)
// for the Skeena Ricker fit of log(R) and the hake Beverton-Holt fit of R
// (R 4.2.2, nls as in test_data_sets.cpp).
TEST(OptimumReport, ResidualDiagnosticsInYearOrder) {
  struct diag_case {
    const char* set;
    curve c;
    error_model e;
    double lag1, dw;
  };
  const diag_case cases[] = {
      {"skeena", curve::ricker, error_model::lognormal, -0.219835293616, 2.38454357774},
      {"hake", curve::beverton_holt, error_model::normal, -0.234945425807, 2.37376439203},
  };
  for (const diag_case& x : cases) {
    SCOPED_TRACE(x.set);
    srk::test::data_set d = srk::test::load_published(x.set);
    srk::optimum_settings set;
    set.error = x.e;
    const srk::optimum_result f = srk::fit_optimum(x.c, d.observations(), set);
    EXPECT_NEAR(f.resid_lag1, x.lag1, 1e-6);
    EXPECT_NEAR(f.durbin_watson, x.dw, 1e-6);
    // The same rows reversed and rotated: the diagnostics follow the years.
    std::vector<std::size_t> order(d.stock.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::reverse(order.begin(), order.end());
    std::rotate(order.begin(), order.begin() + 5, order.end());
    srk::test::data_set shuffled = d;
    for (std::size_t i = 0; i < order.size(); ++i) {
      shuffled.stock[i] = d.stock[order[i]];
      shuffled.recruits[i] = d.recruits[order[i]];
      shuffled.years[i] = d.years[order[i]];
      shuffled.use[i] = d.use[order[i]];
    }
    const srk::optimum_result g = srk::fit_optimum(x.c, shuffled.observations(), set);
    EXPECT_NEAR(g.resid_lag1, f.resid_lag1, 1e-9);
    EXPECT_NEAR(g.durbin_watson, f.durbin_watson, 1e-9);
    // Without years the rows' own order counts.
    shuffled.years.clear();
    const srk::optimum_result h = srk::fit_optimum(x.c, shuffled.observations(), set);
    EXPECT_GT(std::fabs(h.resid_lag1 - f.resid_lag1), 1e-3);
  }
}

// Residuals on the error's scale, fitted values on R's, in input order.
TEST(OptimumReport, FittedValuesAndResiduals) {
  const rows s = {3, 1, 4, 1.5, 9, 2.6}, r = {5, 2, 5.5, 3, 6, 4.4};
  for (error_model e : {error_model::lognormal, error_model::normal}) {
    const srk::optimum_result f = fit(curve::ricker, e, s, r);
    for (std::size_t i = 0; i < s.size(); ++i) {
      const double a = f.estimate("a"), b = f.estimate("b");
      const double mu = a * s[i] * std::exp(-b * s[i]);
      EXPECT_NEAR(f.fitted[i], mu, 1e-13 * mu);
      EXPECT_NEAR(f.residuals[i],
                  e == error_model::lognormal ? std::log(r[i] / mu) : r[i] - mu, 1e-12);
    }
  }
}

// Bias correction: the reference points of a * exp(sigma^2/2), sigma the
// unbiased residual standard deviation; lognormal error only.
TEST(OptimumReport, BiasCorrection) {
  const srk::test::data_set d = srk::test::load_published("skeena");
  srk::optimum_settings set;
  const srk::optimum_result plain = srk::fit_optimum(curve::ricker, d.observations(), set);
  set.bias_correct = true;
  const srk::optimum_result corrected = srk::fit_optimum(curve::ricker, d.observations(), set);
  EXPECT_FALSE(plain.refpoints.bias_corrected);
  EXPECT_TRUE(corrected.refpoints.bias_corrected);
  const double a = plain.estimate("a") * std::exp(plain.sigma * plain.sigma / 2.0);
  const double b = plain.estimate("b");
  EXPECT_NEAR(corrected.refpoints.seq, std::log(a) / b, 1e-9 * std::log(a) / b);
  EXPECT_NEAR(corrected.refpoints.rmax, a / (b * std::exp(1.0)), 1e-9 * a / b);
  EXPECT_EQ(corrected.estimate("a"), plain.estimate("a"));
  set.error = error_model::normal;
  EXPECT_FALSE(srk::fit_optimum(curve::ricker, d.observations(), set).refpoints.bias_corrected);
}

TEST(OptimumReport, NamesAndDescriptions) {
  struct named {
    curve c;
    const char* name;
    std::vector<const char*> parameters;
  };
  const named table[] = {
      {curve::beverton_holt, "beverton_holt", {"a", "b"}},
      {curve::ricker, "ricker", {"a", "b"}},
      {curve::shepherd, "shepherd", {"a", "b", "c"}},
      {curve::hockey_stick, "hockey_stick", {"a", "s_star"}},
      {curve::cushing, "cushing", {"a", "b"}},
      {curve::saila_lorda, "saila_lorda", {"a", "b", "c"}},
      {curve::mean, "mean", {"a"}},
  };
  EXPECT_STREQ(srk::to_string(error_model::lognormal), "lognormal");
  EXPECT_STREQ(srk::to_string(error_model::normal), "normal");
  EXPECT_STREQ(srk::to_string(optimum_status::converged), "converged");
  EXPECT_STREQ(srk::to_string(optimum_status::at_bound), "at_bound");
  EXPECT_STREQ(srk::to_string(optimum_status::not_identifiable), "not_identifiable");
  EXPECT_STREQ(srk::to_string(optimum_status::failed), "failed");
  ASSERT_EQ(srk::all_curves().size(), std::size(table));
  for (std::size_t i = 0; i < std::size(table); ++i) {
    const named& x = table[i];
    SCOPED_TRACE(x.name);
    EXPECT_EQ(srk::all_curves()[i], x.c);
    EXPECT_STREQ(srk::to_string(x.c), x.name);
    const srk::curve_info& info = srk::describe(x.c);
    EXPECT_EQ(info.id, x.c);
    EXPECT_STREQ(info.name, x.name);
    EXPECT_NE(std::string(info.label), "");
    EXPECT_EQ(std::string(info.formula).rfind("R = ", 0), 0u);
    ASSERT_EQ(info.n_parameters, x.parameters.size());
    for (std::size_t j = 0; j < info.n_parameters; ++j)
      EXPECT_STREQ(info.parameter_names[j], x.parameters[j]);
    for (bool ar1 : {false, true}) {
      srk::optimum_settings set;
      set.ar1 = ar1;
      const std::vector<std::int32_t> years = {1990, 1991, 1992, 1994, 1995, 1996};
      const srk::optimum_result f = srk::fit_optimum(
          x.c, {rows{1, 2, 3, 4, 5, 6}, rows{2, 3, 3.5, 3.6, 3.3, 3.8}, {}, years}, set);
      ASSERT_EQ(f.parameters.size(), info.n_parameters + (ar1 ? 1 : 0));
      for (std::size_t j = 0; j < info.n_parameters; ++j)
        EXPECT_STREQ(f.parameters[j].name, info.parameter_names[j]);
      if (ar1) {
        EXPECT_STREQ(f.parameters.back().name, "rho");
      }
      EXPECT_EQ(f.innovations.size(), ar1 ? 6u : 0u);
      EXPECT_EQ(f.k, static_cast<int>(info.n_parameters + (ar1 ? 2 : 1)));
      EXPECT_EQ(f.ar1, ar1);
    }
  }
}

// Weak identification: an optimum with |corr(a, b)| > 0.99 stays converged
// and says so (cod, Beverton-Holt: corr 0.999 in R's nls summary).
TEST(OptimumReport, WeaklyIdentified) {
  const srk::test::data_set d = srk::test::load_published("cod_norway");
  const srk::optimum_result bh = srk::fit_optimum(curve::beverton_holt, d.observations());
  EXPECT_EQ(bh.status, optimum_status::converged);
  EXPECT_TRUE(bh.weakly_identified);
  EXPECT_NE(bh.message.find("corr(a, b)"), std::string::npos) << bh.message;
  const srk::optimum_result rk = srk::fit_optimum(curve::ricker, d.observations());
  EXPECT_EQ(rk.status, optimum_status::converged);
  EXPECT_FALSE(rk.weakly_identified);
  EXPECT_TRUE(rk.message.empty());
}

}  // namespace
