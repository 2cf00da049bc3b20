# Conditional comparison of the linear-by-linear association of two tables:
# exactly, from each table's law of the statistic, or by Metropolis chains of
# paired 2 x 2 swaps.

# Scores of the chain must be whole numbers: the chain carries T1 along by
# adding the rounded change of each move.
check_whole_scores <- function(scores, n, name, what) {
  scores <- if (is.null(scores)) as.double(seq_len(n)) else check_scores(scores, n, name, what)
  if (!is_whole(scores)) {
    fail(sprintf(paste0("'%s' must be whole numbers: the chain tracks the statistic by adding ",
                        "the rounded change of each move"), name))
  }
  if (length(unique(scores)) < 2L) {
    fail(sprintf("'%s' must not all be equal: the statistic would then be fixed by the margins",
                 name))
  }
  scores
}

# True when every product of a row-score difference and a column-score
# difference is non-zero and made by one pair of rows with one pair of columns
# only. A move must then pair a swap in table 1 with the reverse swap on the
# same cells of table 2, so every move keeps table 1 + table 2 cell by cell.
sum_table_fixed <- function(row_scores, col_scores) {
  pair_differences <- function(s) {
    d <- outer(s, s, "-")
    abs(d[upper.tri(d)])
  }
  dr <- pair_differences(row_scores)
  dc <- pair_differences(col_scores)
  # A repeated difference on one side repeats every product that it makes.
  if (any(dr == 0) || any(dc == 0) || anyDuplicated(dr) || anyDuplicated(dc)) return(FALSE)
  !anyDuplicated(as.vector(outer(dr, dc)))
}

# True when the distinct scores, sorted, are equally spaced.
equally_spaced <- function(scores) {
  d <- diff(sort(unique(scores)))
  all(d == d[1L])
}

