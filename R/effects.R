# What a table test reports beside its p-value: the expected counts under
# independence with the Pearson and standardized residuals (the formulas of
# chisq.test()), and an effect size: for a 2 x 2 table the conditional
# maximum-likelihood odds ratio with its exact interval (the noncentral
# hypergeometric of the first cell, as fisher.test() gives them), for a
# 2 x 2 x K table the Mantel-Haenszel common odds ratio with the
# Robins-Breslow-Greenland interval (as mantelhaen.test() gives them), and
# for a larger table Cramer's V. The intervals are two-sided at conf.level
# (0.95 unless the call asks otherwise), and left out with conf.int = FALSE.

# Expected counts, Pearson residuals (x - E) / sqrt(E) and standardized
# residuals (x - E) / sqrt(V) of a two-way table, V the variance of a cell
# under independence given both margins.
table_residuals <- function(tab) {
  x <- tab + 0
  n <- sum(x)
  sr <- rowSums(x)
  sc <- colSums(x)
  E <- outer(sr, sc) / n
  V <- outer(sr, sc, function(r, c) c * r * (n - r) * (n - c) / n^3)
  dimnames(E) <- dimnames(tab)
  list(expected = E, residuals = (x - E) / sqrt(E), stdres = (x - E) / sqrt(V))
}

# The same for each stratum of a three-way table, as arrays of its shape.
strata_residuals <- function(arr) {
  parts <- lapply(seq_len(dim(arr)[3L]), function(s) table_residuals(arr[, , s, drop = TRUE]))
  pick <- function(what) {
    out <- array(unlist(lapply(parts, `[[`, what)), dim(arr), dimnames(arr))
    out
  }
  list(expected = pick("expected"), residuals = pick("residuals"), stdres = pick("stdres"))
}

# The arguments conf.int and conf.level of vn_table_test(), as fisher.test()
# takes them.
check_interval_args <- function(conf.int, conf.level) {
  if (!is.logical(conf.int) || length(conf.int) != 1L || is.na(conf.int)) {
    fail("'conf.int' must be TRUE or FALSE")
  }
  if (!is.numeric(conf.level) || length(conf.level) != 1L || is.na(conf.level) ||
      conf.level <= 0 || conf.level >= 1) {
    fail("'conf.level' must be a single number between 0 and 1")
  }
}

# The components of a one-table result: residuals, and the effect size as
# `estimate` (with `conf.int` for the odds ratio, unless conf.int is FALSE).
table_effects <- function(tab, conf.int = TRUE, conf.level = 0.95) {
  out <- table_residuals(tab)
  if (all(dim(tab) == 2L)) return(c(out, odds_ratio_exact(tab, conf.int, conf.level)))
  rows <- sum(rowSums(tab) > 0)
  cols <- sum(colSums(tab) > 0)
  n <- sum(as.double(tab))
  x2 <- sum((tab - out$expected)^2 / out$expected, na.rm = TRUE)
  v <- if (min(rows, cols) < 2L || n == 0) NaN else sqrt(x2 / (n * (min(rows, cols) - 1)))
  c(out, list(estimate = c("Cramer's V" = v)))
}

# The components of a stratified result: residuals per stratum, and for
# 2 x 2 x K tables the common odds ratio.
strata_effects <- function(arr) {
  out <- strata_residuals(arr)
  if (all(dim(arr)[1:2] == 2L)) out <- c(out, odds_ratio_mh(arr))
  out
}

# A stratified result with the interval of its common odds ratio at
# conf.level, or without it (conf.int FALSE).
with_common_odds_interval <- function(result, conf.int, conf.level) {
  if (is.null(result$conf.int)) return(result)
  result$conf.int <- if (conf.int) odds_ratio_mh(result$observed, conf.level)$conf.int
  result
}

