// SPDX-License-Identifier: MIT
// AR(1) errors: the engine's log-likelihood against the dense multivariate
// normal density of the residuals and against the product of conditional
// densities (likelihood.hpp), with and without gaps between years; refused
// input; innovations; standard errors from the observed information; rho
// at the edge of (-1, 1).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "likelihood.hpp"
#include "published.hpp"
#include "sorvek/optimum.hpp"

namespace {

using srk::curve;
using srk::error_model;
using srk::optimum_error;
using srk::optimum_status;
using rows = std::vector<double>;
using years_t = std::vector<std::int32_t>;

double rel(double x, double ref) { return std::fabs(x - ref) / std::fabs(ref); }

std::vector<double> estimates(const srk::optimum_result& f, std::size_t count) {
  std::vector<double> p;
  for (std::size_t j = 0; j < count; ++j) p.push_back(f.parameters[j].estimate);
  return p;
}

struct ar1_case {
  const char* name;
  curve c;
  error_model e;
  years_t years;
};

// Stocks and recruits for the cases: a Ricker-like cloud with residuals
// that follow each other.
rows case_stock(std::size_t n) {
  rows s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(20.0 + 37.0 * static_cast<double>((i * 7) % 11));
  return s;
}
rows case_recruits(const rows& s) {
  rows r;
  double e = 0.0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    e = 0.6 * e + 0.3 * std::sin(3.1 * static_cast<double>(i) + 0.4);
    r.push_back(4.0 * s[i] * std::exp(-0.004 * s[i] + e));
  }
  return r;
}

const ar1_case kCases[] = {
    {"consecutive years, Ricker lognormal", curve::ricker, error_model::lognormal,
     {2000, 2001, 2002, 2003, 2004, 2005, 2006, 2007}},
    {"gaps of 2 and 4 years, Ricker lognormal", curve::ricker, error_model::lognormal,
     {2000, 2001, 2003, 2004, 2008, 2009, 2010}},
    {"rows out of year order with gaps, Beverton-Holt normal", curve::beverton_holt,
     error_model::normal, {1995, 1990, 1991, 1999, 1993, 1992, 1998}},
    {"a gap of 38 years, hockey stick lognormal", curve::hockey_stick, error_model::lognormal,
     {1, 2, 40, 41, 42, 43}},
    {"consecutive years, mean normal", curve::mean, error_model::normal,
     {1970, 1971, 1972, 1973, 1974, 1975}},
    {"gaps, Cushing lognormal", curve::cushing, error_model::lognormal,
     {1980, 1982, 1983, 1986, 1987, 1988, 1990, 1991, 1992}},
    {"gaps, Shepherd normal", curve::shepherd, error_model::normal,
     {1980, 1982, 1983, 1986, 1987, 1988, 1990, 1991, 1992, 1993}},
    {"gaps, Saila-Lorda lognormal", curve::saila_lorda, error_model::lognormal,
     {1980, 1982, 1983, 1986, 1987, 1988, 1990, 1991, 1992, 1993}},
};

