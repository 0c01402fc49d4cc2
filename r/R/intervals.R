# SPDX-License-Identifier: MIT

# --- Shared pieces -----------------------------------------------------------

# The library's call on a fit's own observations and settings (the bridge
# refits them, which gives the fit's result to the bit, then applies `call`).
with_observations <- function(fit, call, ...) {
  obs <- fit$observations
  call(obs$stock, obs$recruits,
       if (is.null(obs$years)) integer() else obs$years, fit$curve,
       fit$settings, ...)
}

check_level <- function(level, where) {
  if (!is.numeric(level) || length(level) != 1L || is.na(level) ||
      !(level > 0 && level < 1))
    stop(where, ": `level` must be one number between 0 and 1 (e.g. 0.95), not ",
         deparse1(level), call. = FALSE)
}

check_optimum <- function(fit, where, what) {
  if (!inherits(fit, "srfit"))
    stop(where, ": `fit` must be a fit of srfit()", call. = FALSE)
  if (fit$method == "exact")
    stop(where, ": the exact path has no likelihood to give ", what,
         "; fit with method = \"optimum\"", call. = FALSE)
}

# "2.5 %" and "97.5 %", as stats::confint labels its columns.
percent_labels <- function(level) {
  a <- (1 + c(-1, 1) * level) / 2
  paste(format(100 * a, trim = TRUE, scientific = FALSE, digits = 3), "%")
}

# The bootstrap attached to a fit (fit$boot), checked to be of this fit.
attached_boot <- function(fit, where) {
  b <- fit$boot
  if (is.null(b))
    stop(where, ": no bootstrap is attached to this fit; run one first with ",
         "fit$boot <- srboot(fit)", call. = FALSE)
  if (!inherits(b, "srboot"))
    stop(where, ": fit$boot must be a bootstrap of srboot()", call. = FALSE)
  if (!identical(b$curve, fit$curve) ||
      !identical(unname(b$t0), unname(fit$coefficients[names(b$t0)])))
    stop(where, ": fit$boot is the bootstrap of another fit (",
         b$curve, "); run srboot() on this one", call. = FALSE)
  b
}

# --- confint -----------------------------------------------------------------

