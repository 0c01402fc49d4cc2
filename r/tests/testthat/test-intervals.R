# SPDX-License-Identifier: MIT
# Profile-likelihood intervals, the bootstrap and the band of the curve:
# against the library's own numbers (recorded below from a C++ run, which
# the Python package's tests hold too, so that the three agree), against the
# defining property of a profile interval computed here in closed form,
# against R's boot package, and bad input.
#
# The reference values come from the library's C++ interface on the Skeena
# data (rows with both values; no years):
#   fit_optimum(curve, data, {error}) -> f
#   profile_intervals(f, data, 0.95)
#   bootstrap(f, data, {replicates = 200, method, seed, threads = 2,
#                       keep_replicates = true})
#   curve_band(f, {100, 1000}, 0.9, &boot) and curve_band(f, {100, 1000}, 0.9)
# each printed with printf("%.17g").

skeena_rows <- function() {
  d <- complete_rows(published()$skeena)
  d[, c("stock", "recruits")]
}

reference <- list(
  ricker_lognormal = list(
    curve = "ricker", error = "lognormal", type = "residual", seed = 7,
    profile = rbind(a = c(1.9578292815621483, 4.644959174150582),
                    b = c(NA, 0.0013203897478628107),
                    smsy = c(444.38791961747575, NA),
                    umsy = c(0.30622654484010287, 0.60554142711505154),
                    sgen = c(116.88108427820676, NA)),
    counts = c(193L, 7L, 0L, 0L, 0L),
    boot_a = c(mean = 3.1023897721406883, se = 0.61380004419475953,
               perc = c(2.0393499281120246, 4.3409326728779742),
               bca = c(1.9122458577655119, 4.2084833387051281)),
    boot_smsy = c(mean = 1005.0733293105768, se = 901.88805106881046,
                  perc = c(436.2738590220157, 3667.989987658922),
                  bca = c(436.3915846367467, 3683.1051324643827)),
    band = c(216.25767118038115, 2133.5881473975878),
    delta = c(207.61449312145791, 2203.6062161262007)),
  bh_normal = list(
    curve = "beverton_holt", error = "normal", type = "parametric", seed = 11,
    profile = rbind(a = c(2.1613204705891853, 11.157246018455616),
                    b = c(7.6227221793810532e-05, 0.0064896856414133758),
                    smsy = c(355.02032468913325, 6408.8549423669147),
                    umsy = c(0.31979406558268753, 0.70062088840432513),
                    sgen = c(41.011353581413083, 3707.5187686682107)),
    counts = c(193L, 7L, 0L, 0L, 0L),
    boot_a = c(mean = 5.2315711100107531, se = 4.7582513642021116,
               perc = c(2.0282686467640763, 14.096769030853961),
               bca = c(2.04358011731349, 14.22416145489219)),
    boot_smsy = c(mean = 1060.3982408299494, se = 1382.5034306491518,
                  perc = c(276.17198410000549, 5141.3628685386539),
                  bca = c(276.96227133113194, 5155.4412863896077)),
    band = c(216.10927667959305, 2113.5209609629928),
    delta = c(221.12869702041866, 2155.094988063337)),
  ricker_case = list(
    curve = "ricker", error = "lognormal", type = "case", seed = 3,
    counts = c(190L, 10L, 0L, 0L, 0L),
    boot_a = c(mean = 3.1920249787928765, se = 0.81168974404821559,
               perc = c(1.9713530437732711, 5.2448087241752637),
               bca = c(1.7452754845907916, 4.5888810623813301)),
    boot_smsy = c(mean = 1255.518875041407, se = 2683.6056800967317,
                  perc = c(434.02820891836319, 6226.2557582234276),
                  bca = c(447.14577342777062, 9452.1500378932069)),
    band = c(202.05526320454314, 2160.8622704635595)))

boot_row <- function(b, q) {
  s <- b$summary[b$summary$quantity == q, ]
  c(mean = s$mean, se = s$se, perc = c(s$percentile_lower, s$percentile_upper),
    bca = c(s$bca_lower, s$bca_upper))
}