// At the optimum and at held values of every parameter: the engine's
// log-likelihood is the density of the observed recruitments under the
// AR(1) covariance, at the innovation variance it reports.
TEST(Ar1Likelihood, AgainstTheDenseDensity) {
  for (const ar1_case& x : kCases) {
    SCOPED_TRACE(x.name);
    const rows s = case_stock(x.years.size()), r = case_recruits(s);
    const srk::test::ref_data d = srk::test::ref_rows(s, r, x.years);
    srk::optimum_settings set;
    set.error = x.e;
    set.ar1 = true;
    const srk::optimum_result f = srk::fit_optimum(x.c, {s, r, {}, x.years}, set);
    ASSERT_TRUE(f.status == optimum_status::converged || f.status == optimum_status::at_bound)
        << f.message;
    const std::size_t p = srk::describe(x.c).n_parameters;
    const double rho = f.estimate("rho");
    const std::vector<double> res = srk::test::residuals_at(x.c, x.e, estimates(f, p), d);
    for (std::size_t i = 0; i < res.size(); ++i) EXPECT_NEAR(f.residuals[i], res[i], 1e-12);
    const double sigma2 = f.sigma_ml * f.sigma_ml;
    EXPECT_NEAR(f.loglik, srk::test::loglik_dense(x.e, rho, sigma2, d, res),
                1e-10 * std::fabs(f.loglik));
    EXPECT_NEAR(f.loglik, srk::test::loglik_conditional(x.e, true, rho, d, res),
                1e-10 * std::fabs(f.loglik));

    // Every parameter held a little away from the optimum: the likelihood
    // there, with sigma at its maximum.
    srk::optimum_settings held = set;
    std::vector<double> moved = estimates(f, p);
    for (std::size_t j = 0; j < p; ++j) {
      moved[j] *= 1.1;
      held.fixed.push_back({f.parameters[j].name, moved[j]});
    }
    held.fixed.push_back({"rho", 0.5 * rho + 0.2});
    const srk::optimum_result g = srk::fit_optimum(x.c, {s, r, {}, x.years}, held);
    const std::vector<double> res_g = srk::test::residuals_at(x.c, x.e, moved, d);
    EXPECT_EQ(g.k, 1);
    EXPECT_LT(g.loglik, f.loglik);
    EXPECT_NEAR(g.loglik,
                srk::test::loglik_dense(x.e, 0.5 * rho + 0.2, g.sigma_ml * g.sigma_ml, d, res_g),
                1e-10 * std::fabs(g.loglik));
    for (const srk::parameter_estimate& q : g.parameters) {
      EXPECT_TRUE(q.fixed);
      EXPECT_TRUE(std::isnan(q.se));
    }
  }
}

// rho held at 0 is the fit with independent errors (one more row of the
// comparison's k aside).
TEST(Ar1Likelihood, RhoZeroIsIndependentErrors) {
  const srk::test::data_set d = srk::test::load_published("skeena");
  for (curve c : {curve::beverton_holt, curve::ricker, curve::hockey_stick, curve::cushing})
    for (error_model e : {error_model::lognormal, error_model::normal}) {
      SCOPED_TRACE(std::string(srk::to_string(c)) + " " + srk::to_string(e));
      srk::optimum_settings set;
      set.error = e;
      const srk::optimum_result plain = srk::fit_optimum(c, d.observations(), set);
      set.ar1 = true;
      set.fixed = {{"rho", 0.0}};
      const srk::optimum_result zero = srk::fit_optimum(c, d.observations(), set);
      EXPECT_EQ(zero.k, plain.k);
      EXPECT_NEAR(zero.loglik, plain.loglik, 1e-11 * std::fabs(plain.loglik));
      EXPECT_LT(rel(zero.estimate("a"), plain.estimate("a")), 1e-9);
      EXPECT_DOUBLE_EQ(zero.sigma_ml, plain.sigma_ml);
    }
}

TEST(Ar1Input, Refusals) {
  const rows s = {10, 20, 30, 40, 50}, r = {12, 22, 25, 27, 26};
  using kind = optimum_error::kind;
  using field = optimum_error::field;
  struct refusal {
    const char* name;
    years_t years;
    std::vector<std::int32_t> use;
    std::vector<srk::fixed_parameter> fixed;
    bool ar1;
    kind k;
    field f;
    std::size_t row;
    const char* message_part;
  };
  const refusal cases[] = {
      {"no years", {}, {}, {}, true, kind::bad_setting, field::years, optimum_error::no_row,
       "years column"},
      {"a year twice among fitted rows", {1990, 1991, 1992, 1991, 1994}, {}, {}, true,
       kind::bad_value, field::years, 3, "year 1991 at row 3 repeats that of row 1"},
      {"rho held without AR(1)", {1990, 1991, 1992, 1993, 1994}, {}, {{"rho", 0.3}}, false,
       kind::bad_setting, field::fixed, optimum_error::no_row, "ar1"},
      {"rho held at 1", {1990, 1991, 1992, 1993, 1994}, {}, {{"rho", 1.0}}, true,
       kind::bad_setting, field::fixed, optimum_error::no_row, "(-1, 1)"},
  };
  for (const refusal& x : cases) {
    SCOPED_TRACE(x.name);
    srk::optimum_settings set;
    set.ar1 = x.ar1;
    set.fixed = x.fixed;
    try {
      srk::fit_optimum(curve::ricker, {s, r, x.use, x.years}, set);
      ADD_FAILURE() << "not refused";
    } catch (const optimum_error& err) {
      EXPECT_EQ(err.code(), x.k);
      EXPECT_EQ(err.column(), x.f);
      EXPECT_EQ(err.row(), x.row);
      EXPECT_NE(std::string(err.what()).find(x.message_part), std::string::npos) << err.what();
    }
  }
  // A repeated year in a row left out is no repetition.
  srk::optimum_settings set;
  set.ar1 = true;
  const srk::optimum_result f = srk::fit_optimum(
      curve::ricker, {s, r, std::vector<std::int32_t>{1, 1, 0, 1, 1}, years_t{1990, 1991, 1991, 1992, 1993}},
      set);
  EXPECT_EQ(f.n, 4u);
}