#' Confidence intervals of a stock-recruitment fit
#'
#' Profile-likelihood intervals (default) or bootstrap intervals of the
#' parameters and of the reference points Smsy, Umsy and Sgen.
#'
#' `method = "profile"`: the values v of a quantity where twice the drop in
#' log-likelihood, with the quantity held at v and every other parameter
#' (rho and sigma included) re-optimised, stays below the chi-squared
#' quantile with one degree of freedom at `level` (Venzon & Moolgavkar 1988,
#' Appl. Statist. 37:87-94). The reference points are profiled over the
#' curves that have the point at v; they are those of the median curve
#' (without bias correction). Where the profile never crosses the quantile
#' within the quantity's admissible range (a bound such as b = 0, or a
#' quantity the data do not bound), that end is `NA` and a message says it
#' is not bounded; the matrix's attribute `bounded` tells which ends are.
#' Only a fit whose optimum is attained (status `"converged"` or
#' `"at_bound"`) has intervals.
#'
#' `method = "boot"`: the percentile (default) or BCa intervals of the
#' bootstrap attached to the fit with `fit$boot <- srboot(fit, ...)`, at
#' the level it was run with.
#'
#' @param object A fit of [srfit()] (optimum engine).
#' @param parm The quantities: names or positions of the estimated
#'   parameters (default: all of them), and for the profile also `"smsy"`,
#'   `"umsy"`, `"sgen"`; for the bootstrap any quantity of its summary.
#' @param level The confidence level.
#' @param method `"profile"` or `"boot"`.
#' @param type For `method = "boot"`: `"percentile"` or `"bca"`.
#' @param ... Not used.
#' @return A matrix (of class `"srconfint"`, which prints the matrix and a
#'   note) with one row per quantity and columns named as
#'   [stats::confint()] names them (`"2.5 %"`, `"97.5 %"`), with attributes
#'   `bounded` (a logical matrix of the same shape), `method` and, for the
#'   profile, `message` (the library's note per quantity, `""` for none).
#' @seealso [srboot()], [refpoints()], [predict.srfit()].
#' @examples
#' fit <- srfit(recruits ~ stock, srsimulate(years = 30, seed = 2))
#' confint(fit)
#' confint(fit, c("b", "smsy"), level = 0.9)
#' fit$boot <- srboot(fit, R = 200, threads = 1)
#' confint(fit, method = "boot")
#' @export
confint.srfit <- function(object, parm, level = 0.95,
                          method = c("profile", "boot"),
                          type = c("percentile", "bca"), ...) {
  method <- match.arg(method)
  type <- match.arg(type)
  check_optimum(object, "confint", "intervals")
  check_level(level, "confint")
  estimated <- names(object$coefficients)[!object$fixed]
  if (missing(parm)) {
    parm <- estimated
  } else if (is.numeric(parm)) {
    bad <- parm[!parm %in% seq_along(object$coefficients)]
    if (length(bad))
      stop("confint: parameter position ", bad[1L], " does not exist; ",
           "the fit has ", length(object$coefficients), call. = FALSE)
    parm <- names(object$coefficients)[parm]
  } else if (!is.character(parm)) {
    stop("confint: `parm` must be names or positions of the quantities",
         call. = FALSE)
  }
  held <- intersect(parm, names(object$coefficients)[object$fixed])
  if (length(held))
    stop("confint: ", held[1L], " is held at a given value (fixed), so it has ",
         "no interval", call. = FALSE)
  if (method == "profile") {
    known <- c(estimated, "smsy", "umsy", "sgen")
    unknown <- setdiff(parm, known)
    if (length(unknown))
      stop("confint: no profile interval for \"", unknown[1L], "\"; the ",
           "quantities are ", paste0("\"", known, "\"", collapse = ", "),
           call. = FALSE)
    r <- with_observations(object, .profile_intervals, level, parm)
    if (isTRUE(r$refused)) stop("confint: ", r$message, call. = FALSE)
    r <- lapply(r[setdiff(names(r), "refused")], `[`, match(parm, r$name))
    lower <- ifelse(r$lower_bounded, r$lower, NA_real_)
    upper <- ifelse(r$upper_bounded, r$upper, NA_real_)
    bounded <- cbind(r$lower_bounded, r$upper_bounded)
    # No interval at all (the quantity undefined at the fit): NA, and not
    # reported as open.
    bounded[is.nan(r$lower), 1L] <- NA
    bounded[is.nan(r$upper), 2L] <- NA
    names_ <- r$name
    notes <- stats::setNames(r$message, names_)
  } else {
    b <- attached_boot(object, "confint")
    if (!isTRUE(all.equal(level, b$level, tolerance = 0)))
      stop("confint: the attached bootstrap was summarised at level ",
           b$level, ", not ", level, "; run fit$boot <- srboot(fit, level = ",
           level, ")", call. = FALSE)
    unknown <- setdiff(parm, b$summary$quantity)
    if (length(unknown))
      stop("confint: the bootstrap has no quantity \"", unknown[1L], "\"; it ",
           "has ", paste0("\"", b$summary$quantity, "\"", collapse = ", "),
           call. = FALSE)
    s <- b$summary[match(parm, b$summary$quantity), ]
    lower <- s[[paste0(type, "_lower")]]
    upper <- s[[paste0(type, "_upper")]]
    bounded <- cbind(!is.na(lower), !is.na(upper))
    names_ <- parm
    notes <- NULL
  }
  out <- cbind(nan_to_na(lower), nan_to_na(upper))
  dimnames(out) <- list(names_, percent_labels(level))
  dimnames(bounded) <- dimnames(out)
  open <- which(!is.na(bounded) & !bounded, arr.ind = TRUE)
  if (method == "profile" && nrow(open)) {
    ends <- paste0(c("lower", "upper")[open[, 2L]], " end of ",
                   rownames(out)[open[, 1L]])
    message("confint: not bounded (NA): ", paste(unique(ends), collapse = ", "),
            "; the profile stays below the chi-squared quantile up to the ",
            "quantity's admissible limit")
  }
  attr(out, "bounded") <- bounded
  attr(out, "method") <- if (method == "profile") "profile" else type
  if (!is.null(notes)) attr(out, "message") <- notes
  class(out) <- "srconfint"
  out
}