vn_two_table_test <- function(x1, x2, row_scores = NULL, col_scores = NULL,
                              method = c("auto", "exact", "chain"), n_samples = 1e6,
                              burn_in = 1e4, thin = 10, alpha = 0.05, chains = 4, max_se = 0.01,
                              seed = NULL, threads = NULL) {
  check_full_names()
  data.name <- paste(arg_text(substitute(x1)), "and", arg_text(substitute(x2)))
  local_threads(threads)
  method <- match_choice(method, "method")
  x1 <- check_count_matrix(x1, "x1")
  x2 <- check_count_matrix(x2, "x2")
  if (!identical(dim(x1), dim(x2))) fail("'x2' must have the same dimensions as 'x1'")
  default_scores <- is.null(row_scores) && is.null(col_scores)
  row_scores <- check_whole_scores(row_scores, nrow(x1), "row_scores", "row")
  col_scores <- check_whole_scores(col_scores, ncol(x1), "col_scores", "column")
  # T1, T2, their sum and every value of T1 along the chain must fit the
  # chain's 32-bit counters.
  total <- sum(as.double(x1)) + sum(as.double(x2))
  bound <- max(abs(row_scores)) * max(abs(col_scores)) * total
  if (bound > (int_max - 1) / 2) {
    if (default_scores) {
      fail(sprintf(paste0("the counts of 'x1' and 'x2' are too large: they add up to %.0f, and ",
                          "with the default scores 1, ..., %d and 1, ..., %d the linear-by-linear ",
                          "statistics could reach %.0f, but must stay below 2^30 in absolute ",
                          "value"), total, nrow(x1), ncol(x1), bound))
    }
    fail(paste0("'row_scores' and 'col_scores' are too large for these counts: the ",
                "linear-by-linear statistics must stay below 2^30 in absolute value"))
  }
  n_samples <- check_count(n_samples, "n_samples", 1L)
  burn_in <- check_count(burn_in, "burn_in", 0L)
  thin <- check_count(thin, "thin", 1L)
  if (as.double(burn_in) + as.double(n_samples) * thin > int_max) {
    fail(sprintf("'burn_in' + 'n_samples' * 'thin' must be at most %d", int_max))
  }
  if (!is.numeric(alpha) || length(alpha) != 1L || is.na(alpha) || alpha < 0 || alpha > 1) {
    fail("'alpha' must be a single number between 0 and 1")
  }
  chains <- check_count(chains, "chains", 1L, 1000L)
  if (!is.numeric(max_se) || length(max_se) != 1L || is.na(max_se) || !(max_se > 0)) {
    fail("'max_se' must be a single positive number")
  }
  # drawn whatever the method, so that later draws of R's generator do not
  # depend on it
  seed <- resolve_seed(seed)
  # Margins that fix T1 given T1 + T2 leave one value to its law, which needs
  # neither the law of each table nor a chain.
  fixed <- two_table_fixed_reason(x1, x2, row_scores, col_scores)
  if (!is.null(fixed)) warn_nothing_to_compare(fixed)
  if (method != "chain" || !is.null(fixed)) {
    exact <- if (!is.null(fixed)) fixed_two_table(x1, x2, row_scores, col_scores, alpha) else
      exact_two_table(x1, x2, row_scores, col_scores, alpha, method == "auto")
    if (!is.null(exact) && nrow(exact$conditional.law) == 1L) {
      if (is.null(fixed)) {
        warn_nothing_to_compare(paste0("no other pair of tables has these margins and this ",
                                       "T1 + T2"))
      }
      # as in a table test with nothing to test: every value is the observed one
      exact$p.value <- 1
    }
    if (!is.null(exact)) {
      return(structure(c(exact, list(data.name = data.name, alpha = as.double(alpha),
                                      seed = seed, row.scores = row_scores,
                                      col.scores = col_scores, kind = "two_table",
                                      call = result_call())),
                       class = c("vn_htest", "htest")))
    }
    if (method == "exact") {
      stop("internal error: the unbudgeted exact law returned nothing")
    }
  }
  warn_chain_reach(row_scores, col_scores)
  # Chain k runs from the routine seed of chunk k - 1, so that it does not
  # depend on how many chains run.
  seeds <- vapply(seq_len(chains), function(k) routine_seed(seed, k - 1L), integer(1))
  runner <- chain_runner(as.integer(t(x1)), as.integer(t(x2)), nrow(x1), ncol(x1), n_samples,
                         burn_in, thin, row_scores, col_scores, alpha, seeds)
  long <- burn_in + as.double(n_samples) * thin >= child_iterations
  runs <- run_side_by_side(chains, runner, long)
  if (all(vapply(runs, `[[`, 0, "acceptance_rate") == 0)) {
    warning("the chains accepted no move: they never left the observed pair of tables",
            call. = FALSE)
  }
  combined <- combine_chains(runs, max_se, n_samples, function(count) {
    run_side_by_side(chains, rare_mass_runner(runner, count, n_samples), long)
  })
  structure(list(statistic = c(T1 = runs[[1]][["t1"]]),
                 parameter = c("T1 + T2" = runs[[1]][["t1_plus_t2"]]),
                 p.value = combined$p, p.value.bound = combined$bound,
                 p.value.interval = combined$interval,
                 method = "Conditional comparison of linear-by-linear association of two tables (swap chains, mid-p-value)",
                 data.name = data.name, mid.p.value = combined$p, p.value.se = combined$se,
                 exact = FALSE, chain.p.values = combined$chain_p, alpha = as.double(alpha),
                 alpha.mass = combined$alpha_mass, acceptance.rate = combined$acceptance,
                 chains = chains, n_samples = n_samples, burn_in = burn_in, thin = thin,
                 iterations = burn_in + as.double(n_samples) * thin, seed = seed,
                 chain.seeds = seeds, row.scores = row_scores, col.scores = col_scores,
                 kind = "two_table", call = result_call()),
            class = c("vn_htest", "htest"))
}

# Why the margins of the tables fix T1 given T1 + T2, NULL when they do not:
# the margins of one table fix its statistic when fewer than two of its rows
# or columns with distinct scores hold counts, and T1 is then fixed given
# T1 + T2 whichever table it is.
two_table_fixed_reason <- function(x1, x2, row_scores, col_scores) {
  if (sum(x1) == 0 && sum(x2) == 0) return("'x1' and 'x2' have no counts")
  why <- c(table_fixed_reason(x1, row_scores, col_scores, "x1"),
           table_fixed_reason(x2, row_scores, col_scores, "x2"))
  if (length(why) > 0L) paste(why, collapse = " and ")
}

