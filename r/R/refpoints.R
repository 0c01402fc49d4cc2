# SPDX-License-Identifier: MIT

#' Reference points of a fitted curve
#'
#' The biological reference points of a fit, each with its definition.
#'
#' For the optimum engine:
#' * `smsy`, `umsy`: stock and harvest rate at maximum sustainable yield
#'   (where f'(S) = 1; Ricker in closed form with Lambert's W, Scheuerell
#'   2016, PeerJ 4:e1623; a root-finder where there is no closed form); for
#'   the curves through the origin with slope a they need a > 1; the mean
#'   model has none;
#' * `smax`, `rmax`: the stock of the largest recruitment and that
#'   recruitment (Beverton-Holt: no `smax`, `rmax` is the asymptote a/b; the
#'   hockey stick: s_star and a s_star; the mean: `rmax` is its level a;
#'   Cushing with b > 0: neither);
#' * `seq`: the equilibrium stock without fishing, f(S) = S;
#' * `sgen`: the stock that recovers to Smsy in one generation without
#'   fishing, f(Sgen) = Smsy (Holt et al. 2009, CSAS Res. Doc. 2009/058);
#' * with `spr0` (unfished spawners per recruit phi0): the steepness `h`
#'   and unfished recruitment `r0`.
#'
#' The points at maximum sustainable yield, `seq` and `sgen` assume that
#' stock and recruits are counted in the same units. A point is `NA` where
#' it is undefined for the curve or the fit (b = 0, a <= 1, a fit that is
#' not identifiable).
#'
#' With `bias_correct = TRUE` (lognormal error only) the points are
#' computed from the mean rather than the median recruitment, with a
#' exp(sigma^2/2) in place of a (sigma the residual standard error); the
#' result says so in its `bias_corrected` column.
#'
#' Intervals (`interval`, optimum engine): `"profile"` (default) gives the
#' profile-likelihood intervals of `smsy`, `umsy` and `sgen` (see
#' [confint.srfit()]; `NA` at an end the data do not bound, and for the
#' other points); `"boot"` the percentile intervals of every point of the
#' bootstrap attached to the fit (`fit$boot <- srboot(fit)`, at its level);
#' `"none"` none. The intervals are those of the points of the median curve:
#' with `bias_correct = TRUE`, and for a fit whose optimum is not attained,
#' there are none (`NA`).
#'
#' For the exact path: `smsy`, `umsy`, `rmax` (Ricker's peak or
#' Beverton-Holt's asymptote), `s_rmax` (the stock of Ricker's peak) and
#' `s_half_rmax` (Beverton-Holt's stock of half the asymptote), from its
#' single-precision (a, b).
#'
#' For a comparison of [srcompare()]: the model-averaged points (Burnham &
#' Anderson 2002, Model Selection and Multimodel Inference, 4.2), each the
#' sum of w_i x_i over the fits that take weight and define the point, their
#' Akaike weights renormalised to sum to 1 over those fits. The columns
#' after `estimate` give the weight each fit had in each point (0 where it
#' does not define the point or takes no weight), named by the
#' comparison's `model` column. The points are those the fits were made
#' with (`spr0`, no bias correction).
#'
#' @param fit A fit of [srfit()], or a comparison of [srcompare()].
#' @param bias_correct Correct for the lognormal bias (see Details).
#' @param spr0 Unfished spawners per recruit for `h` and `r0`; by default
#'   the fit's own.
#' @param level The level of the intervals.
#' @param interval `"profile"`, `"boot"` or `"none"` (see Details).
#' @param ... Not used.
#' @return A data frame with one row per point: `point`, `estimate`,
#'   `lower`, `upper`, `interval` (the method: `"profile"`,
#'   `"percentile"`, or `NA`), `definition`, `bias_corrected`; for a
#'   comparison `point`, `estimate`, `definition` and the weights.
#' @examples
#' fit <- srfit(recruits ~ stock, srsimulate(years = 30, seed = 4), spr0 = 0.5)
#' refpoints(fit)
#' refpoints(fit, bias_correct = TRUE)
#' refpoints(fit, level = 0.9, interval = "none")
#' @export
refpoints <- function(fit, ...) UseMethod("refpoints")

