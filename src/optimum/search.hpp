// SPDX-License-Identifier: MIT
// The global search of the second engine, by variable projection (Golub &
// Pereyra 1973, SIAM J. Numer. Anal. 10:413-432): for given theta the best
// a has a closed form, and what remains is the concentrated objective
// P(theta) = min over a of the residual sum of squares, searched over the
// admissible theta.
//
// One coordinate at a time: a grid over the coordinate's whole range on the
// data's scale (its bound and a far point standing for infinity included),
// then on every interval where the derivative of P changes from negative to
// positive a bracketed root of the derivative (Boost.Math's TOMS 748;
// Alefeld, Potra & Shi 1995, ACM TOMS 21:327-344), which locates the
// minimum to full precision, and the best candidate wins. With several
// coordinates the search nests: the outer coordinate's objective is the
// inner search's optimum, whose derivative is the partial derivative at the
// inner optimum (the envelope theorem). Every buffer is sized before the
// search; nothing is allocated while it runs.
//
// The coordinates are the curve's theta and, under AR(1) errors, rho
// (outermost). Where the curve's theta has an exact solver for given rho,
// that solver is the innermost level and the grid covers rho alone: the
// lognormal fit of a curve whose log-shape is linear in theta (a linear
// regression, linear.hpp) and the hockey stick's breakpoint (one closed form
// per interval between sorted stocks, breakpoint.hpp).
//
// AR(1) errors enter through whitening (generalised least squares): with
// the rows in year order and k_t the years from row t-1 to row t,
//   v_0 = s_0 e_0,  v_t = s_t (e_t - rho^k_t e_(t-1)),
//   s_0^2 = 1 - rho^2,  s_t^2 = (1 - rho^2)/(1 - rho^(2 k_t)),
// the v_t are independent N(0, sigma^2), and the exact log-likelihood with
// sigma at its maximum is -n/2 ln(sum v^2 / n) + sum ln s_t + constants
// (Beach & MacKinnon 1978, Econometrica 46:51-58, for k = 1). The search
// minimises P = sum v^2 * exp(-2/n sum ln s_t), which is sum e^2 without
// AR(1); the best a is the GLS estimate on the whitened columns.
//
// Any coordinate, and a, can be held at a value (problem::held, a_held): a
// held coordinate is no level of the search, a held a is used instead of
// its closed form. That is the profile likelihood's building block. A
// profile of a reference point (Smsy, Sgen: a stock X with X*b a function
// of a and the shape parameters; Umsy: a function of a and the shape
// parameters only) is the same search after a change of coordinates in
// which X is one of them: b = psi(a, c)/X, with a then searched as a
// coordinate of its own (its grid geometric about the unconstrained fit's
// a) rather than solved for.
#ifndef SORVEK_OPTIMUM_SEARCH_HPP
#define SORVEK_OPTIMUM_SEARCH_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "optimum/curve_row.hpp"

namespace srk::optimum {

// Where a coordinate ended: inside its range, on its lower or upper bound,
// or at the far point that stands for its limit at infinity.
enum class where : std::uint8_t { interior, lower, upper, far };

// One evaluation of the concentrated objective.
struct point {
  coords theta{};  // theta_0 .. theta_{N-1}, rho at kRho
  // P: the residual sum of squares with the best a, times
  // exp(-2/n sum ln s_t) under AR(1); +inf if NaN.
  double value = 0.0;
  coords grad{};  // dP/dtheta_j and dP/drho
  // The sum of squares alone (whitened under AR(1)) and the factor
  // exp(-2/n sum ln s_t) (1 without AR(1)): value = rss * factor.
  double rss = 0.0;
  double factor = 1.0;
  // dP/d(ln a), at a held a (0 where a takes its closed form).
  double grad_log_a = 0.0;
  double log_a = 0.0;      // ln of the best (or held) a
  bool a_at_zero = false;  // normal error: the best a >= 0 is 0
  std::array<where, kMaxCoords> state{};
};

// The fitted rows in the search's units: stocks and recruitments divided by
// powers of two near their largest values, so that the search sees numbers
// of order one whatever the units; in year order under AR(1).
struct problem {
  const curve_row* row = nullptr;
  error_model error = error_model::lognormal;
  std::size_t n = 0;
  const stock_point* x = nullptr;
  const double* y = nullptr;  // ln r (lognormal) or r (normal)
  double s_min = 0.0;         // smallest positive stock
  double s_max = 0.0;
  double min_gap = 0.0;  // smallest gap between distinct positive stocks
  // The same as a ratio, ln(s_(k+1)/s_k); infinity with one positive stock.
  double min_log_gap = 0.0;
  // The distinct positive stocks in increasing order (or none): where a
  // curve that sees (b S)^c with a large c steps (theta_def::grid_power).
  const double* sorted_stocks = nullptr;
  std::size_t n_sorted = 0;
  // AR(1) errors: gap[t] is the number of years from row t-1 to row t
  // (gap[0] unused). Without them rho is held at 0.
  bool ar1 = false;
  const double* gap = nullptr;
  // Coordinates held at held_value rather than searched.
  std::array<bool, kMaxCoords> held{};
  coords held_value{};
  // a held: ln a = log_a_held + a_held_slope * theta[row->a_power_theta]
  // (the slope is Cushing's: its a's units depend on b).
  bool a_held = false;
  double log_a_held = 0.0;
  double a_held_slope = 0.0;
};

// What solves the coordinates that are not levels of the grid search.
enum class inner_solver { evaluate, linear, breakpoint };

// The levels of a search: coord[0] the innermost, each a coordinate
// searched on its grid, inside them the inner solver.
struct search_plan {
  inner_solver inner = inner_solver::evaluate;
  std::array<std::size_t, kMaxCoords> coord{};
  std::size_t levels = 0;
};
search_plan plan_of(const problem& p);

// The curve's shape h and its derivatives dh at given theta, kept from one
// evaluation to the next and from one fit to the next while the fitted
// stocks stay the same: the theta of a grid node recur exactly, in every
// rho of an AR(1) search and in every refit of the same stocks with other
// recruitments (a bootstrap's residual or parametric replicates, a
// profile's points). Only the nodes of grids are kept; an entry holds the
// numbers the shape function gives, so a fit gives the same bits with the
// cache as without it. Off until enable() is called; sized by bind(),
// before a search, so nothing is allocated while one runs.
class shape_cache {
 public:
  // The most entries, and the most doubles they may hold together.
  static constexpr std::size_t kMaxEntries = 4096;
  static constexpr std::size_t kMaxDoubles = std::size_t{1} << 21;

