# The one-way goodness-of-fit test: counts of k categories against given
# probabilities, by the Pearson (or likelihood-ratio) statistic, with the
# exact p-value over every outcome of the multinomial (the exact engine's
# network over the categories) where it takes about a second at most under
# method = "auto", and otherwise a Monte Carlo p-value from multinomial draws
# of the same total, as chisq.test(x, p = , simulate.p.value = TRUE) gives it
# (method = "shuffle" and "tables" ask for the draws: a multinomial draw is
# the one way to draw the null of one-way counts). The draws run in the
# chunks of run_chunks(): chunk k draws with R's generator seeded from
# routine_seed(seed, k) (with_chunk_seed()), so the result depends on the
# data, the seed and B alone.

# TRUE for the input of a goodness-of-fit test: a one-way table, or a vector
# of counts (not a factor) without a `y`.
is_one_way <- function(x, y, strata) {
  is.null(y) && is.null(strata) && !is.factor(x) &&
    ((is.table(x) && length(dim(x)) == 1L) || (is.numeric(x) && is.null(dim(x))))
}

# The statistic of every column of counts M (categories by row) against the
# expected counts E, as the drawn tables' statistics are computed (the
# categories stand for the cells); the same function computes the observed
# one.
gof_statistic <- function(M, E, statistic) {
  tables_statistic(list(code = table_statistics[[statistic]], expected = E), M)
}

# b null statistics from the routine seed `seed`.
gof_null <- function(n, p, E, statistic, b, seed) {
  gof_statistic(with_chunk_seed(seed, function() stats::rmultinom(b, n, p)), E, statistic)
}

gof_test_chunk <- function(n, p, E, statistic, observed) {
  list(n, p, E, statistic, observed)
  function(b, seed, first) {
    null <- gof_null(n, p, E, statistic, b, seed)
    s <- call_pvalue(observed, null)$summary
    list(b = b, counts = summary_counts(s[["p_value"]], s[["mid_p_value"]], b),
         max_null = largest_run(max(null)))
  }
}

# The work of a replicate in rough nanoseconds (a binomial draw and a term of
# the statistic per category), and the most replicates per chunk (2^19
# counts at a time).
gof_work <- function(k) 60 * k + 100
gof_most <- function(k) as.integer(2^max(0, floor(log2(2^19 / k))))

# Checked probabilities of the k categories: by default equal; rescaled to
# sum to 1 only with rescale.p = TRUE, as chisq.test() does.
gof_probabilities <- function(p, k, rescale.p) {
  if (is.null(p)) return(rep(1 / k, k))
  if (!is.numeric(p) || length(p) != k || anyNA(p) || any(!is.finite(p)) || any(p < 0)) {
    fail(sprintf("'p' must be %d non-negative finite probabilities, one per category of 'x'", k))
  }
  if (!is.logical(rescale.p) || length(rescale.p) != 1L || is.na(rescale.p)) {
    fail("'rescale.p' must be TRUE or FALSE")
  }
  if (rescale.p) {
    if (sum(p) <= 0) fail("'p' must have a positive sum")
    return(p / sum(p))
  }
  if (abs(sum(p) - 1) > sqrt(.Machine$double.eps)) {
    fail(sprintf(paste0("the probabilities 'p' must sum to 1 (they sum to %s); ",
                        "rescale.p = TRUE divides them by their sum"), format(sum(p))))
  }
  as.double(p)
}