point_definitions <- c(
  smsy = "stock at maximum sustainable yield",
  umsy = "harvest rate at maximum sustainable yield",
  smax = "stock of the largest recruitment",
  rmax = "largest recruitment (Beverton-Holt: the asymptote; mean: its level)",
  seq = "equilibrium stock without fishing, f(S) = S",
  sgen = "stock that recovers to Smsy in one generation, f(S) = Smsy",
  h = "steepness, given spr0",
  r0 = "unfished recruitment, given spr0",
  s_rmax = "stock of the largest recruitment",
  s_half_rmax = "stock giving half of rmax")

#' @rdname refpoints
#' @export
refpoints.srfit <- function(fit, bias_correct = FALSE, spr0 = fit$spr0,
                            level = 0.95,
                            interval = c("profile", "boot", "none"), ...) {
  interval <- match.arg(interval)
  check_level(level, "refpoints")
  if (!is.logical(bias_correct) || length(bias_correct) != 1L ||
      is.na(bias_correct))
    stop("refpoints: `bias_correct` must be TRUE or FALSE", call. = FALSE)
  if (bias_correct && fit$error != "lognormal")
    stop("refpoints: the bias correction applies to lognormal error only; ",
         "this fit has ", fit$error, " error", call. = FALSE)
  if (is.null(spr0)) spr0 <- NA_real_
  points <- fit$refpoints
  corrected <- FALSE
  if (fit$method == "exact") {
    if (!is.na(spr0))
      stop("refpoints: steepness and R0 (spr0) come from the optimum engine; ",
           "fit with method = \"optimum\"", call. = FALSE)
  } else {
    if (bias_correct || !identical(as.double(spr0), as.double(fit$spr0))) {
      # The same fit again with the other settings: the library computes the
      # points from its estimates.
      obs <- fit$observations
      u <- match(names(fit$fitted), obs$rows)
      settings <- fit$settings
      settings$spr0 <- sr_settings(fit$error, spr0, "refpoints")$spr0
      settings$bias_correct <- bias_correct
      r <- .fit_optimum(obs$stock[u], obs$recruits[u],
                        if (is.null(obs$years)) integer() else obs$years[u],
                        fit$curve, settings)
      if (isTRUE(r$refused)) stop("refpoints: ", r$message, call. = FALSE)
      points <- r$refpoints
      corrected <- r$bias_corrected
    } else {
      corrected <- fit$bias_corrected
    }
    if (is.na(spr0)) points <- points[setdiff(names(points), c("h", "r0"))]
  }
  lower <- upper <- rep(NA_real_, length(points))
  how <- rep(NA_character_, length(points))
  if (fit$method == "optimum" && interval != "none" && !bias_correct &&
      fit$status %in% c("converged", "at_bound")) {
    ci <- if (interval == "profile") {
      wanted <- intersect(c("smsy", "umsy", "sgen"),
                          names(points)[is.finite(points)])
      if (any(fit$fixed[fit$parameters])) wanted <- character()
      if (length(wanted)) suppressMessages(confint(fit, wanted, level = level))
    } else {
      b <- attached_boot(fit, "refpoints")
      wanted <- intersect(names(points), b$summary$quantity)
      if (length(wanted))
        confint(fit, wanted, level = level, method = "boot")
    }
    if (!is.null(ci)) {
      at <- match(rownames(ci), names(points))
      lower[at] <- ci[, 1L]
      upper[at] <- ci[, 2L]
      how[at] <- attr(ci, "method")
    }
  }
  data.frame(point = names(points), estimate = nan_to_na(unname(points)),
             lower = lower, upper = upper, interval = how,
             definition = unname(point_definitions[names(points)]),
             bias_corrected = corrected, stringsAsFactors = FALSE)
}

# NA for the library's NaN ("undefined") in the data frames R users read.
nan_to_na <- function(x) {
  if (is.double(x)) x[is.nan(x)] <- NA
  x
}

#' @rdname refpoints
#' @export
refpoints.srcompare <- function(fit, ...) {
  avg <- attr(fit, "average")
  keep <- names(avg$estimate)
  if (!attr(fit, "spr0")) keep <- setdiff(keep, c("h", "r0"))
  out <- data.frame(point = keep, estimate = nan_to_na(unname(avg$estimate[keep])),
                    definition = unname(point_definitions[keep]),
                    stringsAsFactors = FALSE)
  w <- avg$weights[keep, , drop = FALSE]
  colnames(w) <- fit$model
  rownames(w) <- NULL
  cbind(out, as.data.frame(w, optional = TRUE))
}