#' @rdname confint.srfit
#' @param x A result of `confint()`.
#' @param digits Significant digits to print.
#' @export
print.srconfint <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  m <- x
  attributes(m) <- attributes(x)[c("dim", "dimnames")]
  print(m, digits = digits)
  how <- switch(attr(x, "method"), profile = "profile likelihood",
                percentile = "bootstrap percentiles", bca = "bootstrap BCa")
  bounded <- attr(x, "bounded")
  cat("(", how, if (any(!bounded, na.rm = TRUE)) "; NA: not bounded", ")\n",
      sep = "")
  invisible(x)
}

# --- srboot ------------------------------------------------------------------

#' Bootstrap a stock-recruitment fit
#'
#' The library's parallel bootstrap: `R` replicate data sets made from the
#' fit, each refitted with the fit's own settings (curve, error, AR(1),
#' held parameters), and their summaries.
#'
#' The replicate data sets (`type`):
#' * `"residual"` (default): the fitted curve with residuals drawn with
#'   replacement, on the error's scale (R* = f(S) exp(e*) for lognormal
#'   error), the residuals centred and scaled by sqrt(n/(n - p)); under
#'   AR(1) errors the innovations are drawn and rebuilt through the AR(1)
#'   recursion (Davison & Hinkley 1997, Bootstrap Methods and their
#'   Application, 6.2.3);
#' * `"parametric"`: new errors drawn from N(0, sigma^2) (AR(1) with the
#'   fitted rho under AR(1) errors);
#' * `"case"`: rows drawn with replacement (Efron & Tibshirani 1993, 9.5);
#'   refused under AR(1) errors, whose correlation lives in the year order.
#'
#' For each estimated parameter and each reference point the fit defines:
#' the bootstrap mean and standard error, the percentile interval (the
#' quantiles as R's `boot` package takes them) and the BCa interval (bias
#' from the proportion below the estimate, acceleration from the
#' jackknife; Efron 1987, JASA 82:171-185), over the replicates whose fit
#' attained its optimum (`"converged"` or `"at_bound"`). Replicates whose
#' fit did not are counted in `counts` and kept in `replicates` with their
#' status, never dropped silently.
#'
#' Reproducible: replicate r draws from a random stream of its own, derived
#' from `seed` and r, whatever thread fits it, so a seed gives the same
#' results, to the bit, for any number of `threads` (and the same as the
#' library's C++ interface, the sorvek-fit tool and the Python package).
#'
#' Attach the result to the fit to use it in [confint.srfit()] (`method =
#' "boot"`), [predict.srfit()] and [plot.srfit()] (pointwise bootstrap
#' percentile band): `fit$boot <- srboot(fit)`.
#'
#' @param fit A fit of [srfit()] (optimum engine) whose optimum is attained.
#' @param R The number of replicates, at least 1.
#' @param type `"residual"`, `"parametric"` or `"case"`.
#' @param seed The seed: a whole number between 0 and 2^53.
#' @param level The level of the percentile and BCa intervals.
#' @param threads The number of threads; `NULL` (default): one per CPU.
#'   The results do not depend on it.
#' @return An object of class `"srboot"`: a list with `summary` (a data
#'   frame, one row per quantity: `quantity`, `estimate`, `mean`, `se`,
#'   `percentile_lower`, `percentile_upper`, `bca_lower`, `bca_upper`,
#'   `bias_z0`, `acceleration`, `used`, `undefined`, `jackknife_undefined`,
#'   `extreme`), `replicates` (an R x quantities matrix of the replicates'
#'   values, `NA` where a replicate failed or does not define the
#'   quantity), `status` (each replicate's fit: a factor of `"converged"`,
#'   `"at_bound"`, `"not_identifiable"`, `"failed"`, `"refused"`), `counts`
#'   (how many ended so), `t0` (the fit's estimates), `R`, `type`, `seed`,
#'   `level`, `curve` and `message`. [print()] and [summary()] show them.
#' @seealso [confint.srfit()], [predict.srfit()].
#' @examples
#' fit <- srfit(recruits ~ stock, srsimulate(years = 30, seed = 2))
#' b <- srboot(fit, R = 200, seed = 1, threads = 2)
#' b
#' fit$boot <- b
#' confint(fit, method = "boot", type = "bca")
#' @export
srboot <- function(fit, R = 1000, type = c("residual", "parametric", "case"),
                   seed = 2024, level = 0.95, threads = NULL) {
  cl <- match.call()
  type <- match.arg(type)
  check_optimum(fit, "srboot", "a bootstrap")
  if (!is.numeric(R) || length(R) != 1L || is.na(R) || R != round(R) ||
      R < 1 || R > .Machine$integer.max)
    stop("srboot: `R` (the number of replicates) must be a whole number of ",
         "at least 1, not ", deparse1(R), call. = FALSE)
  if (!is.numeric(seed) || length(seed) != 1L || is.na(seed) ||
      seed != round(seed) || seed < 0 || seed > 2^53)
    stop("srboot: `seed` must be a whole number between 0 and 2^53, not ",
         deparse1(seed), call. = FALSE)
  check_level(level, "srboot")
  if (is.null(threads)) {
    threads <- 0L
  } else if (!is.numeric(threads) || length(threads) != 1L || is.na(threads) ||
             threads != round(threads) || threads < 1 || threads > 1024) {
    stop("srboot: `threads` must be a whole number of at least 1, or NULL ",
         "(one per CPU)", call. = FALSE)
  }
  method <- if (type == "case") "case" else type
  r <- with_observations(fit, .bootstrap, as.integer(R), method,
                         as.double(seed), as.integer(threads), as.double(level))
  if (isTRUE(r$refused)) stop("srboot: ", r$message, call. = FALSE)
  summary <- as.data.frame(r$summary, stringsAsFactors = FALSE)
  for (v in names(summary)) summary[[v]] <- nan_to_na(summary[[v]])
  statuses <- c("converged", "at_bound", "not_identifiable", "failed",
                "refused")
  values <- r$values
  values[is.nan(values)] <- NA
  estimated <- names(fit$coefficients)[!fit$fixed]
  out <- list(summary = summary, replicates = values,
              status = factor(r$status, levels = statuses), counts = r$counts,
              t0 = fit$coefficients[estimated], R = as.integer(R), type = type,
              seed = seed, level = level, curve = fit$curve,
              curve_label = fit$curve_label, message = r$message, call = cl)
  class(out) <- "srboot"
  if (out$counts[["failed"]] + out$counts[["refused"]] +
      out$counts[["not_identifiable"]] > 0L)
    message("srboot: ", r$message)
  out
}

