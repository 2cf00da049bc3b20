# Several independent runs of the two-table swap chain, side by side where the
# platform allows, combined into one estimate with its Monte Carlo error.

# fun(1), ..., fun(n): through future.apply when the user has set a future
# plan other than sequential (parallel_plan(), as for chunked runs), else in
# forked processes on unix (at most getOption("mc.cores", 2) at a time), else
# one after the other. Every element depends only on its index, so the result
# is the same either way.
run_side_by_side <- function(n, fun) {
  if (n > 1L && parallel_plan()) {
    return(future_values(seq_len(n), fun))
  }
  cores <- min(n, option_count("mc.cores", 2L))
  if (n > 1L && cores > 1L && .Platform$OS.type == "unix") {
    out <- parallel::mclapply(seq_len(n), fun, mc.cores = cores)
    failed <- vapply(out, function(o) inherits(o, "try-error") || is.null(o), logical(1))
    if (!any(failed)) return(out)
    # a worker that died is rerun here, where its error can be seen
    out[failed] <- lapply(which(failed), fun)
    return(out)
  }
  lapply(seq_len(n), fun)
}

# The function that runs chain k, for run_side_by_side(): its environment
# holds the chains' inputs alone, so that a worker receives only those.
chain_runner <- function(cells1, cells2, n_rows, n_cols, n_samples, burn_in, thin, row_scores,
                         col_scores, alpha, seeds) {
  list(cells1, cells2, n_rows, n_cols, n_samples, burn_in, thin, row_scores, col_scores, alpha,
       seeds)
  function(k) {
    call_rc_two(cells1, cells2, n_rows, n_cols, n_samples, burn_in, thin, row_scores,
                col_scores, alpha, seeds[k])$result
  }
}

# The chains' results combined: mean mid-p-value, its standard error from the
# spread between chains and a 95% interval from the t distribution with
# chains - 1 degrees of freedom, with a warning when the chains disagree by
# more than max_se (saying whether longer chains can help). A chain that never
# recorded the observed T1 has mid-p-value 0 by construction; when none did,
# the p-value is the bound 3 / (all recorded samples) instead (bound = TRUE).
combine_chains <- function(runs, max_se, n_samples) {
  p <- vapply(runs, `[[`, 0, "mid_p_value")
  chains <- length(p)
  se <- if (chains > 1L) stats::sd(p) / sqrt(chains) else NA_real_
  estimate <- mean(p)
  never <- sum(p == 0)
  bound <- never == chains
  if (bound) {
    estimate <- min(1, 3 / (chains * as.double(n_samples)))
    se <- NA_real_
    warning(sprintf(paste0(
      "no chain recorded the observed T1 after its burn-in: the observed value was never ",
      "revisited, and a chain's mid-p-value is then 0 by construction. The p-value is reported ",
      "as a bound instead, p < %s = 3 / (%s samples of all chains): the values of T1 that no ",
      "sample took, the observed one among them, have together a probability below about this ",
      "(95%%, counting the samples as independent; correlated samples make the bound larger)"),
      format(estimate, digits = 2), format(chains * as.double(n_samples), big.mark = ",",
                                          scientific = FALSE)), call. = FALSE)
  } else if (never > 0L) {
    warning(sprintf(paste0(
      "%d of the %d chains never recorded the observed T1 after its burn-in: their ",
      "mid-p-value 0 is a floor, not an estimate, and pulls the mean down; run longer chains"),
      never, chains), call. = FALSE)
  } else if (chains > 1L && se > max_se) {
    levels <- chain_levels(p)
    if (length(levels) > 1L) {
      warning(sprintf(paste0(
        "the %d chains disagree, and their mid-p-values fall on %d separate levels (about %s): ",
        "longer chains do not help. The likely reason is values of T1 of equal, or nearly ",
        "equal, probability next to the observed one: each chain ranks them in an order fixed ",
        "by chance, and its mid-p-value jumps with that order"),
        chains, length(levels), paste(format(levels, digits = 2), collapse = ", ")),
        call. = FALSE)
    } else {
      longer <- n_samples * max(2, ceiling((se / max_se)^2))
      warning(sprintf(paste0("the %d chains disagree: their mid-p-values range from %s to %s, a ",
                             "Monte Carlo standard error of %s (more than max_se = %s); run ",
                             "longer chains, for example n_samples = %s, until they agree"),
                      chains, format(min(p), digits = 3), format(max(p), digits = 3),
                      format(se, digits = 2), format(max_se), format(longer, scientific = FALSE)),
              call. = FALSE)
    }
  }
  half <- if (chains > 1L) stats::qt(0.975, chains - 1L) * se else NA_real_
  interval <- if (bound) c(0, estimate) else c(max(0, estimate - half), min(1, estimate + half))
  list(p = estimate, se = se, chain_p = p, bound = bound,
       interval = structure(interval, conf.level = 0.95, df = chains - 1L),
       alpha_mass = mean(vapply(runs, `[[`, 0, "alpha_mass")),
       acceptance = mean(vapply(runs, `[[`, 0, "acceptance_rate")))
}

# The levels on which the chains' mid-p-values fall, when they fall on
# separate ones: the sorted values are cut at their j largest gaps, for the
# largest j at which every cut gap is at least 20 times the largest spread
# within a level. At least two gaps must stay within levels to measure that
# spread, so 4 chains can show 2 levels, 5 chains 3; with fewer chains noise
# would split too often. One level (the mean) when there is no such cut.
chain_levels <- function(p) {
  v <- sort(p)
  k <- length(v)
  if (k < 4L) return(mean(v))
  gaps <- diff(v)
  widest <- order(gaps, decreasing = TRUE)
  for (j in seq.int(k - 3L, 1L)) {
    cut <- sort(widest[seq_len(j)])
    level <- findInterval(seq_len(k), cut + 1L)
    spread <- max(tapply(v, level, function(s) diff(range(s))))
    if (min(gaps[cut]) > 0 && min(gaps[cut]) >= 20 * spread) {
      return(as.vector(tapply(v, level, mean)))
    }
  }
  mean(v)
}
