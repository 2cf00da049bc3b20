# Exact p-values of small tables: every table with the observed margins is
# enumerated with its probability under independence given both margins
# (multiple hypergeometric), and its statistic is computed by the very
# function that computes the drawn tables' statistics (tables_statistic() of
# the table's kernel, R/tables.R), so a table equal to the observed one ties
# with it exactly. The p-value and mid-p-value follow the rule of the
# compiled summary with probabilities in place of counts: the tables whose
# statistic exceeds the observed one by more than 1e-12, plus (all, or half
# of) those within 1e-12 of it.

# The enumeration's budget: the number of tables times the cells of each. At
# this many cells an enumeration and the statistics of its tables take about
# a second of one thread on a current x86-64 machine; a table with more
# tables with its margins is left to Monte Carlo ("auto") or refused
# (method = "exact").
exact_cell_budget <- 2^21

# Every table with row totals r and column totals cc, or NULL when there are
# more than `most`. A table is filled cell by cell, by column; each cell
# takes every count that leaves the rest of its column fillable by the rows
# below it, so every partial table has a completion and the partial tables
# never outnumber the whole ones. Value: `cells`, the counts of each table
# by column (one table per column), and `logp`, the log-probabilities.
enumerate_tables <- function(r, cc, most) {
  n_rows <- length(r)
  n_cols <- length(cc)
  cells <- matrix(0, 0L, 1L)
  row_left <- matrix(as.double(r), n_rows, 1L)
  for (j in seq_len(n_cols)) {
    if (j == n_cols) {
      # the last column takes what is left of every row
      cells <- rbind(cells, row_left, deparse.level = 0L)
      break
    }
    col_left <- rep(as.double(cc[j]), ncol(cells))
    for (i in seq_len(n_rows)) {
      if (i == n_rows) {
        x <- col_left
      } else {
        below <- colSums(row_left[-seq_len(i), , drop = FALSE])
        lo <- pmax(0, col_left - below)
        hi <- pmin(row_left[i, ], col_left)
        width <- hi - lo + 1
        if (sum(width) > most) return(NULL)
        from <- rep.int(seq_along(width), width)
        x <- lo[from] + (sequence(width) - 1)
        cells <- cells[, from, drop = FALSE]
        row_left <- row_left[, from, drop = FALSE]
        col_left <- col_left[from]
      }
      cells <- rbind(cells, x, deparse.level = 0L)
      row_left[i, ] <- row_left[i, ] - x
      col_left <- col_left - x
    }
  }
  n <- sum(as.double(r))
  logp <- sum(lfactorial(r)) + sum(lfactorial(cc)) - lfactorial(n) - colSums(lfactorial(cells))
  list(cells = cells, logp = logp)
}

# The exact null distribution of a kernel's statistic (R/tables.R): its
# distinct values and their probabilities, or NULL when the table has more
# tables with its margins than the budget allows. `statistic` computes the
# statistics of a matrix of tables, as tables_statistic() does.
kernel_exact <- function(k, statistic = function(M) tables_statistic(k, M),
                         budget = exact_cell_budget) {
  if (k$fixed) return(list(values = k$observed, prob = 1, tables = 1))
  cells <- length(k$r) * length(k$c)
  all <- enumerate_tables(k$r, k$c, floor(budget / cells))
  if (is.null(all)) return(NULL)
  list(values = statistic(all$cells), prob = exp(all$logp), tables = as.double(ncol(all$cells)))
}

# Probabilities of equal values added together; equal means bit-identical,
# so that nothing but the tolerance of the p-value makes values tie. (The
# law of one table keeps a value per table, so that its p-value adds the
# probabilities of its tables in their one order, whatever the scale of the
# scores.)
merge_values <- function(values, prob, tables) {
  distinct <- unique(values)
  prob <- as.vector(rowsum(prob, match(values, distinct), reorder = TRUE))
  list(values = distinct, prob = prob, tables = tables)
}

# The exact null distribution of the statistics of independent strata added
# together, in the order of the kernels (as strata_null() adds them), or NULL
# when the strata have too many tables together (the budget is shared) or
# the sum too many distinct values.
strata_exact <- function(kernels) {
  if (length(kernels) == 0L) return(list(values = 0, prob = 1, tables = 1))
  total <- NULL
  budget <- exact_cell_budget
  for (k in kernels) {
    d <- kernel_exact(k, budget = budget)
    if (is.null(d)) return(NULL)
    budget <- budget - d$tables * length(k$r) * length(k$c)
    if (is.null(total)) {
      total <- d
      next
    }
    total <- merge_values(total$values, total$prob, total$tables)
    d <- merge_values(d$values, d$prob, d$tables)
    if (as.double(length(total$values)) * length(d$values) > exact_cell_budget) return(NULL)
    total <- merge_values(as.vector(outer(total$values, d$values, "+")),
                          as.vector(outer(total$prob, d$prob)), total$tables * d$tables)
  }
  total
}

# The exact p-value and mid-p-value of `observed` against a distribution
# (values, prob) after the alternative's transformation, with the tolerance
# of the compiled summary. The probabilities are normalised by their sum.
exact_summary <- function(dist, observed, alternative) {
  transform <- alternative_transform(alternative)
  v <- transform(dist$values)
  obs <- transform(observed)
  greater <- v > obs + 1e-12
  ties <- !greater & abs(v - obs) <= 1e-12
  total <- sum(dist$prob)
  p_greater <- sum(dist$prob[greater]) / total
  p_ties <- sum(dist$prob[ties]) / total
  c(p_value = min(1, p_greater + p_ties), mid_p_value = p_greater + 0.5 * p_ties)
}

# The exact test of the summed statistic of `kernels`: as run_strata_test()
# gives its Monte Carlo test, with the number of tables (or combinations of
# the strata's tables) in place of B; NULL when it does not fit the budget.
# `summary` turns the law, the observed value and the alternative into the
# p-value and mid-p-value (a statistic with a tie rule of its own passes its
# own).
exact_strata_test <- function(kernels, alternative, summary = exact_summary) {
  dist <- strata_exact(kernels)
  if (is.null(dist)) return(NULL)
  observed <- strata_observed(kernels)
  list(statistic = observed, summary = c(unname(summary(dist, observed, alternative)), NA, NA),
       max_null = max(alternative_transform(alternative)(dist$values)), tables = dist$tables,
       distribution = dist)
}

# The error of method = "exact" on a table beyond the budget.
exact_too_large <- function(what) {
  fail(sprintf(paste0("method = \"exact\" enumerates at most %.0f cells of tables (about a ",
                      "second of work), and %s has more tables with its margins; use ",
                      "method = \"auto\" for a Monte Carlo p-value"), exact_cell_budget, what))
}

# The method line of an exact result.
exact_method_text <- function(tables) {
  sprintf("all %s tables with the observed margins enumerated",
          format(tables, big.mark = ",", scientific = FALSE))
}

# An exact result has no Monte Carlo interval and no replicates.
as_exact_result <- function(result, run) {
  result$p.value.ci <- NULL
  result$B <- NA_real_
  result$seed <- NA_integer_
  result$exact <- TRUE
  result$exact.tables <- run$tables
  result$null.distribution <- run$distribution
  result
}
