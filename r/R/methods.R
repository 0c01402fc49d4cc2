# SPDX-License-Identifier: MIT

#' Methods for stock-recruitment fits
#'
#' The usual R methods for a fit of [srfit()].
#'
#' * `coef()`: the estimates, `"a"` first, then the curve's others and,
#'   under AR(1) errors, `"rho"`; a held parameter (`fixed`) with its value.
#' * `vcov()`: their covariance, s^2 (J'J)^-1 as R's `vcov(nls(...))`, or
#'   under AR(1) errors the inverse of the observed information (optimum
#'   engine only: the exact path has no standard errors). `NaN` in the rows
#'   and columns of held parameters.
#' * `logLik()`: the log-likelihood of the observed recruitments (the exact
#'   AR(1) likelihood under AR(1) errors), with `df` (estimated parameters,
#'   sigma and rho included, held ones not) and `nobs`, so that
#'   [AIC()] and [BIC()] give the fit's own values. With lognormal error it
#'   includes -sum(ln R), so fits with either error compare on the same
#'   data. For the exact path: the normal log-likelihood at its (a, b), which
#'   may lie below the maximum.
#' * `nobs()`: the number of fitted rows.
#' * `fitted()`: the fitted recruitment f(S) of every fitted row (the median
#'   recruitment under lognormal error).
#' * `residuals()`: `type = "error"` (default) on the error's scale, ln R -
#'   ln f(S) for lognormal error and R - f(S) for normal error;
#'   `type = "response"` R - f(S) for both.
#' * `summary()`: the estimates with standard errors, t values and
#'   two-sided p values in R's usual coefficient table, sigma, the
#'   log-likelihood and information criteria, the status and the residual
#'   diagnostics (lag-1 autocorrelation of the residuals in year order and
#'   the Durbin-Watson statistic), and the profile-likelihood intervals of
#'   the estimated parameters ([confint.srfit()]; `NA` at an end that is not
#'   bounded) for a fit whose optimum is attained.
#'
#' @param object,x A fit of [srfit()].
#' @param type For `residuals()`: `"error"` or `"response"`.
#' @param digits Significant digits to print.
#' @param ... Not used.
#' @return See the list above.
#' @name srfit-methods
#' @examples
#' d <- srsimulate(years = 30, seed = 1)
#' fit <- srfit(recruits ~ stock, d)
#' coef(fit)
#' sqrt(diag(vcov(fit)))
#' c(AIC(fit), BIC(fit), nobs(fit))
#' head(residuals(fit))
NULL

#' @rdname srfit-methods
#' @export
coef.srfit <- function(object, ...) object$coefficients

#' @rdname srfit-methods
#' @export
vcov.srfit <- function(object, ...) {
  if (object$method == "exact")
    stop("vcov: the exact path reports no covariance of its estimates; ",
         "fit with method = \"optimum\"", call. = FALSE)
  object$vcov
}

#' @rdname srfit-methods
#' @export
logLik.srfit <- function(object, ...) {
  structure(object$loglik, df = object$k, nobs = object$n, class = "logLik")
}

#' @rdname srfit-methods
#' @export
nobs.srfit <- function(object, ...) object$n

#' @rdname srfit-methods
#' @export
fitted.srfit <- function(object, ...) object$fitted

#' @rdname srfit-methods
#' @export
residuals.srfit <- function(object, type = c("error", "response"), ...) {
  type <- match.arg(type)
  if (type == "error" || object$error == "normal") return(object$residuals)
  obs <- object$observations
  stats::setNames(obs$recruits[match(names(object$fitted), obs$rows)] -
                    object$fitted, names(object$fitted))
}

error_text <- function(error, ar1 = FALSE) {
  text <- switch(error, lognormal = "lognormal error, ln R = ln f(S) + e",
                 normal = "normal error, R = f(S) + e", paste(error, "error"))
  if (isTRUE(ar1)) paste0(text, ", e AR(1) in year order") else text
}

status_text <- function(x) {
  s <- x$status
  if (isTRUE(x$weakly_identified)) s <- paste0(s, ", weakly identified")
  if (!nzchar(x$message)) return(s)
  if (startsWith(x$message, x$status)) x$message else paste0(s, ": ", x$message)
}

#' @rdname srfit-methods
#' @export
print.srfit <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat(x$curve_label, " fit, ", x$curve_formula, ", ", error_text(x$error, x$ar1),
      if (x$method == "exact") " (exact path)", "\n", sep = "")
  if (!is.null(x$call)) cat("Call: ", deparse1(x$call), "\n", sep = "")
  cat("\nCoefficients:\n")
  print(x$coefficients, digits = digits)
  cat("\nn = ", x$n, ", sigma = ", format(x$sigma, digits = digits),
      ", log-likelihood = ", format(x$loglik, digits = digits),
      ", AICc = ", format(x$aicc, digits = digits), "\n", sep = "")
  cat("Status: ", status_text(x), "\n", sep = "")
  invisible(x)
}

