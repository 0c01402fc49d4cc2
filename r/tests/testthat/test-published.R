# SPDX-License-Identifier: MIT
# Every published data set x curve x error structure against an independent
# solver. Where the curve has a formula nls can fit (every curve but the
# hockey stick), R's own nls: started from this package's estimates, with
# the constraints as bounds (the "port" algorithm), it must not lower the
# objective by more than 1e-9 relative, and the covariance of the estimates
# is nls's s^2 (J'J)^-1, here with R's symbolic derivatives of the model.
# Where the package finds no optimum (not_identifiable: Beverton-Holt
# tending to a flat line, Shepherd to a power of S as b grows), nls started
# from a spread of points must not get below the package's objective
# either. The hockey stick, whose objective has a kink at every stock, is
# checked against a search of every interval between sorted stocks.

# The curves' objectives as nls models, one per curve and error, with the
# lower bounds of their parameters and start values spread over the data's
# scale (for the fits that find no optimum).
nls_curves <- list(
  ricker = list(
    lognormal = log(recruits) ~ log(a) + log(stock) - b * stock,
    normal = recruits ~ a * stock * exp(-b * stock),
    lower = c(a = 0, b = 0)),
  beverton_holt = list(
    lognormal = log(recruits) ~ log(a * stock / (1 + b * stock)),
    normal = recruits ~ a * stock / (1 + b * stock),
    lower = c(a = 0, b = 0),
    starts = function(d) lapply(10^(-2:2), function(scale) {
      b <- scale / stats::median(d$stock)
      list(a = stats::median(d$recruits / d$stock * (1 + b * d$stock)), b = b)
    })),
  shepherd = list(
    lognormal = log(recruits) ~ log(a * stock / (1 + (b * stock)^c)),
    normal = recruits ~ a * stock / (1 + (b * stock)^c),
    lower = c(a = 0, b = 0, c = 0),
    starts = function(d) {
      grid <- expand.grid(scale = 10^(-2:2), c = c(0.5, 1, 2, 4))
      lapply(seq_len(nrow(grid)), function(i) {
        b <- grid$scale[i] / stats::median(d$stock)
        cc <- grid$c[i]
        list(a = stats::median(d$recruits / d$stock * (1 + (b * d$stock)^cc)),
             b = b, c = cc)
      })
    }),
  cushing = list(
    lognormal = log(recruits) ~ log(a) + b * log(stock),
    normal = recruits ~ a * stock^b,
    lower = c(a = 0, b = -Inf)),
  saila_lorda = list(
    lognormal = log(recruits) ~ log(a) + c * log(stock) - b * stock,
    normal = recruits ~ a * stock^c * exp(-b * stock),
    lower = c(a = 0, b = 0, c = 0)),
  mean = list(
    lognormal = log(recruits) ~ log(a) + 0 * stock,
    normal = recruits ~ a + 0 * stock,
    lower = c(a = 0)))

# The objective at parameters `p`, computed here from the formula.
objective <- function(form, d, p) {
  pred <- eval(form[[3L]], c(as.list(d), as.list(p)))
  obs <- eval(form[[2L]], as.list(d))
  sum((obs - pred)^2)
}

covariance <- function(form, d, p) {
  g <- eval(stats::deriv(form[[3L]], names(p)), c(as.list(d), as.list(p)))
  J <- attr(g, "gradient")
  if (nrow(J) == 1L) J <- matrix(J, nrow(d), length(p))  # a constant model
  s2 <- objective(form, d, p) / (nrow(d) - length(p))
  # (J'J)^-1 from the QR decomposition of J with unit columns, which keeps
  # the accuracy that forming J'J of nearly confounded columns loses.
  norms <- sqrt(colSums(J^2))
  inv <- chol2inv(qr.R(qr(sweep(J, 2L, norms, "/"))))
  v <- s2 * inv / outer(norms, norms)
  dimnames(v) <- list(names(p), names(p))
  v
}

run_nls <- function(form, d, start, lower) {
  tryCatch(suppressWarnings(stats::nls(
    form, data = d, start = start, algorithm = "port", lower = lower,
    control = stats::nls.control(maxiter = 500, warnOnly = TRUE))),
    error = function(e) NULL)
}

# The hockey stick's least objective by brute force: for each breakpoint
# the best a has a closed form (the mean of ln R - ln min(S, s) under
# lognormal error, least squares on R = a min(S, s) under normal error);
# between two neighbouring sorted stocks the objective is smooth in s, so a
# one-dimensional search of every interval, and its ends, finds the least.
hockey_objective <- function(d, error) {
  S <- as.double(d$stock)
  R <- as.double(d$recruits)
  function(s) {
    m <- pmin(S, s)
    if (error == "lognormal") {
      e <- log(R) - log(m)
      sum((e - mean(e))^2)
    } else {
      sum((R - sum(R * m) / sum(m^2) * m)^2)
    }
  }
}

hockey_least <- function(d, error) {
  f <- hockey_objective(d, error)
  knots <- sort(unique(d$stock))
  best <- min(vapply(knots, f, 0))
  for (i in seq_len(length(knots) - 1L)) {
    o <- stats::optimize(f, knots[i + 0:1], tol = 1e-13 * knots[i + 1L])
    best <- min(best, o$objective)
  }
  best
}

