// SPDX-License-Identifier: MIT
// Units and magnitudes: generated stocks whose stocks lie anywhere from
// 1e-5 to 1e8 at the independent optimum, and the same data in other units
// giving the same answer in those units.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "at_optimum.hpp"
#include "reference.hpp"
#include "published.hpp"
#include "sorvek/optimum.hpp"

namespace {

using srk::curve;
using srk::error_model;
using srk::optimum_status;
using rows = std::vector<double>;

const curve kCurves[] = {curve::beverton_holt, curve::ricker};
const error_model kErrors[] = {error_model::lognormal, error_model::normal};

double rel(double x, double ref) { return std::fabs(x - ref) / std::fabs(ref); }

// Deviates made here from std::mt19937_64's fixed sequence, so that the
// data are the same with every standard library.
struct draws {
  std::mt19937_64 g;
  explicit draws(std::uint64_t seed) : g(seed) {}
  double uniform() { return (static_cast<double>(g() >> 11) + 1.0) * 0x1.0p-53; }
  double normal() {
    const double u1 = uniform();
    const double u2 = uniform();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
  }
  double log_uniform(double lo, double hi) {
    return lo * std::exp(std::log(hi / lo) * uniform());
  }
};

struct generated {
  rows s, r;
};

// 30 stocks lognormal about `s_scale` (sigma 0.8), recruits from a curve
// with a*S of order r_scale at S = s_scale and 1/b between 0.3 and 3 times
// s_scale, times lognormal noise (sigma 0.5).
generated generate(curve c, double s_scale, double r_scale, std::uint64_t seed) {
  draws d(seed);
  const double a = d.log_uniform(1.5, 10.0) * r_scale / s_scale;
  const double b = 1.0 / (s_scale * d.log_uniform(0.3, 3.0));
  generated out;
  for (int i = 0; i < 30; ++i) {
    const double s = s_scale * std::exp(0.8 * d.normal());
    const double f = c == curve::beverton_holt ? a * s / (1.0 + b * s)
                                               : a * s * std::exp(-b * s);
    out.s.push_back(s);
    out.r.push_back(f * std::exp(0.5 * d.normal()));
  }
  return out;
}

void expect_at_independent_optimum(curve c, error_model e, const rows& s,
                                   const rows& r) {
  srk::optimum_settings set;
  set.error = e;
  const srk::optimum_result f = srk::fit_optimum(c, s, r, set);
  srk::test::expect_at_independent_optimum(f, c, e, s, r);
}

TEST(OptimumMagnitudes, GeneratedStocksOfEveryMagnitude) {
  struct scales {
    double s, r;
  };
  const scales table[] = {{1e-5, 1e-5}, {1e-5, 1e3}, {1e-2, 1.0}, {1.0, 1.0},
                          {1e3, 1e6},   {1e6, 1e2},  {1e8, 1e8},  {1e8, 1e-3}};
  std::uint64_t seed = 1;
  for (const scales& x : table)
    for (curve truth : kCurves)
      for (int rep = 0; rep < 2; ++rep) {
        const generated g = generate(truth, x.s, x.r, seed++);
        for (curve c : kCurves)
          for (error_model e : kErrors) {
            SCOPED_TRACE("stocks ~" + std::to_string(x.s) + " recruits ~" +
                         std::to_string(x.r) + " from " + srk::to_string(truth) +
                         ", seed " + std::to_string(seed - 1) + ": " +
                         srk::to_string(c) + " " + srk::to_string(e));
            expect_at_independent_optimum(c, e, g.s, g.r);
          }
      }
}

// One data set whose stocks spread over 13 orders of magnitude.
TEST(OptimumMagnitudes, StocksSpanningThirteenDecadesInOneSet) {
  for (curve truth : kCurves) {
    draws d(99);
    rows s, r;
    const double a = 4.0, b = 1e-3;
    for (int i = 0; i < 40; ++i) {
      const double x = d.log_uniform(1e-5, 1e8);
      const double f = truth == curve::beverton_holt ? a * x / (1.0 + b * x)
                                                     : a * x * std::exp(-b * x / 1e4);
      s.push_back(x);
      r.push_back(f * std::exp(0.3 * d.normal()));
    }
    for (curve c : kCurves)
      for (error_model e : kErrors) {
        SCOPED_TRACE(std::string("from ") + srk::to_string(truth) + ": " +
                     srk::to_string(c) + " " + srk::to_string(e));
        expect_at_independent_optimum(c, e, s, r);
      }
  }
}

// How S -> k S and R -> m R multiplies a parameter of a fit: a by m/k
// (curves through the origin with slope a), m/k^b (Cushing's a S^b),
// m/k^c (Saila-Lorda's a S^c e^(-bS)) or m (the mean); a rate b by 1/k
// (Cushing's exponent b by 1); c and rho by 1; s_star by k. The second
// value is false where the factor involves an estimate (the a of Cushing
// and Saila-Lorda), whose standard error then mixes with that estimate's.
std::pair<double, bool> unit_factor(curve c, const std::string& name, double k, double m,
                                    const srk::optimum_result& f) {
  if (name == "a") {
    switch (c) {
      case curve::cushing:
        return {m / std::pow(k, f.estimate("b")), false};
      case curve::saila_lorda:
        return {m / std::pow(k, f.estimate("c")), false};
      case curve::mean:
        return {m, true};
      default:
        return {m / k, true};
    }
  }
  if (name == "b") return {c == curve::cushing ? 1.0 : 1.0 / k, true};
  if (name == "s_star") return {k, true};
  return {1.0, true};
}

// S -> k S and R -> m R: every parameter scaled as its units say, the same
// status, sigma the same under lognormal error (times m under normal), the
// same differences of AICc between curves, and reference points scaled as
// their units say: Smax by k, Rmax by m; with k = m (recruits and spawners
// in the same units) Smsy, Seq and Sgen by k and Umsy unchanged; with spr0
// in the new units (times k/m) the steepness unchanged and R0 by m. Every
// curve with independent errors on eight data sets and eight changes of
// units, and with AR(1) errors on two and three.
TEST(OptimumUnits, ScalingTable) {
  struct unit_change {
    double k, m;
  };
  const unit_change changes[] = {{1e3, 1e3},     {1e-3, 1e-3}, {1.0, 1e-3},
                                 {7.3, 0.011},   {0x1p-10, 0x1p20},
                                 {1e6, 1.0},     {1.0, 1e8},   {0.3, 0.3}};
  const char* sets[] = {"skeena", "cod_norway", "hake", "prawn_exmouth",
                        "pink_alaska", "chinook_klamath", "kingcrab_kodiak",
                        "brooktrout_ballcreek"};
  const std::vector<curve> curves(srk::all_curves().begin(), srk::all_curves().end());
  for (bool ar1 : {false, true})
    for (const char* name : sets) {
      if (ar1 && std::string(name) != "skeena" && std::string(name) != "hake") continue;
      const srk::test::data_set d = srk::test::load_published(name);
      for (error_model e : kErrors) {
        srk::optimum_settings set;
        set.error = e;
        set.spr0 = 0.9;
        set.ar1 = ar1;
        std::vector<srk::optimum_result> base;
        for (curve c : curves) base.push_back(srk::fit_optimum(c, d.observations(), set));
        for (const unit_change& u : changes) {
          if (ar1 && !(u.k == 1e3 || u.k == 7.3 || u.k == 0x1p-10)) continue;
          srk::test::data_set scaled = d;
          for (double& v : scaled.stock) v *= u.k;
          for (double& v : scaled.recruits) v *= u.m;
          srk::optimum_settings uset = set;
          uset.spr0 = set.spr0 * u.k / u.m;
          std::vector<srk::optimum_result> f;
          for (std::size_t ci = 0; ci < curves.size(); ++ci) {
            const curve c = curves[ci];
            SCOPED_TRACE(std::string(name) + " " + srk::to_string(c) + " " + srk::to_string(e) +
                         (ar1 ? " ar1" : "") + " k=" + std::to_string(u.k) +
                         " m=" + std::to_string(u.m));
            const srk::optimum_result& b0 = base[ci];
            f.push_back(srk::fit_optimum(c, scaled.observations(), uset));
            const srk::optimum_result& g = f.back();
            ASSERT_EQ(g.status, b0.status) << g.message;
            EXPECT_EQ(g.weakly_identified, b0.weakly_identified);
            const std::size_t p = b0.parameters.size();
            for (std::size_t j = 0; j < p; ++j) {
              const std::string pname = b0.parameters[j].name;
              const auto [factor, plain] = unit_factor(c, pname, u.k, u.m, b0);
              const double x = g.parameters[j].estimate / factor, x0 = b0.parameters[j].estimate;
              if (x0 == 0.0) {
                EXPECT_EQ(g.parameters[j].estimate, 0.0) << pname;
              } else if (b0.status != optimum_status::not_identifiable) {
                EXPECT_LT(rel(x, x0), 1e-9) << pname;
              }
              if (b0.status == optimum_status::not_identifiable || !plain) continue;
              // The hockey stick's s_star on a stock has no standard error
              // (nor correlations) in any units.
              if (std::isnan(b0.parameters[j].se)) {
                EXPECT_TRUE(std::isnan(g.parameters[j].se)) << pname;
                continue;
              }
              EXPECT_LT(rel(g.parameters[j].se / factor, b0.parameters[j].se), ar1 ? 1e-6 : 1e-7)
                  << pname;
              for (std::size_t v = 0; v < p; ++v) {
                if (unit_factor(c, b0.parameters[v].name, u.k, u.m, b0).second &&
                    !std::isnan(b0.parameters[v].se)) {
                  EXPECT_NEAR(g.correlation[j * p + v], b0.correlation[j * p + v], 1e-6);
                }
              }
            }
            const double sigma_unit = e == error_model::lognormal ? 1.0 : u.m;
            if (b0.status == optimum_status::not_identifiable) continue;
            EXPECT_LT(rel(g.sigma / sigma_unit, b0.sigma), 1e-9);
            const srk::optimum_refpoints &rp = g.refpoints, &q = b0.refpoints;
            const auto same = [](double x, double y) {
              return (std::isnan(x) && std::isnan(y)) || rel(x, y) < 1e-8;
            };
            EXPECT_TRUE(same(rp.smax / u.k, q.smax)) << rp.smax << " " << q.smax;
            EXPECT_TRUE(same(rp.rmax / u.m, q.rmax)) << rp.rmax << " " << q.rmax;
            if (u.k == u.m) {
              EXPECT_TRUE(same(rp.h, q.h)) << rp.h << " " << q.h;
              EXPECT_TRUE(same(rp.r0 / u.m, q.r0)) << rp.r0 << " " << q.r0;
              EXPECT_TRUE(same(rp.smsy / u.k, q.smsy)) << rp.smsy << " " << q.smsy;
              EXPECT_TRUE(same(rp.sgen / u.k, q.sgen)) << rp.sgen << " " << q.sgen;
              EXPECT_TRUE(same(rp.seq / u.k, q.seq)) << rp.seq << " " << q.seq;
              EXPECT_TRUE(same(rp.umsy, q.umsy)) << rp.umsy << " " << q.umsy;
            } else if (c != curve::cushing && c != curve::saila_lorda) {
              // Steepness and R0 with spr0 in the new units need no common
              // unit for S and R, but for curves whose a has units of R/S.
              EXPECT_TRUE(same(rp.h, q.h)) << rp.h << " " << q.h;
              EXPECT_TRUE(same(rp.r0 / u.m, q.r0)) << rp.r0 << " " << q.r0;
            }
          }
          // Comparisons between curves do not depend on the units.
          for (std::size_t ci = 1; ci < curves.size(); ++ci) {
            if (!std::isfinite(base[ci].aicc) || !std::isfinite(base[0].aicc)) continue;
            const double d_base = base[0].aicc - base[ci].aicc, d_new = f[0].aicc - f[ci].aicc;
            EXPECT_NEAR(d_new, d_base, 1e-9 * (std::fabs(base[0].aicc) + 1.0))
                << name << " " << srk::to_string(curves[ci]) << " " << srk::to_string(e)
                << " k=" << u.k << " m=" << u.m;
          }
        }
      }
    }
}

}  // namespace
