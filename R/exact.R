# Exact p-values from the exact engine, the package's second compiled library
# (vantrelexact, src/exact/): the law of a statistic that adds up over the
# columns of a table with fixed margins is carried column by column through a
# network whose nodes are the row totals still to be placed, so that its cost
# is that of the distinct nodes and partial values, not of the tables. Every
# exact path goes through it: one table, strata (the strata's laws combined),
# goodness of fit (a network over the categories) and the two-table test's
# laws.
#
# The p-value and mid-p-value follow the rule of the compiled summary with
# probabilities in place of counts: the mass of the values that exceed the
# observed one by more than the tie tolerance, plus (all, or half of) the mass
# of the values within it. The tolerance is fisher.test()'s for the
# probability statistic (a relative 1e-7 in the probability) and 1e-9 of the
# observed value (at least 1e-9) for the others, far above the rounding of
# sums taken in another order.

# A routine of the exact engine's library, looked up by its registered name
# in vantrelexact (the library of this package that holds the engine).
exact_call <- function(name, ...) {
  routine <- getNativeSymbolInfo(name, "vantrelexact")
  .Call(routine, ...)
}

# The engine's statistics.
exact_kinds <- c(pearson = 0L, lr = 1L, probability = 2L, linear = 3L, mean_score = 4L)

# The engine's work (value-column pairs formed) in about a second of one
# thread on a current x86-64 machine: the budget of method = "auto", beyond
# which it turns to Monte Carlo.
exact_work_second <- 3e7

# Engine codes: 0 finished, 1 out of its work budget, 2 out of memory, 3
# interrupted, 4 refused its input.
exact_status_ok <- 0L

exact_tie_relative <- 1e-9

# The tie tolerance of an observed value on the engine's scale.
exact_tolerance <- function(kind, observed) {
  if (kind == exact_kinds[["probability"]]) probability_tolerance else
    exact_tie_relative * max(1, abs(observed))
}

# The engine's limits: the work of about a second for a budgeted run
# (method = "auto"), none otherwise; the memory left to the process.
exact_limits <- function(budgeted, bytes = exact_bytes_left()) {
  list(work = if (budgeted) exact_work_second else Inf, bytes = bytes)
}

exact_bytes_left <- function() as.double(min(memory_limits(bytes = 2^30)))

# An engine run's result, or NULL when it ran out of its work budget. Running
# out of memory is an error for method = "exact" and a NULL (Monte Carlo) for
# "auto"; an interrupt stops the call.
exact_checked <- function(res, budgeted) {
  status <- res$status
  if (status == exact_status_ok) return(res)
  if (status == 3L) fail("the exact computation was interrupted")
  if (status == 2L) {
    if (budgeted) return(NULL)
    fail(sprintf(paste0("method = \"exact\" ran out of memory after holding %s of partial ",
                        "results; use method = \"auto\" for a Monte Carlo p-value"),
                 format_bytes(res$peak_bytes)))
  }
  if (status == 1L) return(NULL)
  stop("internal error: the exact engine refused its input")
}

# The table of a kernel (R/tables.R) as the engine takes it: kind, row and
# column totals and parameters, the scores' centre, and the observed value on
# the engine's scale. The generalized Cochran-Mantel-Haenszel statistics of
# one table are increasing functions of Pearson's statistic and of the
# mean-score statistic with the same scores, whose tails they share.
exact_problem <- function(k) {
  code <- k$code
  plain <- function(kind, rows, cols, row_param = numeric(0), col_param = numeric(0),
                    centre = 0, observed) {
    list(kind = exact_kinds[[kind]], rows = as.integer(rows), cols = as.integer(cols),
         row_param = as.double(row_param), col_param = as.double(col_param),
         centre = as.double(centre), observed = observed)
  }
  cells <- function() matrix(k$observed_cells, ncol = 1L)
  if (code == table_statistics[["pearson"]]) {
    return(plain("pearson", k$r, k$c, observed = k$observed))
  }
  if (code == table_statistics[["lr"]]) return(plain("lr", k$r, k$c, observed = k$observed))
  if (code == table_statistics[["linear"]]) {
    return(plain("linear", k$r, k$c, k$u, k$v, observed = k$observed))
  }
  if (code == table_statistics[["mean_score"]]) {
    return(plain("mean_score", k$c, k$r, k$col, centre = k$mean, observed = k$observed))
  }
  if (code == pooled_statistics[["probability"]]) {
    return(plain("probability", k$r, k$c, observed = k$contribution + k$log_margins))
  }
  if (code == pooled_statistics[["cmh_general"]]) {
    pearson <- list(code = table_statistics[["pearson"]], r = k$r, c = k$c,
                    expected = as.vector(outer(k$r, k$c, function(a, b) (b * a) / k$n)))
    return(plain("pearson", k$r, k$c, observed = tables_contribution(pearson, cells())))
  }
  mean_score <- list(code = table_statistics[["mean_score"]], r = k$r, c = k$c, col = k$score,
                     mean = k$score_mean)
  plain("mean_score", k$c, k$r, k$score, centre = k$score_mean,
        observed = tables_contribution(mean_score, cells()))
}

