// SPDX-License-Identifier: MIT
// A curve of the second engine as a row of data. Every curve is
//   f(S) = a * g(S; theta),  a > 0,
// with theta the curve's other parameters (none to two). A curve is written
// once as a small struct with its log-shape h(S; theta) = ln g(S; theta) as
// a template on the number type; make_row turns it into a curve_row, whose
// function pointers give h and its exact derivatives in theta (dual.hpp) to
// the solver, the standard errors and the reference points. Adding a curve
// means adding such a struct and its row, never a solver.
#ifndef SORVEK_OPTIMUM_CURVE_ROW_HPP
#define SORVEK_OPTIMUM_CURVE_ROW_HPP

#include <array>
#include <cstddef>
#include <limits>
#include <type_traits>
#include <utility>

#include "optimum/dual.hpp"
#include "sorvek/optimum.hpp"

namespace srk::optimum {

// Curve parameters besides a, at most.
constexpr std::size_t kMaxTheta = 2;
// The search's coordinates: the curve's theta_0 .. theta_{N-1} at their
// indices, then the autocorrelation rho of AR(1) errors at kRho.
constexpr std::size_t kRho = kMaxTheta;
constexpr std::size_t kMaxCoords = kMaxTheta + 1;
using coords = std::array<double, kMaxCoords>;
constexpr double kInf = std::numeric_limits<double>::infinity();

// One stock with its logarithm, computed once per fit.
struct stock_point {
  double s;
  double log_s;
};

// How the global search covers a parameter's admissible range.
enum class theta_search {
  // A rate per unit of stock, b in [0, infinity): b*S is what the curve
  // sees, so the grid is geometric in b over the range where b*S changes
  // the shape across the fitted stocks, with the bound 0 and a far point
  // standing for b -> infinity at its ends.
  reciprocal_stock,
  // A dimensionless exponent c in (0, infinity): geometric grid over
  // [0.02, 50] with 0 and far points at the ends, or further for a curve
  // whose step sharpens between neighbouring stocks (theta_def::
  // sharpens_between_stocks). Beyond the grid's top the curve is its limit
  // (a step, a spike) over the data to within rounding: an optimum there
  // stands for c -> infinity.
  positive_exponent,
  // An exponent on the whole real line (Cushing's S^b): what the curve sees
  // is b ln(S_max/S_min), gridded evenly in asinh of it, with far points
  // standing for -infinity and +infinity at the ends.
  real_exponent,
  // A breakpoint between the smallest and the largest fitted stock (the
  // hockey stick's S*): the objective has a kink at every fitted stock, so
  // it is solved exactly interval by interval (breakpoint.hpp), never by a
  // grid.
  breakpoint,
  // The autocorrelation rho of AR(1) errors in (-1, 1): grid even in
  // atanh(rho), its ends standing for the edges -1 and 1.
  autocorrelation,
};

struct theta_def {
  const char* name;
  double lower;         // 0, or -infinity for a real exponent
  bool lower_attained;  // b >= 0 admits 0; c > 0 only approaches it
  // S -> k*S multiplies the parameter by k^stock_power (b: -1, c: 0, S*: 1).
  int stock_power;
  theta_search search;
  // For reciprocal_stock: the shape depends on b*(S_i - S_j) as well as on
  // b*S_i (an exp(-b*S) factor), so the grid reaches b of order 1/(smallest
  // gap between stocks).
  bool shape_uses_differences;
  // What the curve becomes as the parameter grows without bound, for the
  // message of a fit that is not identifiable.
  const char* far_limit;
  // For reciprocal_stock: the curve sees (b*S)^c, c = theta[grid_power]
  // (Shepherd's), so that the grid in b is the grid in (b*S)^c at the
  // current c (ratios and range raised to the power 1/c); -1: b*S itself.
  int grid_power = -1;
  // For positive_exponent: the curve sees c ln(b S) (Shepherd's (b S)^c =
  // e^(c ln bS)), a step at S = 1/b whose width in ln S is of order 1/c.
  // However large c is, b can put the step next to a stock, so that the
  // objective still changes with c until every other stock lies many
  // widths away: c times half the smallest ratio ln(S_(k+1)/S_k) between
  // neighbouring stocks of 40 or more (e^-40 = 4e-18). The grid reaches
  // that c; an optimum below it is attained and interior.
  bool sharpens_between_stocks = false;
};

// h_i = ln g(S_i; theta) and dh[i*n_theta + j] = dh_i/dtheta_j, i < n.
using shape_fn = void (*)(const stock_point* x, std::size_t n,
                          const double* theta, double* h, double* dh);
using log_shape_fn = double (*)(const stock_point& x, const double* theta);
// The curve's reference points from a (possibly bias corrected) and theta,
// with h and R0 from spr0 when it is finite. Fills every field but spr0 and
// bias_corrected; NaN where undefined.
using refpoints_fn = void (*)(double a, const double* theta, double spr0,
                              optimum_refpoints& p);

struct curve_row {
  srk::curve id;
  const char* name;
  const char* label;
  const char* formula;
  std::size_t n_theta;
  std::array<theta_def, kMaxTheta> theta;
  const char* const* parameter_names;  // "a", then theta's names
  // S -> k*S, R -> m*R multiplies a by m / k^power, power = a_stock_power
  // plus, for a_power_theta >= 0, the value of that theta (Cushing's
  // a S^b: power = b).
  double a_stock_power;
  int a_power_theta;
  // g(0) = 0 for every admissible theta: the curve passes through the
  // origin, so lognormal error needs every fitted stock positive, and a
  // stock of 0 tells nothing about the curve's shape.
  bool zero_at_origin;
  // g involves a power of S that need not vanish at S = 0 (Cushing's S^b
  // with b <= 0): every fitted stock must be positive, whatever the error.
  bool positive_stock;
  // h(S; theta) = h(S; 0) + sum_j theta_j dh/dtheta_j(S): under lognormal
  // error the fit is a linear regression, solved in closed form.
  bool log_linear;
  shape_fn shape;
  log_shape_fn log_shape;
  refpoints_fn refpoints;