test_that("profile intervals are the library's, NA where not bounded", {
  d <- skeena_rows()
  for (case in names(reference)) {
    x <- reference[[case]]
    if (is.null(x$profile)) next
    fit <- srfit(recruits ~ stock, d, curve = x$curve, error = x$error)
    ci <- suppressMessages(confint(fit, rownames(x$profile)))
    expect_equal(unclass(ci)[, ], x$profile, tolerance = 1e-13,
                 ignore_attr = TRUE, label = case)
    expect_identical(colnames(ci), c("2.5 %", "97.5 %"))
    expect_identical(attr(ci, "bounded"), !is.na(unclass(ci)[, ]) &
                       matrix(TRUE, nrow(ci), 2L), ignore_attr = TRUE)
    expect_identical(attr(ci, "method"), "profile")
    # The default: the estimated parameters.
    expect_identical(rownames(suppressMessages(confint(fit))), c("a", "b"))
    expect_identical(rownames(suppressMessages(confint(fit, 2))), "b")
  }
  fit <- srfit(recruits ~ stock, d)
  expect_message(confint(fit), "not bounded \\(NA\\): lower end of b")
  out <- capture.output(print(suppressMessages(confint(fit))))
  expect_true(any(grepl("profile likelihood; NA: not bounded", out)))
  # summary() shows them; refpoints() gives the points'.
  expect_equal(unclass(summary(fit)$confint)[, ],
               reference$ricker_lognormal$profile[c("a", "b"), ],
               tolerance = 1e-13, ignore_attr = TRUE)
  rp <- refpoints(fit)
  want <- reference$ricker_lognormal$profile
  got <- rp[match(c("smsy", "umsy", "sgen"), rp$point), c("lower", "upper")]
  expect_equal(as.matrix(got), want[c("smsy", "umsy", "sgen"), ],
               tolerance = 1e-13, ignore_attr = TRUE)
  expect_identical(rp$interval, c("profile", "profile", NA, NA, NA, "profile"))
  expect_true(all(is.na(refpoints(fit, interval = "none")$lower)))
  expect_true(all(is.na(refpoints(fit, bias_correct = TRUE)$lower)))
})

test_that("profile ends are where the deviance, in closed form, is the quantile", {
  # Ricker, lognormal error: y = ln(R/S) = ln a - b S + e. With b held,
  # ln a = mean(y + b S); with a held, b = max(0, sum(S (ln a - y))/sum(S^2)).
  # Deviance n ln(rss/rss_min) (sigma profiled out); Umsy fixes a through
  # a = exp(u)/(1 - u) (Lambert's W: Umsy = 1 - W(e/a)).
  sets <- published()
  for (name in c("skeena", "karluk", "chinook_klamath")) {
    d <- complete_rows(sets[[name]])
    S <- d$stock
    y <- log(d$recruits / S)
    n <- length(y)
    fit <- srfit(recruits ~ stock, d)
    rss_min <- fit$rss
    rss_b <- function(b) sum((y + b * S - mean(y + b * S))^2)
    rss_a <- function(a) {
      b <- max(0, sum(S * (log(a) - y)) / sum(S^2))
      sum((y - log(a) + b * S)^2)
    }
    deviance <- function(rss) n * log(rss / rss_min)
    ci <- suppressMessages(confint(fit, c("a", "b", "umsy"), level = 0.9))
    q <- stats::qchisq(0.9, 1)
    ends <- list(a = function(v) deviance(rss_a(v)),
                 b = function(v) deviance(rss_b(v)),
                 umsy = function(u) deviance(rss_a(exp(u) / (1 - u))))
    for (p in names(ends)) for (side in 1:2) {
      v <- unclass(ci)[p, side]
      if (is.na(v)) next
      expect_equal(ends[[p]](v), q, tolerance = 1e-6,
                   label = paste(name, p, c("lower", "upper")[side]))
    }
  }
})

