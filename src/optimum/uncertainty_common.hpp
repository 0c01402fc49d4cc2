// SPDX-License-Identifier: MIT
// What the profile likelihood and the bootstrap share: the checks of a fit
// and of the observations it was made from, and the AR(1) recursion's
// factors.
#ifndef SORVEK_OPTIMUM_UNCERTAINTY_COMMON_HPP
#define SORVEK_OPTIMUM_UNCERTAINTY_COMMON_HPP

#include <cstdint>
#include <string>
#include <vector>

#include "sorvek/optimum.hpp"

namespace srk::optimum {

// Refuses (optimum_error, bad_setting) a fit whose optimum is not attained
// (not converged or at_bound), an unknown curve, and observations the fit
// was not made from: a fitted row out of range or not selected, a different
// number of selected rows, no years for AR(1) errors. `what` names the
// caller ("a bootstrap", "a profile").
void check_fit_and_data(const optimum_result& fit, const sr_observations& data,
                        const char* what);

// "%.17g" of v.
std::string number_text(double v);

// For rows with the given years (increasing) and rho: s_t and phi_t of the
// AR(1) whitening v_t = s_t (e_t - phi_t e_(t-1)) (search.hpp), so that
// residuals are rebuilt from innovations by e_t = v_t / s_t + phi_t e_(t-1).
void ar1_factors(const std::vector<std::int32_t>& years, double rho, std::vector<double>& s,
                 std::vector<double>& phi);

}  // namespace srk::optimum

#endif
