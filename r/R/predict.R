# SPDX-License-Identifier: MIT

#' Predicted recruitment and its confidence band
#'
#' The fitted curve at new stocks, with the library's pointwise confidence
#' band of the curve (its median under lognormal error).
#'
#' Without a bootstrap attached, the delta method on the log scale,
#' ln f(S) +- z sqrt(g' V g), g the gradient of ln f in the estimated
#' parameters, V their covariance ([vcov()]) and z the normal quantile, for
#' either error (the band stays positive); with a bootstrap attached
#' (`fit$boot <- srboot(fit)`), at each stock the percentile interval of
#' f*(S) over the replicates whose fit attained its optimum. The same band
#' as the library's `curve_band`, the sorvek-fit tool's plot and the Python
#' package's `predict`. A fit whose optimum is not attained has none (`NA`).
#'
#' @param object A fit of [srfit()].
#' @param newdata A data frame with the stock variable of the fit's formula,
#'   or a numeric vector of stocks. Missing: the fitted rows' stocks.
#' @param interval `"none"` or `"confidence"` (optimum engine only).
#' @param level The confidence level; with a bootstrap attached, the level
#'   of the band (any level: the percentiles are taken from the replicates).
#' @param band `"auto"` (default): the bootstrap's percentiles when a
#'   bootstrap is attached, else the delta method; `"delta"` or
#'   `"bootstrap"` to choose.
#' @param ... Not used.
#' @return A numeric vector of predictions, or with
#'   `interval = "confidence"` a matrix with columns `fit`, `lwr`, `upr`
#'   (as [predict.lm()]) and the attribute `method` (`"delta"` or
#'   `"percentile"`).
#' @examples
#' fit <- srfit(recruits ~ stock, srsimulate(years = 30, seed = 2))
#' predict(fit, data.frame(stock = c(200, 1000, 3000)), interval = "confidence")
#' fit$boot <- srboot(fit, R = 200, threads = 1)
#' predict(fit, c(200, 1000, 3000), interval = "confidence")
#' @export
predict.srfit <- function(object, newdata, interval = c("none", "confidence"),
                          level = 0.95, band = c("auto", "delta", "bootstrap"),
                          ...) {
  interval <- match.arg(interval)
  band <- match.arg(band)
  stock <- new_stocks(object, newdata)
  # At the fitted rows, the fitted values themselves.
  fit <- if (missing(newdata) || is.null(newdata)) unname(object$fitted) else
    curve_at(object, object$coefficients, stock)
  if (interval == "none") return(fit)
  if (object$method == "exact")
    stop("predict: the exact path reports no covariance, so no confidence ",
         "interval; fit with method = \"optimum\"", call. = FALSE)
  check_level(level, "predict")
  boot <- switch(band, delta = NULL,
                 auto = if (!is.null(object$boot)) attached_boot(object, "predict"),
                 bootstrap = attached_boot(object, "predict"))
  r <- with_observations(object, .curve_band, stock, level,
                         if (!is.null(boot)) list(status = as.character(boot$status),
                                                  values = boot$replicates))
  if (isTRUE(r$refused)) stop("predict: ", r$message, call. = FALSE)
  structure(cbind(fit = fit, lwr = nan_to_na(r$lower), upr = nan_to_na(r$upper)),
            method = r$method)
}

# The stocks at which to predict.
new_stocks <- function(object, newdata) {
  obs <- object$observations
  if (missing(newdata) || is.null(newdata))
    return(obs$stock[match(names(object$fitted), obs$rows)])
  if (is.numeric(newdata) && is.null(dim(newdata))) return(as.double(newdata))
  rhs <- object$formula[[3L]]
  s <- tryCatch(eval(rhs, as.data.frame(newdata), environment(object$formula)),
                error = function(e)
                  stop("predict: `newdata` must hold the stock variable ",
                       deparse1(rhs), " (", conditionMessage(e), ")",
                       call. = FALSE))
  if (!is.numeric(s))
    stop("predict: the stock ", deparse1(rhs), " must be numeric", call. = FALSE)
  as.double(s)
}

# The curve of the fit with parameters `theta` (its coefficients, or the
# curve's own of them: rho does not enter the curve) at `stock`.
curve_at <- function(object, theta, stock) {
  if (object$method == "exact")
    return(.exact_values(object$curve, theta[[1L]], theta[[2L]], stock))
  .curve_values(object$curve, unname(theta[object$parameters]), stock)
}

#' Plot a stock-recruitment fit
#'
#' The observations, the fitted curve and its pointwise confidence band
#' ([predict.srfit()]: the bootstrap's percentiles when a bootstrap is
#' attached, `fit$boot <- srboot(fit)`, else the delta method), in base
#' graphics.
#'
#' @param x A fit of [srfit()].
#' @param band Draw the confidence band (optimum engine only).
#' @param level Its confidence level.
#' @param replacement Draw the replacement line R = S (meaningful when stock
#'   and recruits are counted in the same units).
#' @param col Colour of the curve and band.
#' @param xlab,ylab,main Axis labels and title; by default the formula's
#'   variables and the curve with its error.
#' @param pch Plotting symbol of the observations.
#' @param ... Further arguments to [plot.default()].
#' @return `x`, invisibly.
#' @examples
#' fit <- srfit(recruits ~ stock, srsimulate(years = 30, seed = 2))
#' plot(fit)
#' @export
plot.srfit <- function(x, band = TRUE, level = 0.95, replacement = FALSE,
                       col = "steelblue4", xlab = x$observations$names[["stock"]],
                       ylab = x$observations$names[["recruits"]],
                       main = paste0(x$curve_label, ", ", x$error, " error"),
                       pch = 19, ...) {
  obs <- x$observations
  used <- match(names(x$fitted), obs$rows)
  s <- obs$stock[used]
  r <- obs$recruits[used]
  grid <- seq(0, 1.05 * max(s, na.rm = TRUE), length.out = 201L)
  curve <- curve_at(x, x$coefficients, grid)
  ci <- NULL
  if (band && x$method == "optimum" && x$status %in% c("converged", "at_bound"))
    ci <- predict(x, grid[-1L], interval = "confidence", level = level)
  ylim <- range(0, r, curve, if (!is.null(ci)) ci[, c("lwr", "upr")],
                finite = TRUE)
  graphics::plot(s, r, xlim = range(0, grid), ylim = ylim, xlab = xlab,
                 ylab = ylab, main = main, pch = pch, type = "n", ...)
  if (!is.null(ci)) {
    ok <- is.finite(ci[, "lwr"]) & is.finite(ci[, "upr"])
    graphics::polygon(c(grid[-1L][ok], rev(grid[-1L][ok])),
                      c(ci[ok, "lwr"], rev(ci[ok, "upr"])),
                      col = grDevices::adjustcolor(col, alpha.f = 0.2),
                      border = NA)
  }
  if (replacement) graphics::abline(0, 1, lty = 2, col = "grey50")
  graphics::lines(grid, curve, col = col, lwd = 2)
  graphics::points(s, r, pch = pch)
  invisible(x)
}