  // The curve has a breakpoint (theta_0 of the hockey stick).
  bool has_breakpoint() const {
    return n_theta > 0 && theta[0].search == theta_search::breakpoint;
  }
};

// The row's shape function from a curve struct `Def` with
//   static constexpr std::size_t n_theta;
//   template <class T> static T log_shape(const stock_point&, const T* theta);
//   static constexpr bool zero_at_origin;  // as curve_row's
// A curve through the origin gives ln g = -infinity and no derivative at
// S = 0 whatever its parameters, which is set here rather than left to the
// formula (whose terms such as c ln S would give 0 * infinity there).
// A curve struct may also give
//   template <class T> static P prepare(const T* theta);
//   template <class T> static T log_shape(const stock_point&, const T* theta, const P&);
// for the terms of theta alone (Shepherd's ln b), taken once per column
// rather than at every stock; the same numbers, so the same bits.
template <class Def, class T, class = void>
struct has_prepare : std::false_type {};
template <class Def, class T>
struct has_prepare<Def, T, std::void_t<decltype(Def::prepare(std::declval<const T*>()))>>
    : std::true_type {};

template <class Def>
void shape_columns(const stock_point* x, std::size_t n, const double* theta,
                   double* h, double* dh) {
  constexpr std::size_t N = Def::n_theta;
  using T = dual<N>;
  std::array<T, N> t;
  for (std::size_t j = 0; j < N; ++j) t[j] = T::variable(theta[j], j);
  const auto columns = [&](const auto& shape) {
    for (std::size_t i = 0; i < n; ++i) {
      if (Def::zero_at_origin && x[i].s == 0.0) {
        h[i] = -kInf;
        for (std::size_t j = 0; j < N; ++j) dh[i * N + j] = 0.0;
        continue;
      }
      const T v = shape(x[i]);
      h[i] = v.v;
      for (std::size_t j = 0; j < N; ++j) dh[i * N + j] = v.d[j];
    }
  };
  if constexpr (has_prepare<Def, T>::value) {
    const auto prepared = Def::prepare(t.data());
    columns([&](const stock_point& s) { return Def::log_shape(s, t.data(), prepared); });
  } else {
    columns([&](const stock_point& s) { return Def::template log_shape<T>(s, t.data()); });
  }
}

template <class Def>
double log_shape_value(const stock_point& x, const double* theta) {
  if (Def::zero_at_origin && x.s == 0.0) return -kInf;
  return Def::template log_shape<double>(x, theta);
}

// Rows of the curves of srk::curve, in the order of the enumeration.
const curve_row& row_of(srk::curve c);
// c is one of the enumeration's curves.
bool is_curve(srk::curve c);

}  // namespace srk::optimum

#endif
