# SPDX-License-Identifier: MIT

#' sorvek: stock-recruitment curves fitted at the optimum
#'
#' Fits stock-recruitment curves with the sorvek C++ library, compiled into
#' the package.
#'
#' Two engines:
#' * **the optimum** (`srfit(method = "optimum")`, the default): every curve
#'   of the library ([srcurves()]) fitted at the global optimum of its
#'   likelihood under the constraints of its parameters (a > 0, b >= 0, ...),
#'   with lognormal error (ln R = ln f(S) + e, the field's usual model) or
#'   normal error (R = f(S) + e), optionally AR(1) in year order
#'   (`ar1 = TRUE`), with parameters held at given values (`fixed`,
#'   `breakpoint`), standard errors as R's [nls()] reports them,
#'   log-likelihood, AIC, AICc, BIC, residual diagnostics, reference points
#'   and an honest status: `"converged"`, `"at_bound"`,
#'   `"not_identifiable"` or `"failed"`.
#' * **the exact path** (`srfit(method = "exact")`): the library's legacy
#'   least-squares method (linearised start values, then a Marquardt fit),
#'   whose numbers are those a host of the library's 32-bit Windows DLL
#'   sees, to the bit.
#'
#' Main functions: [srfit()] for one fit and its methods ([summary()],
#' [coef()], [vcov()], [logLik()], [confint()], [predict()], [plot()], ...);
#' [srboot()], the library's parallel bootstrap;
#' [srcompare()] to compare fits by AICc, and [refpoints()] of a comparison
#' for model-averaged reference points; [refpoints()]; [srfit_groups()]
#' for many stocks at once, on the library's threads or through
#' `future.apply`; [srsimulate()] for simulation-estimation studies.
#'
#' @keywords internal
#' @useDynLib sorvek, .registration = TRUE
#' @importFrom Rcpp evalCpp
#' @importFrom stats coef vcov logLik nobs fitted residuals predict confint
#' @importFrom graphics plot
"_PACKAGE"
