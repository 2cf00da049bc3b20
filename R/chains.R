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
  cores <- min(n, getOption("mc.cores", 2L))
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
# spread between chains, and a warning when that error exceeds max_se.
combine_chains <- function(runs, max_se, n_samples) {
  p <- vapply(runs, `[[`, 0, "mid_p_value")
  chains <- length(p)
  se <- if (chains > 1L) stats::sd(p) / sqrt(chains) else NA_real_
  if (chains > 1L && se > max_se) {
    longer <- n_samples * max(2, ceiling((se / max_se)^2))
    warning(sprintf(paste0("the %d chains disagree: their mid-p-values range from %s to %s, a ",
                           "Monte Carlo standard error of %s (more than max_se = %s); run longer ",
                           "chains, for example n_samples = %s, until they agree"),
                    chains, format(min(p), digits = 3), format(max(p), digits = 3),
                    format(se, digits = 2), format(max_se), format(longer, scientific = FALSE)),
            call. = FALSE)
  }
  list(p = mean(p), se = se, chain_p = p,
       alpha_mass = mean(vapply(runs, `[[`, 0, "alpha_mass")),
       acceptance = mean(vapply(runs, `[[`, 0, "acceptance_rate")))
}
