// SPDX-License-Identifier: MIT
#include "optimum/linear.hpp"

#include <Eigen/Dense>
#include <cmath>
#include <limits>

namespace srk::optimum {
namespace {

// An Eigen index from one of our sizes (Eigen indexes are signed).
inline Eigen::Index ix(std::size_t i) { return static_cast<Eigen::Index>(i); }

using small_matrix =
    Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, 0, kMaxTheta,
                  kMaxTheta>;
using small_vector =
    Eigen::Matrix<double, Eigen::Dynamic, 1, 0, kMaxTheta, 1>;

}  // namespace

point linear_fit(const problem& p, workspace& w, const coords& at) {
  const std::size_t n = p.n, N = p.row->n_theta;
  // h(S; theta) = h0(S) + sum_j (theta_j - base_j) phi_j(S), base the held
  // values (0 for the free parameters): h0 and phi at theta = base.
  coords base = at;
  for (std::size_t j = 0; j < N; ++j)
    if (!p.held[j]) base[j] = 0.0;
  shape_at(p, w, base.data(), true);  // the same base at every rho
  ++w.evaluations;
  std::size_t free_index[kMaxTheta];
  std::size_t nf = 0;
  for (std::size_t j = 0; j < N; ++j)
    if (!p.held[j]) free_index[nf++] = j;

  // Columns 1 (for ln a), phi_j of the free parameters and z = ln R - h0,
  // whitened under AR(1): column u at w.cols[u * n].
  const std::size_t nc = nf + 2, z_col = nf + 1;
  double* col = w.cols.data();
  const auto raw = [&](std::size_t u, std::size_t t) {
    if (u == 0) return 1.0;
    if (u == z_col) return p.y[t] - w.h[t];
    return w.dh[t * N + free_index[u - 1]];
  };
  if (p.ar1) {
    prepare_whitening(p, w, at[kRho]);
    for (std::size_t u = 0; u < nc; ++u)
      for (std::size_t t = 0; t < n; ++t)
        col[u * n + t] =
            w.ar_s[t] * (raw(u, t) - (t ? w.ar_phi[t] * raw(u, t - 1) : 0.0));
  } else {
    for (std::size_t u = 0; u < nc; ++u)
      for (std::size_t t = 0; t < n; ++t) col[u * n + t] = raw(u, t);
  }
  // ln a drops out of the normal equations once every other column has its
  // projection on the first taken off (centring, without AR(1)):
  //   A theta = c,  A = Phi_r' Phi_r,  c = Phi_r' z_r.
  double one_one = 0.0;
  for (std::size_t t = 0; t < n; ++t) one_one += col[t] * col[t];
  for (std::size_t u = 1; u < nc; ++u) {
    double one_u = 0.0;
    for (std::size_t t = 0; t < n; ++t) one_u += col[t] * col[u * n + t];
    const double coef = one_u / one_one;
    for (std::size_t t = 0; t < n; ++t) col[u * n + t] -= coef * col[t];
  }
  small_matrix a = small_matrix::Zero(ix(nf), ix(nf));
  small_vector c = small_vector::Zero(ix(nf));
  for (std::size_t u = 0; u < nf; ++u) {
    for (std::size_t t = 0; t < n; ++t)
      c(ix(u)) += col[(u + 1) * n + t] * col[z_col * n + t];
    for (std::size_t v = 0; v < nf; ++v)
      for (std::size_t t = 0; t < n; ++t)
        a(ix(u), ix(v)) += col[(u + 1) * n + t] * col[(v + 1) * n + t];
  }

  // Solves the normal equations for the free parameters (bit u of `held`
  // clear), the others on their lower bounds; false if a free one falls
  // below its bound. `from`, if given, is a point whose gradient gives one
  // Newton correction instead.
  const auto solve = [&](unsigned held, const point* from, coords& theta) {
    std::size_t pick[kMaxTheta];
    std::size_t np = 0;
    for (std::size_t u = 0; u < nf; ++u) {
      if (held & (1u << u)) {
        theta[free_index[u]] = p.row->theta[free_index[u]].lower;
      } else {
        pick[np++] = u;
      }
    }
    if (np == 0) return true;
    small_matrix af(ix(np), ix(np));
    small_vector cf(ix(np));
    for (std::size_t k = 0; k < np; ++k) {
      // c - A theta_held (the held parameters on their bounds), or, for a
      // correction, minus half the gradient of the sum of squares:
      // A delta = Phi' e.
      cf(ix(k)) = c(ix(pick[k]));
      for (std::size_t u = 0; u < nf; ++u)
        if (held & (1u << u)) cf(ix(k)) -= a(ix(pick[k]), ix(u)) * theta[free_index[u]];
      if (from) cf(ix(k)) = -0.5 * from->grad[free_index[pick[k]]] / from->factor;
      for (std::size_t l = 0; l < np; ++l) af(ix(k), ix(l)) = a(ix(pick[k]), ix(pick[l]));
    }
    const small_vector d = af.ldlt().solve(cf);
    for (std::size_t k = 0; k < np; ++k) {
      const std::size_t j = free_index[pick[k]];
      theta[j] = from ? from->theta[j] + d(ix(k)) : d(ix(k));
      if (!(theta[j] >= p.row->theta[j].lower)) return false;
    }
    return true;
  };

  point best;
  best.value = std::numeric_limits<double>::infinity();
  unsigned best_held = 0;
  bool have = false;
  for (unsigned held = 0; held < (1u << nf); ++held) {
    bool bounded = true;  // only parameters with a finite bound are held
    for (std::size_t u = 0; u < nf; ++u)
      if ((held & (1u << u)) && !std::isfinite(p.row->theta[free_index[u]].lower))
        bounded = false;
    if (!bounded) continue;
    coords theta = at;
    if (!solve(held, nullptr, theta)) continue;
    const point q = evaluate(p, w, theta);
    if (!have || q.value < best.value) {
      best = q;
      best_held = held;
      have = true;
    }
  }
  if (!have) return evaluate(p, w, at);
  // One Newton correction of the free parameters from the residuals at the
  // solution, which removes the rounding of the normal equations.
  coords refined = best.theta;
  if (best_held != (1u << nf) - 1 && solve(best_held, &best, refined)) {
    // Kept unless rounding made it worse by more than rounding can.
    const point q = evaluate(p, w, refined);
    if (q.value <= best.value * (1.0 + 1e-12)) best = q;
  }
  for (std::size_t u = 0; u < nf; ++u)
    best.state[free_index[u]] = (best_held & (1u << u)) ? where::lower : where::interior;
  return best;
}

}  // namespace srk::optimum