test_that("every published data set is fitted at the optimum that nls finds", {
  sets <- published()
  expect_gte(length(sets), 15L)
  curves <- srcurves()$name
  expect_setequal(c(names(nls_curves), "hockey_stick"), curves)
  checked <- 0L
  for (name in names(sets)) {
    d <- complete_rows(sets[[name]])
    for (cv in intersect(curves, names(nls_curves)))
      for (er in c("lognormal", "normal")) {
      form <- nls_curves[[cv]][[er]]
      lower <- nls_curves[[cv]]$lower
      case <- paste(name, cv, er)
      fit <- suppressWarnings(srfit(recruits ~ stock, d, curve = cv, error = er))
      ours <- objective(form, d, coef(fit))
      if (fit$status %in% c("converged", "at_bound")) {
        expect_equal(fit$rss, ours, tolerance = 1e-12, label = case)
        n <- run_nls(form, d, as.list(coef(fit)), lower)
        expect_false(is.null(n), label = paste(case, "nls runs"))
        if (!is.null(n))
          expect_gte(deviance(n), ours * (1 - 1e-9), label = case)
        # The covariance as nls's summary computes it, s^2 (J'J)^-1, with
        # the Jacobian from R's symbolic derivative of the model (nls's own
        # forward differences are too coarse at b = 0).
        expect_equal(vcov(fit), covariance(form, d, coef(fit)),
                     tolerance = 1e-6, label = paste(case, "covariance"))
      } else {
        # No optimum is attained: the objective falls toward a limit that
        # no admissible parameters reach. nls from anywhere stays above it.
        expect_identical(fit$status, "not_identifiable", label = case)
        expect_true(cv %in% c("beverton_holt", "shepherd"), label = case)
        expect_equal(fit$rss, ours, tolerance = 1e-9, label = case)
        least <- Inf
        for (start in nls_curves[[cv]]$starts(d)) {
          n <- run_nls(form, d, start, lower)
          if (!is.null(n)) least <- min(least, deviance(n))
        }
        expect_gte(least, fit$rss * (1 - 1e-9), label = case)
      }
      checked <- checked + 1L
    }
  }
  expect_identical(checked, 2L * (length(curves) - 1L) * length(sets))
})

test_that("the hockey stick is at the least objective over every breakpoint", {
  sets <- published()
  for (name in names(sets)) {
    d <- complete_rows(sets[[name]])
    for (er in c("lognormal", "normal")) {
      case <- paste(name, "hockey_stick", er)
      fit <- srfit(recruits ~ stock, d, curve = "hockey_stick", error = er)
      expect_true(fit$status %in% c("converged", "at_bound"), label = case)
      s_star <- coef(fit)[["s_star"]]
      expect_true(s_star >= min(d$stock) && s_star <= max(d$stock), label = case)
      # The package's rss is the objective at its estimates ...
      m <- pmin(d$stock, s_star)
      pred <- coef(fit)[["a"]] * m
      ours <- if (er == "lognormal") sum((log(d$recruits) - log(pred))^2) else
        sum((d$recruits - pred)^2)
      expect_equal(fit$rss, ours, tolerance = 1e-12, label = case)
      # ... and no breakpoint does better.
      expect_lte(fit$rss, hockey_least(d, er) * (1 + 1e-9), label = case)
      # The covariance s^2 (J'J)^-1 with the derivatives written out: of the
      # curve (normal) or its log (lognormal) in a and s_star, the latter
      # a (or 1/s_star) above the breakpoint and 0 below.
      a <- coef(fit)[["a"]]
      above <- d$stock > s_star
      J <- if (er == "lognormal") cbind(1 / a, ifelse(above, 1 / s_star, 0)) else
        cbind(m, ifelse(above, a, 0))
      if (s_star %in% d$stock && s_star > min(d$stock) && s_star < max(d$stock)) {
        # On a stock, a kink of the objective: no curvature, so no standard
        # error for s_star; a's is the one given s_star (as a fit with it
        # held), from a's column alone.
        expect_true(is.na(fit$se[["s_star"]]), label = case)
        expect_match(fit$message, "kink", label = case)
        v <- matrix(NaN, 2L, 2L)
        v[1L, 1L] <- fit$rss / (nrow(d) - 1) / sum(J[, 1L]^2)
      } else {
        v <- fit$rss / (nrow(d) - 2) * solve(crossprod(J))
      }
      expect_equal(unname(vcov(fit)), unname(v), tolerance = 1e-9,
                   label = paste(case, "covariance"))
      # A breakpoint held at given stocks: the profile at that stock.
      f <- hockey_objective(d, er)
      for (s in stats::quantile(d$stock, c(0.2, 0.5, 0.8), names = FALSE)) {
        held <- srfit(recruits ~ stock, d, curve = "hockey_stick", error = er,
                      breakpoint = s)
        expect_identical(coef(held)[["s_star"]], s, label = case)
        expect_true(held$fixed[["s_star"]], label = case)
        expect_true(is.na(held$se[["s_star"]]), label = case)
        expect_identical(held$k, 2L, label = case)
        expect_equal(held$rss, f(s), tolerance = 1e-10, label = paste(case, s))
        expect_gte(held$rss, fit$rss * (1 - 1e-12), label = case)
      }
    }
  }
})
