// Marquardt minimiser as an explicit state machine. One call = one step:
//
//   mode on entry   residuals belong to      work                    returns
//   start (other)   the start point          first base point, probe  probe
//   probe           base + h on param jpar   one Jacobian column;     probe
//                                            after the last: solve    trial
//   trial           base + delta             judge: accept -> new     probe
//                                            base; reject -> re-solve trial
//
// A run ends (istop = 1, ireq = 0) at the call limit, the damping limit, an
// accepted step with no component above 1e-9, or a solved step whose
// components are all below 1e-9.
#include "minimiser/marqls.hpp"

#include <cmath>

namespace srk {
namespace {

// The arguments of one call, by name, with the phases as member functions.
struct step {
  marqls_own& own;
  double* param;
  const double* resid;
  double ssq;
  double& alam;
  double* psave;
  double* rsave;
  double* anorm;  // column-major, leading dimension kMaxPar
  double* grad;
  double* dscale;
  double& ssqbase;
  int32_t& mode;
  int32_t npts;
  int32_t& niter;
  int32_t& ncall;
  int32_t npar;
  int32_t& istop;
  int32_t& jpar;
  int32_t& ntry;
  int32_t& ireq;

  double& fjac(int k, int j) { return own.fjac[k + kMaxPts * j]; }
  double& an(int i, int m) { return anorm[i + kMaxPar * m]; }
  double& am(int i, int j) { return own.amat[i + kMaxPar * j]; }

  void request() { ireq = kEvaluate; }
  void finish(stop_cause why) {
    own.stop = why;
    istop = kStopped;
    ireq = kNoRequest;
  }

  void start() {
    ntry = 0;
    niter += 1;
    take_base_point();
  }

  // The point just evaluated becomes the base; probe its first parameter.
  void take_base_point() {
    ssqbase = ssq;
    for (int i = 0; i < npar; ++i) psave[i] = param[i];
    for (int k = 0; k < npts; ++k) rsave[k] = resid[k];
    mode = kModeProbe;
    jpar = 1;
    param[0] = param[0] + kProbeStep;
    request();
  }

  // Forward difference for parameter jpar, divided by the nominal step.
  void derivative_column() {
    const int j = jpar - 1;
    for (int k = 0; k < npts; ++k)
      fjac(k, j) = (resid[k] - rsave[k]) / kProbeStep;
    param[j] = psave[j];  // restored from the copy, not by subtracting h
    if (jpar < npar) {
      jpar += 1;
      param[jpar - 1] = param[jpar - 1] + kProbeStep;
      request();
      return;
    }
    normal_equations();
    ntry = 0;
    solve_trial();
  }

  // A = J'J and g = J'r at the base point, scaled to a unit diagonal by
  // dscale(i) = sqrt(A(i,i)).
  void normal_equations() {
    for (int i = 0; i < npar; ++i) {
      for (int m = 0; m < npar; ++m) {
        double s = 0.0;
        for (int k = 0; k < npts; ++k) s += fjac(k, i) * fjac(k, m);
        an(i, m) = s;
      }
    }
    for (int i = 0; i < npar; ++i) {
      double s = 0.0;
      for (int k = 0; k < npts; ++k) s += fjac(k, i) * rsave[k];
      grad[i] = s;
    }
    for (int i = 0; i < npar; ++i) dscale[i] = std::sqrt(an(i, i));
    for (int i = 0; i < npar; ++i) {
      grad[i] = grad[i] / dscale[i];
      for (int m = 0; m < npar; ++m)
        an(i, m) = an(i, m) / (dscale[m] * dscale[i]);
    }
  }

  // Solve (A^ + alam I) u = -g^ by Gauss-Jordan without pivoting, unscale,
  // limit each component to 0.01, and request the trial point.
  void solve_trial() {
    const int rhs = npar;
    for (int i = 0; i < npar; ++i) {
      for (int m = 0; m < npar; ++m) am(i, m) = an(i, m);
      am(i, rhs) = -grad[i];
    }
    for (int i = 0; i < npar; ++i) am(i, i) = am(i, i) + alam;
    for (int k = 0; k < npar; ++k) {
      for (int j = k + 1; j <= rhs; ++j) am(k, j) = am(k, j) / am(k, k);
      for (int i = 0; i < npar; ++i) {
        if (i == k) continue;
        for (int j = k + 1; j <= rhs; ++j)
          am(i, j) = am(i, j) - am(i, k) * am(k, j);
      }
    }
    int negligible = 0;
    for (int i = 0; i < npar; ++i) {
      double d = am(i, rhs) / dscale[i];
      if (std::fabs(d) < kNegligible) negligible += 1;
      if (std::fabs(d) >= kMaxStep) d = kMaxStep * d / std::fabs(d);
      own.delta[i] = d;
      param[i] = psave[i] + d;
    }
    if (negligible == npar) {
      finish(kStopNegligibleSolve);  // the trial point is never evaluated
      return;
    }
    mode = kModeTrial;
    request();
  }

  void judge_trial() {
    const bool first_trial = ntry == 0;
    ntry += 1;
    if (ncall >= kMaxCalls) {
      finish(kStopCallLimit);  // the trial is not judged
      return;
    }
    if (ssq < ssqbase) {
      accept(first_trial);
    } else {
      reject();  // an equal sum or a NaN is a rejection
    }
  }

  void accept(bool first_trial) {
    bool moved = false;
    for (int i = 0; i < npar; ++i)
      if (std::fabs(own.delta[i]) > kNegligible) moved = true;
    if (!moved) {
      finish(kStopNegligibleStep);
      return;
    }
    niter += 1;
    if (first_trial) {
      alam = 0.1 * alam;
      if (alam < kMinDamping) alam = kMinDamping;
    }
    take_base_point();
  }

  void reject() {
    alam = 2.0 * alam;
    if (alam > kMaxDamping) {
      finish(kStopDampingLimit);
      return;
    }
    solve_trial();  // same base point, same scaled system
  }
};

}  // namespace

void marqls(marqls_own& own, double* param, const double* resid,
            const double* ssq, double* alam, double* psave, double* rsave,
            double* anorm, double* grad, double* dscale, double* ssqbase,
            int32_t* mode, const int32_t* npts, int32_t* niter,
            int32_t* ncall, const int32_t* npar, int32_t* istop,
            int32_t* jpar, int32_t* ntry, int32_t* ireq) {
  if (*istop == kStopped) {
    *ireq = kNoRequest;
    return;
  }
  *ncall += 1;
  step s{own,  param,  resid,  *ssq,   *alam,  psave, rsave,
         anorm, grad,  dscale, *ssqbase, *mode, *npts, *niter,
         *ncall, *npar, *istop, *jpar,  *ntry,  *ireq};
  switch (*mode) {
    case kModeProbe:
      s.derivative_column();
      break;
    case kModeTrial:
      s.judge_trial();
      break;
    default:
      s.start();
      break;
  }
}

}  // namespace srk