  void enable(bool on) { enabled_ = on; }
  bool enabled() const { return enabled_; }
  // Ready for the shapes of `row` at the stocks x[0..n): kept if they are
  // the ones the entries were made for (bit for bit), emptied otherwise.
  void bind(const curve_row& row, const stock_point* x, std::size_t n);
  // The entry of theta (row->n_theta values), or null.
  const double* find(const double* theta) const;
  // A new entry for theta, or null when the cache is full; the caller
  // writes n h values then n*N dh values there.
  double* insert(const double* theta);
  std::size_t stride() const { return stride_; }
  std::size_t size() const { return used_; }

 private:
  std::size_t slot_of(const double* theta) const;
  bool enabled_ = false;
  const curve_row* row_ = nullptr;
  std::size_t n_ = 0, n_theta_ = 0, stride_ = 0, capacity_ = 0, used_ = 0;
  std::vector<stock_point> x_;
  std::vector<double> keys_, values_;
  std::vector<std::uint32_t> slots_;  // entry + 1, or 0 for an empty slot
};

// Buffers of one search, sized before it starts.
class workspace {
 public:
  // Nodes of a level's grid, besides kStepNodes per fitted row about the
  // steps of a sharp curve (search.cpp, stock_nodes).
  static constexpr std::size_t kMaxNodes = 200, kStepNodes = 5;
  // Nothing yet (reserve sizes it), or sized for any search of n rows.
  workspace() = default;
  explicit workspace(std::size_t n);
  // Sized for the search of p; keeps the buffers that are large enough, so
  // that a workspace serving one fit after another allocates only when the
  // rows grow.
  void reserve(const problem& p);

  std::vector<double> h, dh, g;
  // node_stride = kMaxNodes + kStepNodes n per search level.
  std::vector<point> nodes;
  std::size_t node_stride = kMaxNodes;
  std::vector<double> grid;
  std::vector<where> grid_kind;
  // AR(1) whitening for the rho in ar_rho: s_t, rho^k_t and their
  // derivatives in rho, and sum ln s_t with its derivative.
  std::vector<double> ar_s, ar_phi, ar_ds, ar_dphi;
  double ar_rho = 0.0, ar_log_det = 0.0, ar_dlog_det = 0.0;
  bool ar_ready = false;
  // Residuals (AR(1)) and columns (linear_fit, breakpoint_fit).
  std::vector<double> e, cols;
  std::vector<std::size_t> order;  // breakpoint_fit
  shape_cache shapes;
  long evaluations = 0;

 private:
  void grow(std::size_t n, std::size_t levels, bool need_g, bool ar1, std::size_t columns,
            bool need_order);
};

// The concentrated objective at the coordinates `at` (rho at kRho). With
// `keep`, the shape at these theta may be taken from, or kept in, w.shapes
// (a grid node's).
point evaluate(const problem& p, workspace& w, const coords& at, bool keep = false);

// The shape h and dh of p's curve at theta into w.h and w.dh, from w.shapes
// where it holds them; with `keep`, kept there if it did not.
void shape_at(const problem& p, workspace& w, const double* theta, bool keep);

// The global optimum over every coordinate of p that is not held (the
// held ones at their values). Its state tells whether a coordinate ended on
// a bound or at its far point.
point search(const problem& p, workspace& w);

// The AR(1) whitening factors for rho (rows of p in year order), cached in
// w until rho changes.
void prepare_whitening(const problem& p, workspace& w, double rho);

}  // namespace srk::optimum

#endif