table_fixed_reason <- function(x, row_scores, col_scores, name) {
  rows <- rowSums(x) > 0
  cols <- colSums(x) > 0
  if (!any(rows)) return(sprintf("'%s' has no counts", name))
  if (sum(rows) < 2L || sum(cols) < 2L) {
    return(sprintf("fewer than two rows or two columns of '%s' hold counts", name))
  }
  if (length(unique(row_scores[rows])) < 2L) {
    return(sprintf("the row scores are equal on every row of '%s' that holds counts", name))
  }
  if (length(unique(col_scores[cols])) < 2L) {
    return(sprintf("the column scores are equal on every column of '%s' that holds counts", name))
  }
  NULL
}

warn_nothing_to_compare <- function(why) {
  warning(sprintf(paste0("the test had nothing to compare: %s, so the margins and T1 + T2 fix ",
                         "T1 at its observed value and the p-value is 1"), why), call. = FALSE)
}

# The exact result when the margins fix T1 given T1 + T2: the conditional law
# is the observed value alone, whatever the law of the other table.
fixed_two_table <- function(x1, x2, row_scores, col_scores, alpha) {
  statistic <- function(x) sum(outer(row_scores, col_scores) * x)
  t1 <- statistic(x1)
  t2 <- statistic(x2)
  law <- conditional_law(list(t = t1, log_p = 0), list(t = t2, log_p = 0), t1 + t2)
  list(statistic = c(T1 = t1), parameter = c("T1 + T2" = t1 + t2), p.value = 1,
       p.value.bound = FALSE,
       method = "Conditional comparison of linear-by-linear association of two tables (exact conditional law, mid-p-value)",
       mid.p.value = law$mid.p.value, p.value.se = 0, exact = TRUE,
       alpha.mass = sum(law$probability[law$mid.p.value <= alpha]), conditional.law = law)
}

# The warnings of scores for which the chain's moves may not reach every pair
# of tables, or keep the sum table fixed.
warn_chain_reach <- function(row_scores, col_scores) {
  uneven <- c(row_scores = !equally_spaced(row_scores), col_scores = !equally_spaced(col_scores))
  if (sum_table_fixed(row_scores, col_scores)) {
    warning(paste0("every non-zero product of a row-score difference and a column-score ",
                   "difference comes from one pair of rows and one pair of columns only: every ",
                   "move keeps 'x1' + 'x2' unchanged cell by cell, so the result is conditional ",
                   "on the sum table x1 + x2"), call. = FALSE)
  }
  if (any(uneven)) {
    warning(sprintf(paste0(
      "%s %s not equally spaced: the chain's paired swaps may then connect only some of the pairs ",
      "of tables with these margins and this T1 + T2, and the mid-p-value is then taken over ",
      "the part that holds the observed pair, however small its standard error. Use ",
      "method = \"exact\" where the tables allow, equally spaced scores (such as 1, 2, 3) ",
      "where the categories allow, or check small tables against an exact enumeration"),
      paste(sprintf("'%s'", names(uneven)[uneven]), collapse = " and "),
      if (sum(uneven) > 1L) "are" else "is"), call. = FALSE)
  }
}

# The exact test: the laws of T1 and T2 given each table's margins
# (lbl_law()), the conditional law of T1 given T1 + T2, the observed value's
# mid-p-value in it and the probability of the values whose mid-p-value is at
# most alpha; the components of the result, or NULL when the laws take more
# than about a second together (budgeted, for method = "auto").
exact_two_table <- function(x1, x2, row_scores, col_scores, alpha, budgeted) {
  law1 <- lbl_law(x1, row_scores, col_scores, budgeted, exact_work_second)
  if (is.null(law1)) return(NULL)
  law2 <- lbl_law(x2, row_scores, col_scores, budgeted, exact_work_second - law1$work)
  if (is.null(law2)) return(NULL)
  t1 <- sum(outer(row_scores, col_scores) * x1)
  t2 <- sum(outer(row_scores, col_scores) * x2)
  law <- conditional_law(law1, law2, t1 + t2)
  mid_p <- law$mid.p.value[law$T1 == t1]
  list(statistic = c(T1 = t1), parameter = c("T1 + T2" = t1 + t2), p.value = mid_p,
       p.value.bound = FALSE,
       method = "Conditional comparison of linear-by-linear association of two tables (exact conditional law, mid-p-value)",
       mid.p.value = mid_p, p.value.se = 0, exact = TRUE,
       alpha.mass = sum(law$probability[law$mid.p.value <= alpha]),
       conditional.law = law)
}

