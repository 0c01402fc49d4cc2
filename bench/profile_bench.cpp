// SPDX-License-Identifier: MIT
// Speed of the profile-likelihood intervals (uncertainty.hpp) and of the
// fits they are made of, on published data sets (read at run time from
// SORVEK_DATA_DIR, as the tests do).
//
// For each data set named (default: skeena) and each curve, lognormal and
// normal errors: the fit's evaluations of the objective and its time, then
// for each quantity the profile's fits, its time and its interval. Every
// time is the median of `--repeat` runs (default 3), on one thread.
//
// --estimates prints each fit's residual sum of squares and estimates to
// full precision (to compare two builds' optima); --ar1 fits AR(1) errors.
//
//   ./build/native/bench/sorvek_profile_bench [--repeat N] [--fits-only]
//       [--estimates] [--ar1] [--curve NAME] [data set ...]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "published_data.hpp"
#include "sorvek/optimum.hpp"
#include "sorvek/uncertainty.hpp"

namespace {

template <class F>
double median_seconds(int repeat, F&& f) {
  std::vector<double> t;
  for (int k = 0; k < repeat; ++k) {
    const auto start = std::chrono::steady_clock::now();
    f();
    t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

const char* name_of(srk::curve c) {
  switch (c) {
    case srk::curve::beverton_holt:
      return "beverton_holt";
    case srk::curve::ricker:
      return "ricker";
    case srk::curve::shepherd:
      return "shepherd";
    case srk::curve::hockey_stick:
      return "hockey_stick";
    case srk::curve::cushing:
      return "cushing";
    case srk::curve::saila_lorda:
      return "saila_lorda";
    case srk::curve::mean:
      return "mean";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 3;
  bool fits_only = false, estimates = false, ar1 = false;
  std::string only;
  std::vector<std::string> sets;
  for (int k = 1; k < argc; ++k) {
    if (!std::strcmp(argv[k], "--repeat") && k + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++k]));
    } else if (!std::strcmp(argv[k], "--fits-only")) {
      fits_only = true;
    } else if (!std::strcmp(argv[k], "--estimates")) {
      estimates = true;
    } else if (!std::strcmp(argv[k], "--ar1")) {
      ar1 = true;
    } else if (!std::strcmp(argv[k], "--curve") && k + 1 < argc) {
      only = argv[++k];
    } else {
      sets.emplace_back(argv[k]);
    }
  }
  if (sets.empty()) sets.emplace_back("skeena");
  const srk::curve curves[] = {srk::curve::beverton_holt, srk::curve::ricker,
                               srk::curve::shepherd,      srk::curve::hockey_stick,
                               srk::curve::cushing,       srk::curve::saila_lorda};
  for (const std::string& set : sets) {
    srk::data::data_set d;
    try {
      d = srk::data::load(set);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 1;
    }
    const std::vector<double> s = d.stock_values(), r = d.recruits_values();
    const std::vector<std::int32_t> use = d.flags();
    const std::vector<std::int32_t> years = d.years();
    const srk::sr_observations obs{s, r, use, years};
    for (srk::curve c : curves) {
      if (!only.empty() && only != name_of(c)) continue;
      for (srk::error_model e : {srk::error_model::lognormal, srk::error_model::normal}) {
        srk::optimum_settings settings;
        settings.error = e;
        settings.ar1 = ar1;
        srk::optimum_result fit;
        const double t_fit = median_seconds(repeat, [&] { fit = srk::fit_optimum(c, obs, settings); });
        std::printf("%-12s %-13s %-9s fit: %6ld evaluations %9.1f us  status %d\n", set.c_str(),
                    name_of(c), e == srk::error_model::lognormal ? "lognormal" : "normal",
                    static_cast<long>(fit.evaluations), t_fit * 1e6, static_cast<int>(fit.status));
        if (estimates) {
          std::printf("    rss %.15g loglik %.15g", fit.rss, fit.loglik);
          for (const srk::parameter_estimate& p : fit.parameters)
            std::printf(" %s %.15g", p.name, p.estimate);
          std::printf("\n");
        }
        if (fits_only || e != srk::error_model::lognormal) continue;
        if (fit.status != srk::optimum_status::converged &&
            fit.status != srk::optimum_status::at_bound)
          continue;
        std::vector<std::string> names;
        for (const srk::parameter_estimate& p : fit.parameters)
          if (!p.fixed) names.emplace_back(p.name);
        for (const char* p : {"smsy", "umsy", "sgen"}) names.emplace_back(p);
        for (const std::string& n : names) {
          std::vector<srk::profile_interval> q;
          const double t = median_seconds(repeat, [&] {
            q = srk::profile_intervals(fit, obs, 0.95, {n});
          });
          const srk::profile_interval& p = q.front();
          std::printf("    %-6s %8.4f s %7d fits  [%.10g%s, %.10g%s]\n", n.c_str(), t, p.fits,
                      p.interval.lower, p.interval.lower_bounded ? "" : " open",
                      p.interval.upper, p.interval.upper_bounded ? "" : " open");
        }
      }
    }
  }
  return 0;
}
