# SPDX-License-Identifier: MIT
# R's side of the bootstrap benchmark (scripts/bench-bootstrap.sh): the
# residual bootstrap of nlstools' nlsBoot (Baty et al. 2015, Journal of
# Statistical Software 66(5)), written out here because nlstools is not in
# Debian. Its algorithm: the fitted values plus the residuals centred on
# their mean and drawn with replacement make the response of a replicate,
# which is refitted by update(fit, start = as.list(coef(fit)), data = ...)
# inside try(); a replicate whose refit fails is dropped, and the whole
# bootstrap stops if more than half fail. Each kept replicate returns its
# coefficients and summary(fit)$sigma; the summaries are the median and
# 2.5 % and 97.5 % quantiles and the mean and standard deviation of each
# coefficient.
#
#   Rscript boot_nls.R STOCK.csv [REPLICATES] [ROUNDS]
#
# STOCK.csv (year,stock,recruits) from sorvek_bootstrap_bench one. Both
# curves with lognormal error as nls users write it, the response a column
# of its own (nlsBoot writes the replicate's response into the formula's
# left-hand variable): logR ~ log(a * S / (1 + b * S)) and
# logR ~ log(a * S * exp(-b * S)), started from the linearised regression.
# Prints per curve "R,CURVE,REPLICATES,SECONDS,US_PER_REPLICATE,FAILED,ALGORITHM",
# the median round, and the percentile intervals on standard error.
args <- commandArgs(trailingOnly = TRUE)
if (length(args) < 1) stop("usage: Rscript boot_nls.R STOCK.csv [REPLICATES] [ROUNDS]")
replicates <- if (length(args) > 1) as.integer(args[2]) else 999L
rounds <- if (length(args) > 2) as.integer(args[3]) else 3L
tab <- read.csv(args[1])
d <- data.frame(S = tab$stock, logR = log(tab$recruits))

start_values <- function(curve, S, R) {
  if (curve == "ricker") {
    k <- coef(lm(log(R / S) ~ S))
    return(list(a = exp(unname(k[1])), b = max(-unname(k[2]), 0)))
  }
  k <- coef(lm(I(S / R) ~ S))
  if (k[1] <= 0) return(list(a = median(R / S), b = 0))
  list(a = 1 / unname(k[1]), b = max(unname(k[2] / k[1]), 0))
}

formulas <- list(beverton_holt = logR ~ log(a * S / (1 + b * S)),
                 ricker = logR ~ log(a * S * exp(-b * S)))

# nlsBoot's algorithm (see above).
nls_boot <- function(fit, data, niter) {
  fitted1 <- fitted(fit)
  resid1 <- resid(fit)
  response <- all.vars(formula(fit)[[2]])
  data2 <- data
  runs <- lapply(seq_len(niter), function(i) {
    data2[, response] <- fitted1 + sample(scale(resid1, scale = FALSE), replace = TRUE)
    fit2 <- try(update(fit, start = as.list(coef(fit)), data = data2), silent = TRUE)
    if (inherits(fit2, "nls")) list(coef = coef(fit2), rse = summary(fit2)$sigma)
  })
  failed <- sum(vapply(runs, is.null, logical(1)))
  if (failed > niter / 2) stop("the fit converged in fewer than half of the replicates")
  kept <- runs[!vapply(runs, is.null, logical(1))]
  tab <- sapply(kept, function(z) z$coef)
  list(failed = failed,
       ci = t(apply(tab, 1, quantile, c(0.5, 0.025, 0.975))),
       estimates = t(apply(tab, 1, function(z) c(mean(z), sd(z)))))
}

set.seed(2024)
for (curve in names(formulas)) {
  # The default Gauss-Newton where it converges; where it does not (a step
  # to b < 0 puts the Beverton-Holt pole inside the data), "port" with the
  # bounds a, b >= 0, as a user would then write it. update() keeps the
  # algorithm and bounds for the replicates.
  start <- start_values(curve, tab$stock, tab$recruits)
  fit <- tryCatch(nls(formulas[[curve]], data = d, start = start), error = function(e) NULL)
  algorithm <- "gauss-newton"
  if (is.null(fit)) {
    fit <- nls(formulas[[curve]], data = d, start = start, algorithm = "port",
               lower = c(a = 0, b = 0))
    algorithm <- "port"
  }
  times <- numeric(rounds)
  for (k in seq_len(rounds)) {
    t0 <- proc.time()[["elapsed"]]
    boot <- nls_boot(fit, d, replicates)
    times[k] <- proc.time()[["elapsed"]] - t0
  }
  seconds <- median(times)
  cat(sprintf("R,%s,%d,%.6f,%.3f,%d,%s\n", curve, replicates, seconds,
              1e6 * seconds / replicates, boot$failed, algorithm))
  for (p in rownames(boot$ci))
    cat(sprintf("  %s %s: %.6g, percentile [%.6g, %.6g]\n", curve, p, coef(fit)[[p]],
                boot$ci[p, 2], boot$ci[p, 3]), file = stderr())
}