exact_call_tail <- function(p, lo, hi, limits) {
  exact_call("C_vx_table_tail", p$kind, p$rows, p$cols, p$row_param, p$col_param, p$centre,
             as.double(lo), as.double(hi), exact_merge_tolerance(p, max(abs(c(lo, hi)))),
             limits$work, limits$bytes)
}

# Partial values closer than this are joined at a node: far below the tie
# tolerance, far above the rounding of sums taken in another order.
exact_merge_tolerance <- function(p, scale) {
  0.1 * exact_tolerance(p$kind, scale) / (length(p$rows) + length(p$cols))
}

# The masses of a tail: values above hi (greater) and within [lo, hi] (ties).
tail_masses <- function(res) {
  at_least <- exp(res$log_at_least)
  greater <- exp(res$log_greater)
  c(greater = greater, ties = max(0, at_least - greater))
}

# The p-value and mid-p-value of a statistic's tail masses.
exact_pvalues <- function(m) {
  c(p_value = min(1, m[["greater"]] + m[["ties"]]),
    mid_p_value = min(1, m[["greater"]] + 0.5 * m[["ties"]]))
}

# The tail masses of an observed value for `alternative`, from run(flip, a),
# the engine's tail at a of the statistic (flip: of its negative), or NULL
# when a run is out of its budget. Two-sided: both tails at |observed|.
exact_tails <- function(run, observed, alternative, tol) {
  if (alternative != "two.sided") {
    flip <- alternative == "less"
    res <- run(flip, if (flip) -observed else observed)
    return(if (is.null(res)) NULL else tail_masses(res))
  }
  a <- abs(observed)
  up <- run(FALSE, a)
  if (is.null(up)) return(NULL)
  down <- run(TRUE, a)
  if (is.null(down)) return(NULL)
  m <- tail_masses(up) + tail_masses(down)
  # the two tie bands meet around 0: every value not above them ties
  if (a <= tol) m[["ties"]] <- 1 - m[["greater"]]
  m
}

# The exact p-value and mid-p-value of one kernel's observed statistic, for
# `alternative` (linear-by-linear only; the others count large values), with
# the engine's work; NULL when a budgeted run runs out of its budget.
exact_kernel_test <- function(k, alternative, budgeted) {
  if (kernel_is_fixed(k)) {
    return(list(summary = c(p_value = 1, mid_p_value = 0.5), work = 0))
  }
  p <- exact_problem(k)
  limits <- exact_limits(budgeted)
  obs <- p$observed
  tol <- exact_tolerance(p$kind, obs)
  mirrored <- p
  mirrored$row_param <- -p$row_param
  run <- function(flip, a) {
    res <- exact_checked(exact_call_tail(if (flip) mirrored else p, a - tol, a + tol, limits),
                         budgeted)
    if (!is.null(res)) limits$work <<- limits$work - res$work
    res
  }
  # only the linear-by-linear statistic has directions
  m <- exact_tails(run, obs, if (p$kind == exact_kinds[["linear"]]) alternative else "greater",
                   tol)
  if (is.null(m)) return(NULL)
  list(summary = exact_pvalues(m),
       work = if (is.finite(limits$work)) exact_work_second - limits$work else NA_real_)
}

# The law of one kernel's statistic (for strata and for drawing): values on
# the scale of the kernel's contribution (the probability statistic with its
# constant), ascending, with their log-probabilities; NULL beyond the budget.
exact_kernel_law <- function(k, budgeted, work = exact_work_second, bytes = exact_bytes_left()) {
  if (kernel_is_fixed(k)) return(list(value = observed_contribution(k), log_p = 0, work = 0))
  p <- exact_problem(k)
  limits <- exact_limits(budgeted, bytes)
  if (budgeted) limits$work <- work
  res <- exact_checked(exact_call("C_vx_table_law", p$kind, p$rows, p$cols, p$row_param,
                                  p$col_param, p$centre, exact_merge_tolerance(p, p$observed),
                                  limits$work, limits$bytes), budgeted)
  if (is.null(res)) return(NULL)
  value <- res$value
  if (p$kind == exact_kinds[["probability"]]) value <- value - k$log_margins
  list(value = value, log_p = res$log_p, work = res$work)
}