# The goodness-of-fit test, called by vn_table_test.default with its checked
# statistic and alternative.
gof_test <- function(x, statistic, p, rescale.p, B, seed, xname, method = "auto") {
  if (!statistic %in% c("pearson", "lr")) {
    fail(sprintf(paste0("statistic = \"%s\" needs a two-way table; a goodness-of-fit test of ",
                        "one-way counts takes \"pearson\" or \"lr\""), statistic))
  }
  counts <- as.vector(unclass(x))
  if (!is.numeric(counts)) fail("'x' must contain non-negative whole counts")
  check_no_missing(counts, "x")
  if (!is_whole(counts) || any(counts < 0)) fail("'x' must contain non-negative whole counts")
  counts <- as.double(counts)
  k <- length(counts)
  if (k < 2L) fail("'x' must have at least 2 categories for a goodness-of-fit test")
  n <- sum(as.double(counts))
  if (n < 1) fail("'x' must hold at least one count")
  if (n > int_max) fail(sprintf("the counts of 'x' must add up to at most %d", int_max))
  p <- gof_probabilities(p, k, rescale.p)
  if (any(p == 0 & counts > 0)) {
    fail("'x' has counts in a category whose probability in 'p' is 0")
  }
  B <- check_B(B, auto = TRUE)
  seed <- resolve_seed(seed)
  E <- n * p
  used <- p > 0
  observed <- gof_statistic(matrix(as.double(counts[used]), ncol = 1L), E[used], statistic)
  exact <- if (method %in% c("auto", "exact")) {
    gof_exact(n, p[used], statistic, observed, method == "auto")
  }
  if (!is.null(exact)) {
    acc <- NULL
    summary4 <- c(unname(exact), NA, NA)
  } else {
    acc <- run_chunks(B, seed, gof_test_chunk(n, p[used], E[used], statistic, observed),
                      combine_single, gof_work(k), gof_most(k), summaries = single_interval)
    summary4 <- unname(pooled_summary(acc$counts, acc$b))
  }
  names(E) <- names(x)
  residuals <- (counts - E) / sqrt(E)
  structure_args <- list(
    "gof", stats::setNames(observed, table_statistic_names[[statistic]]), summary4,
    method = if (is.null(acc)) {
      sprintf(paste("Exact goodness-of-fit test of given probabilities (%s; every outcome of",
                    "the multinomial, summed by a network over the categories)"),
              table_statistic_labels[[statistic]])
    } else {
      sprintf(paste("Monte Carlo goodness-of-fit test of given probabilities",
                    "(%s; %s multinomial draws)"), table_statistic_labels[[statistic]],
              format(acc$b, scientific = FALSE))
    },
    data.name = xname, B = if (is.null(acc)) NA_real_ else replicates_used(B, acc$b), seed = seed,
    max.null = if (is.null(acc)) NA_real_ else largest_of(acc$max_null),
    observed = x, statistic.type = statistic, probabilities = p,
    expected = E, residuals = residuals,
    stdres = (counts - E) / sqrt(E * (1 - p)),
    parameter = c(df = sum(used) - 1L))
  result <- do.call(new_vn_htest, structure_args)
  if (!is.null(exact)) result <- as_exact_result(result, list())
  if (method == "auto" && is.null(exact)) result$reason.not.exact <- exact_declined_text
  result
}

# The exact p-value and mid-p-value of a goodness-of-fit statistic over every
# outcome of the multinomial of n units with probabilities p (all positive),
# or NULL when a budgeted run needs more than about a second.
gof_exact <- function(n, p, statistic, observed, budgeted) {
  if (length(p) < 2L) return(c(p_value = 1, mid_p_value = 0.5))
  limits <- exact_limits(budgeted)
  tol <- exact_tie_relative * max(1, abs(observed))
  res <- exact_checked(exact_call("C_vx_multinomial_tail", as.integer(n), as.double(p),
                                  exact_kinds[[statistic]], observed - tol, observed + tol,
                                  limits$work, limits$bytes), budgeted)
  if (is.null(res)) return(NULL)
  exact_pvalues(tail_masses(res))
}

# The null sample of a goodness-of-fit result, drawn again from its seed.
gof_null_of <- function(x) {
  used <- x$probabilities > 0
  n <- sum(as.double(x$observed))
  k <- length(x$probabilities)
  chunk <- function(b, seed, first) {
    list(gof_null(n, x$probabilities[used], x$expected[used], x$statistic.type, b, seed))
  }
  run_kept_sample(x$B, x$seed, chunk, gof_work(k), gof_most(k))
}