#' @rdname srfit-methods
#' @param level For `summary()`: the level of the profile-likelihood
#'   intervals.
#' @param intervals For `summary()`: add the profile-likelihood intervals of
#'   [confint.srfit()] (a few dozen fits per parameter).
#' @export
summary.srfit <- function(object, level = 0.95, intervals = TRUE, ...) {
  est <- object$coefficients
  p <- object$k - 1L  # estimated parameters, sigma aside
  df <- object$n - p
  tab <- if (object$method == "exact") {
    cbind(Estimate = est, Start = object$start)
  } else {
    t <- est / object$se
    cbind(Estimate = est, `Std. Error` = object$se, `t value` = t,
          `Pr(>|t|)` = if (df > 0) 2 * stats::pt(-abs(t), df) else NA_real_)
  }
  ci <- NULL
  if (object$method == "optimum" && isTRUE(intervals) &&
      object$status %in% c("converged", "at_bound") && any(!object$fixed))
    ci <- tryCatch(suppressMessages(confint(object, level = level)),
                   error = function(e) conditionMessage(e))
  structure(list(fit = object, coefficients = tab, df = c(p, df),
                 confint = ci, level = level),
            class = "summary.srfit")
}

#' @rdname srfit-methods
#' @export
print.summary.srfit <- function(x, digits = max(3L, getOption("digits") - 3L),
                                ...) {
  f <- x$fit
  cat(f$curve_label, " fit, ", f$curve_formula, ", ", error_text(f$error, f$ar1),
      if (f$method == "exact") " (exact path)", "\n", sep = "")
  if (!is.null(f$call)) cat("Call: ", deparse1(f$call), "\n", sep = "")
  cat("\nParameters:\n")
  if (f$method == "exact") {
    print(x$coefficients, digits = digits)
  } else {
    stats::printCoefmat(x$coefficients, digits = digits)
    held <- !is.null(f$fixed) && any(f$fixed)
    bound <- f$at_bound & !(if (held) f$fixed else FALSE)
    if (any(bound))
      cat("On a bound: ", paste(names(f$at_bound)[bound], collapse = ", "),
          " (the t test does not apply there)\n", sep = "")
    if (held)
      cat("Held at given values: ", paste(names(f$fixed)[f$fixed], "=",
          format(f$coefficients[f$fixed], digits = digits), collapse = ", "),
          "\n", sep = "")
    if (is.character(x$confint)) {
      cat("\nNo profile-likelihood intervals: ", x$confint, "\n", sep = "")
    } else if (!is.null(x$confint)) {
      cat("\nProfile-likelihood ", format(100 * x$level), " % intervals",
          " (NA: not bounded):\n", sep = "")
      ci <- x$confint
      attributes(ci) <- attributes(ci)[c("dim", "dimnames")]
      print(ci, digits = digits)
    }
  }
  scale <- if (f$error == "lognormal") " (log scale)" else ""
  what <- if (isTRUE(f$ar1)) "Innovation standard error (AR(1) errors): " else
    "Residual standard error: "
  cat("\n", what, format(f$sigma, digits = digits), " on ",
      x$df[2L], " degrees of freedom", scale, "; maximum likelihood sigma ",
      format(f$sigma_ml, digits = digits), "\n", sep = "")
  cat("Log-likelihood: ", format(f$loglik, digits = digits), " (df = ", f$k,
      "), AIC: ", format(f$aic, digits = digits), ", AICc: ",
      format(f$aicc, digits = digits), ", BIC: ", format(f$bic, digits = digits),
      "\n", sep = "")
  if (f$method == "exact") {
    cat("Correlations: linearised regression ", format(f$correlations[["rlin"]],
        digits = digits), ", start curve ", format(f$correlations[["rcur"]],
        digits = digits), ", fitted curve ", format(f$correlations[["rfit"]],
        digits = digits), "\n", sep = "")
    cat("Minimiser: stopped by ", f$stop, " after ", f$evaluations,
        " evaluations; sum of squares ", format(f$rss, digits = digits),
        if (is.finite(f$ssq_excess)) paste0(", ", format(f$ssq_excess, digits = 2),
                                            " relative excess over the optimum"),
        "\n", sep = "")
  } else {
    cat("Residuals in ", if (is.null(f$observations$years)) "row" else "year",
        " order: lag-1 autocorrelation ", format(f$resid_lag1, digits = digits),
        ", Durbin-Watson ", format(f$durbin_watson, digits = digits), "\n",
        sep = "")
  }
  cat("Status: ", status_text(f), "\n", sep = "")
  estimated <- if (is.null(f$fixed)) rep(TRUE, length(f$coefficients)) else
    !f$fixed
  if (f$method == "optimum" && sum(estimated) > 1L &&
      all(is.finite(f$correlation[estimated, estimated]))) {
    cat("\nCorrelation of the estimates:\n")
    corr <- format(round(f$correlation[estimated, estimated, drop = FALSE], 3L),
                   nsmall = 3L)
    corr[upper.tri(corr, diag = TRUE)] <- ""
    print(corr[-1L, -ncol(corr), drop = FALSE], quote = FALSE)
  }
  invisible(x)
}
