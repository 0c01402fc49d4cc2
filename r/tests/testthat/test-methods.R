# SPDX-License-Identifier: MIT
# The methods of a fit against values computed here independently: the
# likelihood and information criteria from their formulas, the confidence
# band from R's symbolic derivatives, the reference points by root finding,
# the Akaike weights by hand.

skeena <- function() complete_rows(published()$skeena)

test_that("logLik, AIC, BIC and AICc follow their formulas for every curve", {
  d <- skeena()
  n <- nrow(d)
  table <- srcurves()
  cases <- expand.grid(curve = table$name, error = c("lognormal", "normal"),
                       stringsAsFactors = FALSE)
  for (i in seq_len(nrow(cases))) {
    fit <- srfit(recruits ~ stock, d, curve = cases$curve[i],
                 error = cases$error[i], year = year)
    case <- paste(cases$curve[i], cases$error[i])
    p <- table$n_parameters[table$name == cases$curve[i]]
    k <- p + 1L
    e <- residuals(fit)
    s2 <- sum(e^2) / n
    ll <- -n / 2 * (log(2 * pi * s2) + 1)
    if (cases$error[i] == "lognormal") ll <- ll - sum(log(d$recruits))
    expect_equal(as.numeric(logLik(fit)), ll, tolerance = 1e-12, label = case)
    expect_identical(attr(logLik(fit), "df"), k, label = case)
    expect_identical(nobs(fit), n)
    expect_equal(AIC(fit), -2 * ll + 2 * k, tolerance = 1e-12, label = case)
    expect_equal(BIC(fit), -2 * ll + k * log(n), tolerance = 1e-12, label = case)
    expect_equal(fit$aicc, -2 * ll + 2 * k + 2 * k * (k + 1) / (n - k - 1),
                 tolerance = 1e-12, label = case)
    expect_equal(fit$sigma, sqrt(sum(e^2) / (n - p)), tolerance = 1e-12)
    # Residuals on the error's scale and on R's.
    f <- fitted(fit)
    expect_equal(unname(residuals(fit, type = "response")), d$recruits - unname(f),
                 tolerance = 1e-12)
    expect_equal(unname(e), if (cases$error[i] == "lognormal")
      log(d$recruits) - log(unname(f)) else d$recruits - unname(f),
      tolerance = 1e-10, label = case)
    expect_identical(names(f), rownames(d))
    # predict() at the fitted stocks is the curve there.
    expect_equal(predict(fit, d$stock), unname(f), tolerance = 1e-13,
                 label = case)
  }
})

test_that("the confidence band is the delta method on ln f with the exact gradient", {
  d <- skeena()
  # Every curve with a derivative R can take (the hockey stick's min() it
  # cannot).
  models <- list(ricker = quote(a * S * exp(-b * S)),
                 beverton_holt = quote(a * S / (1 + b * S)),
                 shepherd = quote(a * S / (1 + (b * S)^c)),
                 cushing = quote(a * S^b),
                 saila_lorda = quote(a * S^c * exp(-b * S)),
                 mean = quote(a + 0 * S))
  S <- c(50, 400, 1000, 2500)
  for (cv in names(models)) for (er in c("lognormal", "normal")) {
    fit <- srfit(recruits ~ stock, d, curve = cv, error = er)
    p <- predict(fit, data.frame(stock = S), interval = "confidence",
                 level = 0.9)
    g <- eval(stats::deriv(models[[cv]], names(coef(fit))),
              c(list(S = S), as.list(coef(fit))))
    G <- attr(g, "gradient")
    se <- sqrt(rowSums((G %*% vcov(fit)) * G))
    # The library's band: on the log scale, with the normal quantile, for
    # either error.
    q <- stats::qnorm(0.95)
    f <- as.vector(g)
    want <- cbind(f * exp(-q * se / f), f * exp(q * se / f))
    case <- paste(cv, er)
    expect_equal(unname(p[, "fit"]), f, tolerance = 1e-13, label = case)
    expect_equal(unname(p[, c("lwr", "upr")]), want, tolerance = 1e-8,
                 label = case)
  }
  fit <- srfit(recruits ~ stock, d)
  expect_identical(predict(fit), unname(fitted(fit)))
  expect_identical(predict(fit, c(100, 200)),
                   predict(fit, data.frame(stock = c(100, 200))))
  expect_error(predict(fit, data.frame(ssb = 1)), "must hold the stock variable")
})

