// SPDX-License-Identifier: MIT
// The published data sets: every file in the shared folder x curve x error
// structure x AR(1) or not against an independent optimum (reference.hpp
// for Beverton-Holt and Ricker, likelihood.hpp for every curve), and
// estimates, standard errors and correlations against R's nls.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "at_optimum.hpp"
#include "likelihood.hpp"
#include "reference.hpp"
#include "published.hpp"
#include "sorvek/optimum.hpp"

namespace {

using srk::curve;
using srk::error_model;
using srk::optimum_status;

const curve kCurves[] = {curve::beverton_holt, curve::ricker};
const error_model kErrors[] = {error_model::lognormal, error_model::normal};

double rel(double x, double ref) { return std::fabs(x - ref) / std::fabs(ref); }

TEST(OptimumDataSets, EveryFileCurveAndErrorAtTheIndependentOptimum) {
  const std::vector<std::string> files = srk::test::published_names();
  int cases = 0;
  for (const std::string& file : files) {
    const srk::test::data_set d = srk::test::load_published(file);
    const auto s = d.fitted_stock(), r = d.fitted_recruits();
    for (curve c : kCurves)
      for (error_model e : kErrors) {
        SCOPED_TRACE(file + " " + srk::to_string(c) + " " + srk::to_string(e));
        srk::optimum_settings set;
        set.error = e;
        const srk::optimum_result f = srk::fit_optimum(c, d.observations(), set);
        ASSERT_EQ(f.n, s.size());
        srk::test::expect_at_independent_optimum(f, c, e, s, r);
        ++cases;
      }
  }
  EXPECT_GE(cases, 4 * 17);
}

// Every data set, error structure and AR(1) or not for curve c: the
// engine's log-likelihood is at least the reference optimum's (a grid and
// the simplex over the curve's shape parameters and rho, likelihood.hpp),
// to 1e-9 of it, and is the log-likelihood of its own estimates as the
// reference computes it. A set without years cannot take AR(1) errors.
void every_data_set(curve c) {
  int fits = 0;
  for (const std::string& name : srk::test::published_names()) {
    const srk::test::data_set d = srk::test::load_published(name);
    const srk::test::ref_data rd =
        srk::test::ref_rows(d.fitted_stock(), d.fitted_recruits(), d.fitted_years());
    for (error_model e : kErrors)
      for (bool ar1 : {false, true}) {
        SCOPED_TRACE(name + " " + srk::to_string(c) + " " + srk::to_string(e) +
                     (ar1 ? " ar1" : ""));
        srk::optimum_settings set;
        set.error = e;
        set.ar1 = ar1;
        if (ar1 && d.years.empty()) {
          EXPECT_THROW(srk::fit_optimum(c, d.observations(), set), srk::optimum_error);
          continue;
        }
        const srk::optimum_result f = srk::fit_optimum(c, d.observations(), set);
        ++fits;
        ASSERT_NE(f.status, optimum_status::failed) << f.message;
        // A supremum that no parameters attain: the engine's point on the
        // way to it is better than anything on the reference's bounded grid
        // (whose simplex may run further towards the limit), and the
        // likelihood there, where a is representable, its own.
        const bool limit = f.status == optimum_status::not_identifiable;
        if (limit && std::isnan(f.loglik)) {
          EXPECT_NE(f.message.find("grows without bound"), std::string::npos) << f.message;
          continue;
        }
        std::vector<double> p;
        for (std::size_t j = 0; j < srk::describe(c).n_parameters; ++j)
          p.push_back(f.parameters[j].estimate);
        const double rho = ar1 ? f.estimate("rho") : 0.0;
        const double own = srk::test::loglik_conditional(
            e, ar1, rho, rd, srk::test::residuals_at(c, e, p, rd));
        // (Along the way to a limit the written-out formula may overflow.)
        if (!limit || std::isfinite(own)) {
          EXPECT_NEAR(f.loglik, own, 1e-10 * std::fabs(own));
        }
        // A coarser grid where it has three dimensions (the simplex
        // polishes its best point).
        const bool cube = ar1 && srk::describe(c).n_parameters == 3;
        const srk::test::ref_optimum ref = srk::test::reference_optimum(
            c, e, ar1, rd, cube ? 100 : 400, cube ? 16 : 40, cube ? 10 : 24);
        const double bar = limit ? ref.grid_loglik : ref.loglik;
        EXPECT_GE(f.loglik, bar - 1e-9 * std::fabs(bar))
            << "reference " << ref.loglik << " at b = " << (ref.p.size() > 1 ? ref.p[1] : 0.0)
            << ", rho = " << ref.rho << "; " << f.message;
      }
  }
  EXPECT_GE(fits, 17 * 2 + 16 * 2);
}

TEST(OptimumDataSets, EveryFileAtTheReferenceOptimumBevertonHolt) {
  every_data_set(curve::beverton_holt);
}
TEST(OptimumDataSets, EveryFileAtTheReferenceOptimumRicker) { every_data_set(curve::ricker); }
TEST(OptimumDataSets, EveryFileAtTheReferenceOptimumShepherd) {
  every_data_set(curve::shepherd);
}
TEST(OptimumDataSets, EveryFileAtTheReferenceOptimumHockeyStick) {
  every_data_set(curve::hockey_stick);
}
TEST(OptimumDataSets, EveryFileAtTheReferenceOptimumCushing) { every_data_set(curve::cushing); }
TEST(OptimumDataSets, EveryFileAtTheReferenceOptimumSailaLorda) {
  every_data_set(curve::saila_lorda);
}
TEST(OptimumDataSets, EveryFileAtTheReferenceOptimumMean) { every_data_set(curve::mean); }

// R 4.2.2 (Debian r-base-core), nls with the default Gauss-Newton algorithm
// from start values 5 % away from the optimum, e.g. for Skeena:
//   d <- read.csv("skeena.csv"); S <- d$stock; R <- d$recruits
//   f <- nls(log(R) ~ log(a * S / (1 + b * S)), start = list(a = 3.22,
//            b = 8.5e-4), control = nls.control(maxiter = 1000, tol = 1e-8,
//            minFactor = 1e-12))
//   s <- summary(f, correlation = TRUE)
//   sprintf("%.12g", c(coef(f), s$coefficients[, 2], s$correlation[1, 2],
//           deviance(f), logLik(f)))
// with the models R ~ a*S/(1+b*S), log(R) ~ log(a) + log(S) - b*S and
// R ~ a*S*exp(-b*S) for the other rows. R's logLik of a fit of log(R) is
// that of ln R; the engine's includes -sum(ln R). nls stops at a relative
// offset of 1e-8: its estimates agree with the optimum to about that, less
// where the parameters are strongly correlated (cod, |corr| = 0.9998).
struct nls_row {
  const char* set;
  curve c;
  error_model e;
  double a, b, se_a, se_b, corr, rss, loglik;
};
const nls_row kNls[] = {
    {"skeena", curve::beverton_holt, error_model::lognormal, 3.0669817804, 0.000807998068658, 0.8815666747, 0.0007420998528, 0.9449346718, 6.44173066603, -19.15857716},
    {"skeena", curve::beverton_holt, error_model::normal, 4.23108002523, 0.00140523550877, 1.76689861, 0.001206628064, 0.9805061116, 8307071.66258, -216.1360638},
    {"skeena", curve::ricker, error_model::lognormal, 3.01433881531, 0.000617158042936, 0.6665888318, 0.0003596471546, 0.9060442245, 6.37558100723, -19.01406894},
    {"skeena", curve::ricker, error_model::normal, 3.78682990152, 0.000799341253122, 0.9613661716, 0.0003511800007, 0.9469599755, 8225869.94999, -215.9985404},
    {"cod_norway", curve::beverton_holt, error_model::lognormal, 37.3307706601, 0.487574395922, 131.9914034, 1.809597801, 0.9990657268, 12.3279896517, -26.06034594},
    {"cod_norway", curve::beverton_holt, error_model::normal, 104.204012331, 1.13787341183, 655.9897241, 7.315354882, 0.9998173263, 61376.6774, -128.2153012},
    {"cod_norway", curve::ricker, error_model::lognormal, 5.91925567021, 0.0183611721083, 1.245887044, 0.002003152023, 0.8224317264, 7.56961316889, -20.20758242},
    {"cod_norway", curve::ricker, error_model::normal, 6.65807437348, 0.0173685815721, 1.039432297, 0.001733512327, 0.8249193473, 37161.7190048, -122.1942922},
    {"hake", curve::beverton_holt, error_model::lognormal, 4.91172586289, 0.0220319396946, 0.977469615, 0.01126080586, 0.9578507241, 0.637298052805, 2.405182251},
    {"hake", curve::beverton_holt, error_model::normal, 5.75102374666, 0.0301593980412, 1.032422508, 0.01037504595, 0.9704128949, 2809.00134948, -60.5280838},
    {"hake", curve::ricker, error_model::lognormal, 4.43265800386, 0.0127914641561, 0.5144112386, 0.00340392722, 0.8770113482, 0.606260113781, 2.779644668},
    {"hake", curve::ricker, error_model::normal, 4.80448250679, 0.0144490090532, 0.4684654836, 0.002285811962, 0.9017272746, 2659.94903598, -60.11916831},
    {"prawn_exmouth", curve::beverton_holt, error_model::normal, 8.7437089583, 0.323175890372, 6.221802996, 0.3053230514, 0.9901471283, 626.251463563, -46.47000208},
    {"prawn_exmouth", curve::ricker, error_model::lognormal, 4.50974591745, 0.0756736079676, 0.8681275796, 0.01735011871, 0.8588133118, 1.63381081209, -4.828144611},
    {"karluk", curve::beverton_holt, error_model::normal, 6.16110280756, 0.0279299291965, 5.955598563, 0.03687387781, 0.994857032, 174097.169933, -162.02258},
    {"karluk", curve::ricker, error_model::normal, 3.08491218307, 0.00609318356628, 0.8315962288, 0.002331637776, 0.9316049788, 174297.073683, -162.038646},
    {"herring_iceland", curve::beverton_holt, error_model::normal, 3.73006054659, 2.88651275997e-06, 1.147922353, 1.911950705e-06, 0.9654315092, 3.3230735305e+12, -680.560216},
    {"herring_iceland", curve::ricker, error_model::lognormal, 2.94155576739, 1.74886825737e-06, 0.5378235171, 7.356219616e-07, 0.8186051377, 25.3970186589, -53.42686972},
    {"herring_iceland", curve::ricker, error_model::normal, 3.48245230294, 1.74162375355e-06, 0.6290246595, 5.386392338e-07, 0.9017686195, 3.18668344691e+12, -679.5334354},
};

TEST(OptimumDataSets, EstimatesAndStandardErrorsAsRNls) {
  for (const nls_row& x : kNls) {
    SCOPED_TRACE(std::string(x.set) + " " + srk::to_string(x.c) + " " +
                 srk::to_string(x.e));
    const srk::test::data_set d = srk::test::load_published(x.set);
    srk::optimum_settings set;
    set.error = x.e;
    const srk::optimum_result f = srk::fit_optimum(x.c, d.observations(), set);
    ASSERT_EQ(f.parameters.size(), 2u);
    EXPECT_LT(rel(f.parameters[0].estimate, x.a), 1e-6);
    EXPECT_LT(rel(f.parameters[1].estimate, x.b), 1e-6);
    // SEs and the correlation at nls's stopping point differ from those at
    // the optimum by about as much as the estimates do.
    EXPECT_LT(rel(f.parameters[0].se, x.se_a), 1e-6);
    EXPECT_LT(rel(f.parameters[1].se, x.se_b), 1e-6);
    EXPECT_LT(rel(f.correlation[1], x.corr), 1e-6);
    EXPECT_DOUBLE_EQ(f.correlation[1], f.correlation[2]);
    EXPECT_DOUBLE_EQ(f.covariance[1],
                     f.correlation[1] * f.parameters[0].se * f.parameters[1].se);
    EXPECT_LT(rel(f.rss, x.rss), 1e-10);
    double sum_log_r = 0.0;
    for (double r : d.fitted_recruits()) sum_log_r += std::log(r);
    const double r_loglik =
        x.e == error_model::lognormal ? f.loglik + sum_log_r : f.loglik;
    EXPECT_NEAR(r_loglik, x.loglik, 1e-7 * std::fabs(x.loglik) + 1e-8);
    EXPECT_EQ(f.k, 3);
  }
}

// Shepherd's c reaches far beyond the ordinary range where the data put a
// stock next to the step. scipy 1.10.1 (Debian python3-scipy), from the
// folder of the data sets, for perch_southbay:
//   import numpy as np, csv
//   from scipy.optimize import least_squares
//   d = [r for r in csv.DictReader(open("perch_southbay.csv")) if "NA" not in r.values()]
//   S = np.array([float(r["stock"]) for r in d]); R = np.array([float(r["recruits"]) for r in d])
//   res = lambda x: R - x[0] * S / (1 + (x[1] * S) ** x[2])
//   fit = least_squares(res, [1.5, 0.0437, 60.0], xtol=1e-15, ftol=1e-15, gtol=1e-15,
//                       max_nfev=10000)
//   cov = np.sum(fit.fun ** 2) / (len(S) - 3) * np.linalg.inv(fit.jac.T @ fit.jac)
//   print(*["%.12g" % v for v in [*fit.x, *np.sqrt(np.diag(cov)), np.sum(fit.fun ** 2)]])
// (R 4.2.2's nls(recruits ~ a*stock/(1 + (b*stock)^c), algorithm = "port")
// from (1.5, 0.0437, 65) agrees: rss 2129.98696463, se(c) 129.784.) The
// objective is nearly flat in c (se(c) = 130 > c: weakly identified), so
// scipy stops within 1e-7 of the optimum. Its limit as c grows, a step at
// S = 1/b, is 2130.636: above the optimum, which is attained.
// For brooktrout_ballcreek the objective keeps falling toward its limit, a
// step at 1/b next to the largest stock (0.06) with that stock partly
// under it: scipy from (2, 1/S, c) at every stock S and c = 30, 300, 3000
// in ln a, ln b, ln c, the best of them, gets no lower than the engine:
// a = 2.09323921823, b = 16.6586676238, c = 459.813309638, rss
// 0.00299656484348.
TEST(OptimumDataSets, ShepherdFarAlongItsExponentAsScipy) {
  {
    const srk::test::data_set d = srk::test::load_published("perch_southbay");
    srk::optimum_settings set;
    set.error = error_model::normal;
    const srk::optimum_result f = srk::fit_optimum(curve::shepherd, d.observations(), set);
    ASSERT_EQ(f.status, optimum_status::converged) << f.message;
    EXPECT_TRUE(f.weakly_identified);
    EXPECT_NE(f.message.find("se(c) exceeds its estimate"), std::string::npos) << f.message;
    const double est[] = {1.50732622049, 0.0436968922337, 65.547118732};
    const double se[] = {0.260392099446, 0.00397125455958, 129.787999928};
    for (std::size_t j = 0; j < 3; ++j) {
      EXPECT_LT(rel(f.parameters[j].estimate, est[j]), 1e-6) << j;
      EXPECT_LT(rel(f.parameters[j].se, se[j]), 1e-5) << j;
    }
    EXPECT_LE(f.rss, 2129.98696463 * (1.0 + 1e-11));
    EXPECT_GT(f.rss, 2129.98696463 * (1.0 - 1e-11));
  }
  {
    const srk::test::data_set d = srk::test::load_published("brooktrout_ballcreek");
    srk::optimum_settings set;
    set.error = error_model::normal;
    const srk::optimum_result f = srk::fit_optimum(curve::shepherd, d.observations(), set);
    EXPECT_EQ(f.status, optimum_status::not_identifiable) << f.message;
    EXPECT_NE(f.message.find("c grows without bound"), std::string::npos) << f.message;
    EXPECT_LE(f.rss, 0.00299656484348 * (1.0 + 1e-11));
    // On the way to the limit: the step at 1/b within 1 % of the stock 0.06.
    EXPECT_NEAR(1.0 / f.estimate("b"), 0.06, 6e-4);
    EXPECT_GT(f.estimate("c"), 50.0);
  }
}

}  // namespace