// The innovations rebuild the residuals through the recursion, and their
// mean square is the innovation variance.
TEST(Ar1Report, InnovationsRebuildTheResiduals) {
  for (const char* name : {"halibut_pacific", "herring_iceland", "chinook_klamath"}) {
    SCOPED_TRACE(name);
    const srk::test::data_set d = srk::test::load_published(name);
    srk::optimum_settings set;
    set.ar1 = true;
    const srk::optimum_result f = srk::fit_optimum(curve::ricker, d.observations(), set);
    const std::vector<std::int32_t> years = d.fitted_years();
    ASSERT_EQ(f.innovations.size(), f.n);
    const std::vector<double> e = srk::ar1_residuals(f.innovations, years, f.estimate("rho"));
    double ss = 0.0;
    for (std::size_t i = 0; i < f.n; ++i) {
      EXPECT_NEAR(e[i], f.residuals[i], 1e-12 * (1.0 + std::fabs(f.residuals[i])));
      ss += f.innovations[i] * f.innovations[i];
    }
    EXPECT_NEAR(std::sqrt(ss / static_cast<double>(f.n)), f.sigma_ml, 1e-14);
  }
  EXPECT_THROW(srk::ar1_residuals(rows{1, 2}, years_t{1990}, 0.2), optimum_error);
  EXPECT_THROW(srk::ar1_residuals(rows{1, 2}, years_t{1990, 1990}, 0.2), optimum_error);
}

// Standard errors under AR(1): the inverse of the observed information,
// here the Hessian of the dense log-likelihood in (a, b, rho, sigma^2) by
// central differences, against the engine's (which profiles sigma out and
// differentiates its own gradient).
TEST(Ar1Report, StandardErrorsFromTheObservedInformation) {
  struct se_case {
    const char* set;
    curve c;
    error_model e;
  };
  for (const se_case& x : {se_case{"skeena", curve::ricker, error_model::lognormal},
                           se_case{"hake", curve::beverton_holt, error_model::normal},
                           se_case{"skeena", curve::hockey_stick, error_model::lognormal}}) {
    SCOPED_TRACE(std::string(x.set) + " " + srk::to_string(x.c));
    const srk::test::data_set d = srk::test::load_published(x.set);
    srk::optimum_settings set;
    set.error = x.e;
    set.ar1 = true;
    const srk::optimum_result f = srk::fit_optimum(x.c, d.observations(), set);
    ASSERT_EQ(f.status, optimum_status::converged) << f.message;
    const srk::test::ref_data rd =
        srk::test::ref_rows(d.fitted_stock(), d.fitted_recruits(), d.fitted_years());
    // theta = (a, b, rho, sigma^2).
    const std::vector<double> at = {f.estimate("a"), f.parameters[1].estimate, f.estimate("rho"),
                                    f.sigma_ml * f.sigma_ml};
    const auto loglik = [&](const std::vector<double>& t) {
      return srk::test::loglik_dense(x.e, t[2], t[3], rd,
                                     srk::test::residuals_at(x.c, x.e, {t[0], t[1]}, rd));
    };
    Eigen::Matrix4d h;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) {
        const double hi = 1e-4 * std::fabs(at[static_cast<std::size_t>(i)]);
        const double hj = 1e-4 * std::fabs(at[static_cast<std::size_t>(j)]);
        const auto value = [&](double di, double dj) {
          std::vector<double> t = at;
          t[static_cast<std::size_t>(i)] += di;
          t[static_cast<std::size_t>(j)] += dj;
          return loglik(t);
        };
        h(i, j) = -(value(hi, hj) - value(hi, -hj) - value(-hi, hj) + value(-hi, -hj)) /
                  (4.0 * hi * hj);
      }
    const Eigen::Matrix4d cov = h.inverse();
    EXPECT_LT(rel(f.parameters[0].se, std::sqrt(cov(0, 0))), 1e-4);
    EXPECT_LT(rel(f.parameters[1].se, std::sqrt(cov(1, 1))), 1e-4);
    EXPECT_LT(rel(f.parameters[2].se, std::sqrt(cov(2, 2))), 1e-4);
    EXPECT_NEAR(f.correlation[1], cov(0, 1) / std::sqrt(cov(0, 0) * cov(1, 1)), 1e-4);
    EXPECT_NEAR(f.correlation[2 * 3 + 1], cov(2, 1) / std::sqrt(cov(2, 2) * cov(1, 1)), 1e-4);
  }
}