test_that("reference points agree with root finding and closed forms", {
  d <- skeena()
  spr0 <- 0.8
  ricker <- srfit(recruits ~ stock, d, curve = "ricker", spr0 = spr0)
  bh <- srfit(recruits ~ stock, d, curve = "beverton_holt", spr0 = spr0)
  for (bias in c(FALSE, TRUE)) {
    for (fit in list(ricker, bh)) {
      case <- paste(fit$curve, if (bias) "bias corrected")
      a <- coef(fit)[["a"]]
      b <- coef(fit)[["b"]]
      if (bias) a <- a * exp(fit$sigma^2 / 2)
      ricker_curve <- fit$curve == "ricker"
      f <- if (ricker_curve) function(S) a * S * exp(-b * S) else
        function(S) a * S / (1 + b * S)
      slope <- if (ricker_curve) function(S) a * exp(-b * S) * (1 - b * S) else
        function(S) a / (1 + b * S)^2
      top <- if (ricker_curve) 1 / b else 1e3 / b
      root <- function(g, lo, hi) stats::uniroot(g, c(lo, hi), tol = 1e-13 * hi)$root
      smsy <- root(function(S) slope(S) - 1, 0, top)
      # Below the asymptote a/b (Beverton-Holt); Ricker's ln(a)/b < 50/b.
      seq_ <- root(function(S) f(S) - S, smsy, if (ricker_curve) 50 / b else a / b)
      sgen <- root(function(S) f(S) - smsy, 0, smsy)
      rp <- refpoints(fit, bias_correct = bias)
      got <- stats::setNames(rp$estimate, rp$point)
      expect_true(all(rp$bias_corrected == bias), label = case)
      expect_equal(got[["smsy"]], smsy, tolerance = 1e-8, label = case)
      expect_equal(got[["umsy"]], 1 - smsy / f(smsy), tolerance = 1e-8,
                   label = case)
      expect_equal(got[["seq"]], seq_, tolerance = 1e-8, label = case)
      expect_equal(got[["sgen"]], sgen, tolerance = 1e-8, label = case)
      if (ricker_curve) {
        expect_equal(got[["smax"]], 1 / b, tolerance = 1e-12, label = case)
        expect_equal(got[["rmax"]], f(1 / b), tolerance = 1e-12, label = case)
        expect_equal(got[["h"]], 0.2 * (a * spr0)^0.8, tolerance = 1e-12)
        expect_equal(got[["r0"]], log(a * spr0) / (b * spr0), tolerance = 1e-12)
      } else {
        expect_true(is.na(got[["smax"]]), label = case)
        expect_equal(got[["rmax"]], a / b, tolerance = 1e-12, label = case)
        expect_equal(got[["h"]], a * spr0 / (4 + a * spr0), tolerance = 1e-12)
        expect_equal(got[["r0"]], (a * spr0 - 1) / (b * spr0), tolerance = 1e-12)
      }
    }
  }
  expect_identical(refpoints(srfit(recruits ~ stock, d))$point,
                   c("smsy", "umsy", "smax", "rmax", "seq", "sgen"))
  expect_error(refpoints(srfit(recruits ~ stock, d, error = "normal"),
                         bias_correct = TRUE), "lognormal error only")
})