#' @rdname srboot
#' @param x,object A bootstrap of `srboot()`.
#' @param digits Significant digits to print.
#' @param ... Not used.
#' @export
print.srboot <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat("Bootstrap of a ", x$curve_label, " fit: ", x$R, " ", x$type,
      " replicates, seed ", format(x$seed, scientific = FALSE), "\n", sep = "")
  counts <- x$counts[x$counts > 0L]
  cat("Replicate fits: ", paste(counts, names(counts), collapse = ", "), "\n",
      sep = "")
  s <- x$summary
  tab <- cbind(s$estimate, s$mean, s$se, s$percentile_lower,
               s$percentile_upper, s$bca_lower, s$bca_upper)
  labels <- percent_labels(x$level)
  dimnames(tab) <- list(s$quantity, c("Estimate", "Mean", "Std. Error",
                                      paste("perc", labels),
                                      paste("BCa", labels)))
  cat("\n")
  print(tab, digits = digits)
  if (nzchar(x$message)) cat("\n", x$message, "\n", sep = "")
  invisible(x)
}

#' @rdname srboot
#' @export
summary.srboot <- function(object, ...) {
  structure(list(boot = object, table = object$summary), class = "summary.srboot")
}

#' @rdname srboot
#' @export
print.summary.srboot <- function(x, digits = max(3L, getOption("digits") - 3L),
                                 ...) {
  print(x$boot, digits = digits)
  s <- x$table
  cat("\nBCa bias z0 and acceleration; replicates that define each ",
      "quantity:\n", sep = "")
  tab <- data.frame(z0 = s$bias_z0, acceleration = s$acceleration,
                    used = s$used, undefined = s$undefined,
                    jackknife_undefined = s$jackknife_undefined,
                    extreme = s$extreme, row.names = s$quantity)
  print(tab, digits = digits)
  if (any(s$extreme))
    cat("Extreme order statistics used as endpoints: more replicates needed ",
        "for the level.\n", sep = "")
  invisible(x)
}