# The conditional maximum-likelihood estimate of the odds ratio of a 2 x 2
# table and its exact two-sided interval: the first cell given the margins
# follows the noncentral hypergeometric law with the odds ratio as its
# parameter; the estimate sets its mean to the observed cell, and each end of
# the interval leaves (1 - conf.level) / 2 in one tail. (Above 2^20 possible
# first cells only those near the observed one are summed: fisher.test()
# would tabulate them all.)
odds_ratio_exact <- function(tab, conf.int = TRUE, conf.level = 0.95) {
  x <- tab[1L, 1L]
  m <- sum(tab[, 1L])
  n <- sum(tab[, 2L])
  k <- sum(tab[1L, ])
  lo <- max(0, k - n)
  hi <- min(k, m)
  support <- lo:hi
  if (hi - lo >= 2^20) {
    # The cells' law at the estimate and at the interval's ends has a
    # standard deviation of about 1 / sqrt(sum(1 / cells)); beyond 40 of them
    # from the observed cell its probabilities vanish in double precision.
    w <- ceiling(40 * sqrt(1 / sum(1 / (tab + 0.5)))) + 40
    support <- max(lo, x - w):min(hi, x + w)
  }
  law <- tilted_law(support, m, n, k)
  mean_at <- function(psi) {
    if (psi == 0) return(lo)
    if (psi == Inf) return(hi)
    w <- law(psi)
    sum(w$s * w$p)
  }
  tail_at <- function(psi, upper) {
    if (psi == 0) return(as.numeric(if (upper) x <= lo else x >= lo))
    if (psi == Inf) return(as.numeric(if (upper) x <= hi else x >= hi))
    if (psi == 1) {
      return(if (upper) stats::phyper(x - 1, m, n, k, lower.tail = FALSE) else
        stats::phyper(x, m, n, k))
    }
    w <- law(psi)
    sum(w$p[if (upper) w$s >= x else w$s <= x])
  }
  # The parameter psi at which f(psi) = target, f increasing in psi (or
  # decreasing, with `increasing` FALSE): searched on (0, 1] or as 1 / t
  # for t in (0, 1].
  solve_for <- function(f, target, increasing) {
    at_one <- f(1)
    below <- if (increasing) at_one > target else at_one < target
    if (at_one == target) return(1)
    if (below) return(stats::uniroot(function(t) f(t) - target, c(0, 1))$root)
    1 / stats::uniroot(function(t) f(1 / t) - target, c(.Machine$double.eps, 1))$root
  }
  estimate <- if (x == lo) 0 else if (x == hi) Inf else solve_for(mean_at, x, TRUE)
  if (!conf.int) return(list(estimate = c("odds ratio" = estimate)))
  alpha <- (1 - conf.level) / 2
  lower <- if (x == lo) 0 else solve_for(function(t) tail_at(t, TRUE), alpha, TRUE)
  upper <- if (x == hi) Inf else solve_for(function(t) tail_at(t, FALSE), alpha, FALSE)
  ci <- c(lower, upper)
  attr(ci, "conf.level") <- conf.level
  list(estimate = c("odds ratio" = estimate), conf.int = ci)
}

# The Mantel-Haenszel common odds ratio of 2 x 2 x K tables with the
# Robins-Breslow-Greenland two-sided interval at conf.level.
odds_ratio_mh <- function(arr, conf.level = 0.95) {
  x <- arr + 0
  n <- apply(x, 3L, sum)
  a <- x[1L, 1L, ]
  b <- x[1L, 2L, ]
  c <- x[2L, 1L, ]
  d <- x[2L, 2L, ]
  s_diag <- sum(a * d / n)
  s_offd <- sum(b * c / n)
  estimate <- s_diag / s_offd
  sd <- sqrt(sum((a + d) * a * d / n^2) / (2 * s_diag^2) +
               sum(((a + d) * b * c + (b + c) * a * d) / n^2) / (2 * s_diag * s_offd) +
               sum((b + c) * b * c / n^2) / (2 * s_offd^2))
  ci <- estimate * exp(c(1, -1) * stats::qnorm((1 - conf.level) / 2) * sd)
  attr(ci, "conf.level") <- conf.level
  list(estimate = c("common odds ratio" = estimate), conf.int = ci)
}