test_that("srcompare ranks by AICc with Akaike weights computed by hand", {
  d <- skeena()
  fits <- list(rk = srfit(recruits ~ stock, d),
               bh = srfit(recruits ~ stock, d, curve = "beverton_holt"),
               rk_normal = srfit(recruits ~ stock, d, error = "normal"),
               rk_ar1 = srfit(recruits ~ stock, d, ar1 = TRUE, year = year),
               shepherd = srfit(recruits ~ stock, d, curve = "shepherd"),
               mean = srfit(recruits ~ stock, d, curve = "mean"))
  tab <- srcompare(fits)
  expect_s3_class(tab, "srcompare")
  expect_identical(names(tab), c("model", "curve", "error", "ar1", "k", "loglik",
                                 "aicc", "delta_aicc", "akaike_weight", "status",
                                 "weakly_identified"))
  # AICc from the log-likelihood and k by its formula, the weights by hand.
  n <- nrow(d)
  k <- vapply(fits, function(f) attr(logLik(f), "df"), 0L)
  expect_identical(unname(k), c(3L, 3L, 3L, 4L, 4L, 2L))
  aicc <- vapply(fits, function(f) AIC(f) + 2 * f$k * (f$k + 1) / (n - f$k - 1), 0)
  aicc <- sort(aicc)
  w <- exp(-(aicc - aicc[1]) / 2)
  expect_identical(tab$model, names(aicc))
  expect_identical(tab$curve, unname(vapply(fits[names(aicc)], `[[`, "", "curve")))
  expect_identical(tab$ar1, names(aicc) == "rk_ar1")
  expect_equal(tab$aicc, unname(aicc), tolerance = 1e-12)
  expect_equal(tab$delta_aicc, unname(aicc - aicc[1]), tolerance = 1e-9)
  expect_equal(tab$akaike_weight, unname(w / sum(w)), tolerance = 1e-12)
  expect_output(print(tab), "Models by AICc, best first")

  # Model-averaged reference points: each the weighted mean over the fits
  # that define it, their weights renormalised.
  rp <- refpoints(tab)
  expect_identical(names(rp), c("point", "estimate", "definition", tab$model))
  expect_identical(rp$point, c("smsy", "umsy", "smax", "rmax", "seq", "sgen"))
  wt <- stats::setNames(tab$akaike_weight, tab$model)
  for (p in rp$point) {
    x <- vapply(fits[tab$model], function(f) f$refpoints[[p]], 0)
    ok <- is.finite(x)
    used <- ifelse(ok, wt, 0) / sum(wt[ok])
    expect_equal(unlist(rp[rp$point == p, tab$model]), used, tolerance = 1e-12,
                 label = p)
    expect_equal(rp$estimate[rp$point == p], sum(used[ok] * x[ok]),
                 tolerance = 1e-12, label = p)
  }
  # smax: Beverton-Holt and the mean have none.
  expect_identical(unname(unlist(rp[rp$point == "smax", c("bh", "mean")])), c(0, 0))

  # The same with the fits as arguments, named by their expressions.
  rk <- fits$rk
  bh <- fits$bh
  expect_identical(coef(update(rk, curve = "beverton_holt")), coef(bh))
  expect_identical(srcompare(rk, bh)$model, tab$model[tab$model %in% c("rk", "bh")])
  # A fit that found no optimum is listed last, without weight.
  flat <- data.frame(stock = c(10, 20, 30, 40, 50, 60),
                     recruits = c(5, 5.1, 4.9, 5, 5.2, 4.8))
  none <- suppressWarnings(srfit(recruits ~ stock, flat, curve = "beverton_holt"))
  t2 <- srcompare(none = none, rk = srfit(recruits ~ stock, flat))
  expect_identical(t2$model, c("rk", "none"))
  expect_identical(t2$akaike_weight, c(1, NA))
  expect_error(srcompare(rk, srfit(recruits ~ stock, d[-1, ])),
               "not fitted to the same observations")
  expect_error(srcompare(rk, srfit(recruits ~ stock, d, method = "exact")),
               "is a fit of the exact path")
  # With spr0, h and r0 are averaged too.
  h <- refpoints(srcompare(srfit(recruits ~ stock, d, spr0 = 0.8),
                           srfit(recruits ~ stock, d, curve = "beverton_holt",
                                 spr0 = 0.8)))
  expect_true(all(c("h", "r0") %in% h$point))
})

test_that("print, summary and plot show the fit", {
  d <- skeena()
  fit <- srfit(recruits ~ stock, d, year = year)
  expect_output(print(fit), "Status: converged")
  out <- capture.output(print(summary(fit)))
  expect_true(any(grepl("Estimate Std. Error t value Pr\\(>\\|t\\|\\)", out)))
  expect_true(any(grepl("Residuals in year order: lag-1 autocorrelation", out)))
  tab <- summary(fit)$coefficients
  expect_equal(tab[, "t value"], coef(fit) / fit$se)
  expect_output(print(summary(srfit(recruits ~ stock, d, method = "exact"))),
                "Minimiser: stopped by")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_invisible(plot(fit, replacement = TRUE))
  expect_invisible(plot(srfit(recruits ~ stock, d, method = "exact")))
})

test_that("srfit takes its variables as lm does", {
  d <- skeena()
  ref <- srfit(recruits ~ stock, d, subset = year != 1951, year = year)
  stock <- d$stock
  recruits <- d$recruits
  yr <- d$year
  from_env <- srfit(recruits ~ stock, subset = yr != 1951, year = yr)
  expect_identical(coef(from_env), coef(ref))
  expect_identical(from_env$resid_lag1, ref$resid_lag1)
  by_rows <- srfit(recruits ~ stock, d, subset = which(d$year != 1951),
                   year = "year")
  expect_identical(coef(by_rows), coef(ref))
  # Expressions of columns; a change of units scales a and leaves b.
  thousands <- srfit(I(recruits * 1000) ~ stock, d, subset = year != 1951)
  expect_equal(coef(thousands), coef(ref) * c(1000, 1), tolerance = 1e-9)
  # The year order, not the row order, drives the residual diagnostics.
  shuffled <- d[c(seq(2, nrow(d), 2), seq(1, nrow(d), 2)), ]
  expect_equal(srfit(recruits ~ stock, shuffled, year = year)$resid_lag1,
               srfit(recruits ~ stock, d, year = year)$resid_lag1,
               tolerance = 1e-12)
})