test_that("the bootstrap is the library's, the same bits for 1 and 4 threads", {
  d <- skeena_rows()
  for (case in names(reference)) {
    x <- reference[[case]]
    fit <- srfit(recruits ~ stock, d, curve = x$curve, error = x$error)
    b1 <- srboot(fit, R = 200, type = x$type, seed = x$seed, threads = 1)
    b4 <- srboot(fit, R = 200, type = x$type, seed = x$seed, threads = 4)
    expect_identical(b1$replicates, b4$replicates, label = case)
    expect_identical(b1$summary, b4$summary, label = case)
    expect_identical(unname(b1$counts), x$counts, label = case)
    expect_identical(as.vector(table(b1$status)), x$counts, label = case)
    # The same bits as the C++ run (and the Python package's test).
    expect_identical(boot_row(b1, "a"), x$boot_a, label = case)
    expect_identical(boot_row(b1, "smsy"), x$boot_smsy, label = case)
    expect_identical(dim(b1$replicates), c(200L, nrow(b1$summary)))
    expect_identical(colnames(b1$replicates), b1$summary$quantity)
    # The mean and standard error of the replicates that attained their
    # optimum; the percentile interval as R's boot package takes it.
    ok <- b1$status %in% c("converged", "at_bound")
    a <- b1$replicates[ok, "a"]
    expect_equal(mean(a), x$boot_a[["mean"]], tolerance = 1e-13)
    expect_equal(stats::sd(a), x$boot_a[["se"]], tolerance = 1e-12)
    fake <- structure(list(t0 = coef(fit)[["a"]], t = matrix(a), R = length(a),
                           sim = "parametric", call = quote(boot())),
                      class = "boot")
    perc <- boot::boot.ci(fake, type = "perc", conf = 0.95)$percent
    expect_equal(perc[4:5], unname(x$boot_a[c("perc1", "perc2")]),
                 tolerance = 1e-12, label = case)
    # Attached: confint, refpoints and the band use it.
    fit$boot <- b1
    ci <- confint(fit, c("a", "smsy"), method = "boot")
    expect_equal(unclass(ci)[, ], rbind(x$boot_a[c("perc1", "perc2")],
                                        x$boot_smsy[c("perc1", "perc2")]),
                 tolerance = 1e-13, ignore_attr = TRUE, label = case)
    bca <- confint(fit, "a", method = "boot", type = "bca")
    expect_equal(as.vector(unclass(bca)), unname(x$boot_a[c("bca1", "bca2")]),
                 tolerance = 1e-13)
    rp <- refpoints(fit, interval = "boot")
    expect_equal(rp$lower[rp$point == "smsy"], x$boot_smsy[["perc1"]],
                 tolerance = 1e-13)
    expect_true(all(rp$interval[!is.na(rp$estimate)] == "percentile"))
    p <- predict(fit, c(100, 1000), interval = "confidence", level = 0.9)
    expect_identical(attr(p, "method"), "percentile")
    expect_equal(unname(c(p[1, "lwr"], p[2, "upr"])), x$band, tolerance = 1e-13,
                 label = case)
    if (!is.null(x$delta)) {
      p <- predict(fit, c(100, 1000), interval = "confidence", level = 0.9,
                   band = "delta")
      expect_equal(unname(c(p[1, "lwr"], p[2, "upr"])), x$delta, tolerance = 1e-13)
    }
    expect_output(print(b1), paste0("200 ", x$type, " replicates, seed ", x$seed))
    expect_output(print(summary(b1)), "acceleration")
    grDevices::pdf(NULL)
    expect_invisible(plot(fit))
    grDevices::dev.off()
  }
})

test_that("a seed gives other replicates than another, AR(1) resamples innovations", {
  d <- complete_rows(published()$skeena)
  fit <- srfit(recruits ~ stock, d, ar1 = TRUE, year = year)
  b <- srboot(fit, R = 50, seed = 1, threads = 2)
  expect_identical(b$summary$quantity[1:3], c("a", "b", "rho"))
  expect_false(identical(b$replicates, srboot(fit, R = 50, seed = 2)$replicates))
  expect_identical(b$replicates, srboot(fit, R = 50, seed = 1, threads = 3)$replicates)
  expect_identical(rownames(suppressMessages(confint(fit))), c("a", "b", "rho"))
})