# The law of the linear-by-linear statistic T = sum u_i v_j n_ij of a table
# with the margins of x under the multiple hypergeometric law, as
# list(t = the values of T, log_p = their log-probabilities, work), from the
# exact engine; NULL when a budgeted run needs more than `work`. The scores
# are mapped to whole numbers on their coarsest lattice, so that the engine
# adds whole numbers and the laws of two tables meet value for value:
# T = offset + step * T'.
lbl_law <- function(x, row_scores, col_scores, budgeted, work) {
  keep_r <- rowSums(x) > 0
  keep_c <- colSums(x) > 0
  r <- rowSums(x)[keep_r]
  cc <- colSums(x)[keep_c]
  u <- row_scores[keep_r]
  v <- col_scores[keep_c]
  t_obs <- sum(outer(row_scores, col_scores) * x)
  if (length(unique(u)) < 2L || length(unique(v)) < 2L) {
    return(list(t = t_obs, log_p = 0, work = 0))  # the margins fix T
  }
  gcd <- function(a) Reduce(function(p, q) { while (q > 0) { s <- p %% q; p <- q; q <- s }; p },
                            a, 0)
  lattice <- function(s) round((s - min(s)) / gcd(abs(diff(sort(unique(s))))))
  ui <- lattice(u)
  vj <- lattice(v)
  step <- gcd(abs(diff(sort(unique(u))))) * gcd(abs(diff(sort(unique(v)))))
  limits <- exact_limits(budgeted)
  if (budgeted) limits$work <- work
  if (!(limits$work > 0)) return(NULL)
  res <- exact_checked(exact_call("C_vx_table_law", exact_kinds[["linear"]], as.integer(r),
                                  as.integer(cc), as.double(ui), as.double(vj), 0, 0.25,
                                  limits$work, limits$bytes), budgeted)
  if (is.null(res)) return(NULL)
  t_obs_prime <- sum(outer(ui, vj) * x[keep_r, keep_c, drop = FALSE])
  list(t = t_obs + step * (round(res$value) - t_obs_prime), log_p = res$log_p, work = res$work)
}

# Probabilities whose logarithms differ by no more than this count as equal
# in the order of the mid-p-value: rounding in the law stays far below it.
exact_tie_tolerance <- 1e-9

# The conditional law of T1 given T1 + T2 = s, P(T1 = a | s) proportional to
# p1(a) p2(s - a), with every value's mid-p-value: values ordered from the
# least probable, the mid-p-value of a value the probability of the values
# less probable than it plus half that of the values as probable as it, itself
# included. (A chain ranks values of equal probability in an order fixed by
# chance, so its mid-p-value averages to this one.) A data frame with columns
# T1, probability, mid.p.value, in ascending T1.
conditional_law <- function(law1, law2, s) {
  at <- match(s - law1$t, law2$t)
  has <- !is.na(at)
  a <- law1$t[has]
  log_q <- law1$log_p[has] + law2$log_p[at[has]]
  q <- exp(log_q - max(log_q))
  q <- q / sum(q)
  # groups of equal probability: sorted log-probabilities that follow each
  # other within the tolerance
  by_q <- order(log_q)
  group <- cumsum(c(TRUE, diff(log_q[by_q]) > exact_tie_tolerance))
  mass <- as.vector(rowsum(q[by_q], group, reorder = FALSE))
  mid <- numeric(length(q))
  mid[by_q] <- (cumsum(mass) - mass / 2)[group]
  law <- data.frame(T1 = a, probability = q, mid.p.value = mid)
  law <- law[order(law$T1), , drop = FALSE]
  rownames(law) <- NULL
  law
}