# The exact test of the summed statistic of independent kernels (strata):
# each stratum's law, then the tail of their sum by a network over the
# strata. The probability statistic adds up over strata like the others; the
# Cochran-Mantel-Haenszel statistics pool the strata first and are not
# exact here. NULL beyond the budget.
exact_strata_test <- function(kernels, alternative, budgeted) {
  if (length(kernels) == 1L) {
    run <- exact_kernel_test(kernels[[1L]], alternative, budgeted)
    if (is.null(run)) return(NULL)
    return(exact_run_result(kernels, run))
  }
  left <- exact_work_second
  bytes <- exact_bytes_left()
  laws <- vector("list", length(kernels))
  for (s in seq_along(kernels)) {
    laws[[s]] <- exact_kernel_law(kernels[[s]], budgeted, left, bytes)
    if (is.null(laws[[s]])) return(NULL)
    left <- left - laws[[s]]$work
    if (budgeted && left <= 0) return(NULL)
  }
  observed <- strata_observed(kernels)
  probability <- identical(kernels[[1L]]$pooling$kind, "probability")
  tol <- if (probability) probability_tolerance else exact_tie_relative * max(1, abs(observed))
  limits <- exact_limits(budgeted, bytes)
  if (budgeted) limits$work <- max(left, 0)
  merge <- 0.1 * tol / (length(kernels) + 1)
  tail <- function(flip, a) {
    values <- lapply(laws, function(l) if (flip) -rev(l$value) else l$value)
    log_p <- lapply(laws, function(l) if (flip) rev(l$log_p) else l$log_p)
    res <- exact_checked(exact_call("C_vx_strata_tail", values, log_p, a - tol, a + tol, merge,
                                    limits$work, limits$bytes), budgeted)
    if (!is.null(res)) limits$work <<- limits$work - res$work
    res
  }
  m <- exact_tails(tail, observed, alternative, tol)
  if (is.null(m)) return(NULL)
  exact_run_result(kernels, list(summary = exact_pvalues(m), laws = laws))
}

# The run of an exact test as run_strata_test() gives a Monte Carlo one.
exact_run_result <- function(kernels, run) {
  list(statistic = strata_observed(kernels), summary = c(unname(run$summary), NA, NA),
       max_null = NA_real_, kernels = kernels, laws = run$laws)
}

# The exact null distribution of an exact result's statistic on the scale of
# its kernels, for plots: list(values, prob), or NULL when the law is too
# large to draw (more work than about a second).
exact_distribution <- function(kernels) {
  bytes <- exact_bytes_left()
  laws <- lapply(kernels, exact_kernel_law, budgeted = TRUE, bytes = bytes)
  if (any(vapply(laws, is.null, TRUE))) return(NULL)
  if (length(laws) > 1L) {
    limits <- exact_limits(TRUE)
    observed <- strata_observed(kernels)
    res <- exact_checked(exact_call("C_vx_strata_law", lapply(laws, `[[`, "value"),
                                    lapply(laws, `[[`, "log_p"),
                                    0.1 * exact_tie_relative * max(1, abs(observed)) /
                                      (length(laws) + 1),
                                    limits$work, limits$bytes), TRUE)
    if (is.null(res)) return(NULL)
    law <- res
  } else {
    law <- laws[[1L]]
  }
  list(values = law$value, prob = exp(law$log_p))
}

# The exact null distribution of an exact table or goodness-of-fit result on
# the scale of its statistic, list(values, prob), or NULL when it has too
# many values to compute in about a second.
exact_result_law <- function(x) {
  if (identical(x$kind, "gof")) {
    used <- x$probabilities > 0
    n <- sum(as.double(x$observed))
    limits <- exact_limits(TRUE)
    res <- exact_checked(exact_call("C_vx_multinomial_law", as.integer(n), x$probabilities[used],
                                    exact_kinds[[x$statistic.type]], 1e-12 * (1 + n), limits$work,
                                    limits$bytes), TRUE)
    if (is.null(res)) return(NULL)
    return(list(values = res$value, prob = exp(res$log_p)))
  }
  d <- exact_distribution(x$exact.kernels)
  if (is.null(d)) return(NULL)
  d$values <- d$values * (if (is.null(x$core.factor)) 1 else x$core.factor)
  d
}

# The error of method = "exact" where it cannot run.
exact_refused <- function(why) {
  fail(sprintf("method = \"exact\" cannot be used here: %s; use method = \"auto\"", why))
}

# The method line of an exact result.
exact_method_text <- "all tables with the observed margins, summed by a network over their columns"

# Why "auto" left a table to Monte Carlo, for summary().
exact_declined_text <- paste0("not exact: the exact network of these margins needs more than ",
                              "about a second; method = \"exact\" runs it whatever its work")

# An exact result has no Monte Carlo interval and no replicates.
as_exact_result <- function(result, run) {
  result$p.value.ci <- NULL
  result$B <- NA_real_
  result$seed <- NA_integer_
  result$exact <- TRUE
  result$exact.kernels <- run$kernels
  result
}
