// SPDX-License-Identifier: MIT
#include "optimum/uncertainty_common.hpp"

#include <cmath>
#include <cstdio>

#include "optimum/curve_row.hpp"
#include "optimum/search.hpp"
#include "sorvek/uncertainty.hpp"

namespace srk::optimum {

namespace {
[[noreturn]] void refuse(const std::string& what) {
  throw optimum_error(optimum_error::kind::bad_setting, optimum_error::field::none,
                      optimum_error::no_row, what);
}
}  // namespace

std::string number_text(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

void check_fit_and_data(const optimum_result& fit, const sr_observations& data,
                        const char* what) {
  if (!is_curve(fit.curve)) refuse(std::string(what) + " of a fit of an unknown curve");
  if (fit.status != optimum_status::converged && fit.status != optimum_status::at_bound)
    refuse(std::string(what) + " needs a fit whose optimum is attained (converged or "
                               "at_bound); this fit is " +
           to_string(fit.status));
  const std::size_t rows = data.stock.size();
  const bool sizes = fit.used.size() == fit.n && fit.fitted.size() == fit.n &&
                     fit.residuals.size() == fit.n &&
                     (!fit.ar1 || fit.innovations.size() == fit.n) &&
                     fit.parameters.size() == row_of(fit.curve).n_theta + 1 + (fit.ar1 ? 1 : 0);
  if (!sizes) refuse(std::string(what) + ": the fit's vectors do not match its rows");
  if (data.recruits.size() != rows || (!data.use.empty() && data.use.size() != rows) ||
      (!data.years.empty() && data.years.size() != rows))
    refuse(std::string(what) + ": the columns of the observations differ in length");
  std::size_t selected = 0;
  for (std::size_t i = 0; i < rows; ++i) selected += data.use.empty() || data.use[i] == 1;
  bool match = selected == fit.n;
  for (std::size_t k = 0; match && k < fit.n; ++k) {
    const std::size_t i = fit.used[k];
    match = i < rows && (k == 0 || i > fit.used[k - 1]) && (data.use.empty() || data.use[i] == 1);
  }
  if (!match)
    refuse(std::string(what) + " needs the observations the fit was made from: the fit has " +
           std::to_string(fit.n) + " fitted rows, the observations select " +
           std::to_string(selected) + " of " + std::to_string(rows));
  if (fit.ar1 && data.years.empty())
    refuse(std::string(what) + " of a fit with AR(1) errors needs the years column");
  // The fitted rows' values: the fit's curve through their stocks, and
  // their recruitments its fitted values with its residuals.
  for (std::size_t k = 0; k < fit.n; ++k) {
    const std::size_t i = fit.used[k];
    const double s = data.stock[i], r = data.recruits[i], f = fit.fitted[k];
    const double e = fit.error == error_model::lognormal ? std::log(r) - std::log(f) : r - f;
    const double scale = fit.error == error_model::lognormal
                             ? 1.0 + std::fabs(std::log(r))
                             : std::fabs(r) + std::fabs(f);
    if (!(std::fabs(predict(fit, s) - f) <= 1e-9 * std::fabs(f)) ||
        !(std::fabs(e - fit.residuals[k]) <= 1e-9 * scale))
      refuse(std::string(what) + " needs the observations the fit was made from: row " +
             std::to_string(i) + " (stock " + number_text(s) + ", recruits " + number_text(r) +
             ") is not the one fitted");
  }
}

void ar1_factors(const std::vector<std::int32_t>& years, double rho, std::vector<double>& s,
                 std::vector<double>& phi) {
  const std::size_t n = years.size();
  std::vector<double> gap(n, 1.0);
  for (std::size_t k = 1; k < n; ++k)
    gap[k] = static_cast<double>(static_cast<long long>(years[k]) -
                                 static_cast<long long>(years[k - 1]));
  s.assign(n, 1.0);
  phi.assign(n, 0.0);
  if (n == 0) return;
  problem p;
  p.n = n;
  p.gap = gap.data();
  p.ar1 = true;
  workspace w(n);
  prepare_whitening(p, w, rho);
  for (std::size_t k = 0; k < n; ++k) {
    s[k] = w.ar_s[k];
    phi[k] = w.ar_phi[k];
  }
}

}  // namespace srk::optimum

namespace srk {

optimum_settings settings_of(const optimum_result& fit) {
  optimum_settings s;
  s.error = fit.error;
  s.ar1 = fit.ar1;
  s.spr0 = fit.refpoints.spr0;
  s.bias_correct = fit.refpoints.bias_corrected;
  for (const parameter_estimate& q : fit.parameters)
    if (q.fixed) s.fixed.push_back({q.name, q.estimate});
  return s;
}

}  // namespace srk