// Residuals that alternate in sign without decay: the likelihood keeps
// rising as rho -> -1, reported as at_bound with rho at the edge.
TEST(Ar1Report, RhoAtTheEdge) {
  rows s, r;
  years_t years;
  for (int t = 0; t < 20; ++t) {
    s.push_back(10.0 + t % 3);
    r.push_back(std::exp(2.0 + (t % 2 ? 0.5 : -0.5)));
    years.push_back(1990 + t);
  }
  srk::optimum_settings set;
  set.ar1 = true;
  const srk::optimum_result f = srk::fit_optimum(curve::mean, {s, r, {}, years}, set);
  EXPECT_EQ(f.status, optimum_status::at_bound) << f.message;
  EXPECT_TRUE(f.parameters.back().at_bound);
  EXPECT_LT(f.estimate("rho"), -0.9999999);
  EXPECT_NE(f.message.find("edge of (-1, 1)"), std::string::npos) << f.message;
}

// Independent errors fitted with AR(1): rho near 0, its standard error
// (about 1/sqrt(n)) larger than it, as is ordinary; the curve well
// determined. Not weakly identified for that alone; a curve parameter
// whose standard error exceeds it still is.
TEST(Ar1Report, RhoNearZeroIsNoWeakIdentification) {
  std::mt19937_64 g(99);
  const auto uniform = [&] { return (static_cast<double>(g() >> 11) + 1.0) * 0x1.0p-53; };
  rows s, r;
  years_t years;
  for (int t = 0; t < 40; ++t) {
    const double normal = std::sqrt(-2.0 * std::log(uniform())) * std::cos(6.283185307179586 * uniform());
    s.push_back(50.0 + 900.0 * uniform());
    r.push_back(4.0 * s.back() * std::exp(-0.002 * s.back() + 0.2 * normal));
    years.push_back(1970 + t);
  }
  srk::optimum_settings set;
  set.ar1 = true;
  const srk::optimum_result f = srk::fit_optimum(curve::ricker, {s, r, {}, years}, set);
  ASSERT_EQ(f.status, optimum_status::converged) << f.message;
  const srk::parameter_estimate& rho = f.parameters.back();
  ASSERT_STREQ(rho.name, "rho");
  // The case this test is about: rho's standard error exceeds it.
  ASSERT_GT(rho.se, std::fabs(rho.estimate)) << rho.estimate;
  EXPECT_LT(std::fabs(rho.estimate), 0.3);
  for (std::size_t j = 0; j < 2; ++j)
    EXPECT_LT(f.parameters[j].se, 0.3 * f.parameters[j].estimate) << f.parameters[j].name;
  EXPECT_FALSE(f.weakly_identified) << f.message;
  EXPECT_TRUE(f.message.empty()) << f.message;

  // b barely told from 0 (a nearly flat cloud): b's standard error still
  // marks the fit, and the message names b, not rho.
  rows flat = r;
  for (std::size_t i = 0; i < flat.size(); ++i)
    flat[i] = s[i] * std::exp(1.0 + 0.6 * std::sin(7.3 * static_cast<double>(i)));
  const srk::optimum_result w = srk::fit_optimum(curve::ricker, {s, flat, {}, years}, set);
  if (w.status == optimum_status::converged && w.parameters[1].se > w.parameters[1].estimate) {
    EXPECT_TRUE(w.weakly_identified);
    EXPECT_NE(w.message.find("se(b)"), std::string::npos) << w.message;
    EXPECT_EQ(w.message.find("se(rho)"), std::string::npos) << w.message;
  } else {
    ADD_FAILURE() << "the flat cloud should give b a standard error above it: " << w.message
                  << " b = " << w.parameters[1].estimate << " se " << w.parameters[1].se;
  }
}

}  // namespace