test_that("bad input to the intervals is refused, naming the problem", {
  d <- complete_rows(published()$skeena)
  fit <- srfit(recruits ~ stock, d)
  ar1 <- srfit(recruits ~ stock, d, ar1 = TRUE, year = year)
  exact <- srfit(recruits ~ stock, d, method = "exact")
  held <- srfit(recruits ~ stock, d, fixed = c(b = 0.001))
  flat <- suppressWarnings(srfit(recruits ~ stock,
                                 complete_rows(published()$walleye_escanaba),
                                 curve = "beverton_holt"))
  other <- fit
  other$boot <- srboot(srfit(recruits ~ stock, d, error = "normal"), R = 20)
  cases <- list(
    list(quote(confint(fit, level = 1)), "`level` must be one number between 0 and 1"),
    list(quote(confint(fit, level = 0)), "`level` must be one number between 0 and 1"),
    list(quote(srboot(fit, level = 95)), "`level` must be one number between 0 and 1"),
    list(quote(predict(fit, 100, interval = "confidence", level = -1)),
         "`level` must be one number"),
    list(quote(refpoints(fit, level = NA)), "`level` must be one number"),
    list(quote(srboot(fit, R = 0)), "`R` \\(the number of replicates\\) must be a whole number of at least 1"),
    list(quote(srboot(fit, R = 2.5)), "`R` \\(the number of replicates\\)"),
    list(quote(srboot(fit, seed = -1)), "`seed` must be a whole number between 0 and 2\\^53"),
    list(quote(srboot(fit, seed = 1.5)), "`seed` must be a whole number"),
    list(quote(srboot(fit, threads = 0)), "`threads` must be a whole number of at least 1"),
    list(quote(srboot(fit, type = "jackknife")), "'arg' should be one of"),
    list(quote(srboot(ar1, R = 10, type = "case")),
         "srboot: case resampling .* loses the year order that AR\\(1\\) errors live in"),
    list(quote(srboot(exact)), "srboot: the exact path has no likelihood"),
    list(quote(confint(exact)), "confint: the exact path has no likelihood"),
    list(quote(srboot(flat, R = 10)),
         "srboot: a bootstrap needs a fit whose optimum is attained .* not_identifiable"),
    list(quote(confint(flat)),
         "confint: a profile needs a fit whose optimum is attained .* not_identifiable"),
    list(quote(confint(fit, method = "boot")),
         "no bootstrap is attached to this fit; run one first with fit\\$boot <- srboot\\(fit\\)"),
    list(quote(confint(other, method = "boot")), "the bootstrap of another fit"),
    list(quote(predict(other, 100, interval = "confidence")), "the bootstrap of another fit"),
    list(quote(confint(fit, "seq")), "no profile interval for \"seq\""),
    list(quote(confint(fit, 3)), "parameter position 3 does not exist"),
    list(quote(confint(held, "b")), "b is held at a given value"),
    list(quote(srboot(list())), "`fit` must be a fit of srfit\\(\\)"))
  for (x in cases)
    expect_error(eval(x[[1L]]), x[[2L]], label = deparse1(x[[1L]]))
  attached <- fit
  attached$boot <- srboot(fit, R = 20)
  expect_error(confint(attached, method = "boot", level = 0.9),
               "summarised at level 0.95, not 0.9")
  expect_error(confint(attached, "rho", method = "boot"),
               "the bootstrap has no quantity \"rho\"")
  # A fit without an attained optimum: no band, no interval of its points.
  expect_true(all(is.na(predict(flat, 100, interval = "confidence")[, c("lwr", "upr")])))
  expect_true(all(is.na(refpoints(flat)$lower)))
  expect_identical(summary(flat)$confint, NULL)
})
