# Null tables drawn whole with their margins, and the null statistics of one
# or several independent tables (strata) added replicate by replicate.
#
# Two ways give the tables with fixed margins in their null (multiple
# hypergeometric) distribution:
#   "shuffle"  the compiled routines pair the units' rows with a shuffle of
#              their columns: a replicate costs about N + R * C;
#   "tables"   base R's r2dtable() draws each table with Patefield's
#              algorithm, and the statistics of a whole chunk of tables are
#              computed at once with vectorised R: a replicate costs about
#              R * C (times a slowly growing function of N / (R * C)).
# A table is a "kernel": its margins, what its statistic needs, the method
# and its observed statistic, computed exactly as its null statistics are,
# so that a null table equal to the observed one ties with it.

table_methods <- c("auto", "shuffle", "tables")

# "auto" draws whole tables when the table has at least
# tables_units_per_cell(cells) units per cell. Measured on one thread
# (bench/crossover.R) on tables from 2 x 3 to 30 x 30, the shuffle costs as
# much as the drawn tables at about 15 units per cell of a 2 x 3 or 3 x 3
# table, 18 of a 4 x 4, 24 of a 10 x 10 and 30 of a 30 x 30 (a drawn table
# costs about the same per cell, a shuffled one the same per unit, and
# r2dtable()'s cost per cell grows slowly with the cells), and twice as much
# at 40 to 80. The choice depends on the table alone, never on the number of
# threads, so that a seed gives the same result everywhere.
tables_units_per_cell <- function(cells) 10 + 2 * log2(cells)

# TRUE for a table whose rows and columns with counts are two each: its null
# tables are drawn by their first cell (first_cell_statistic()), at a cost
# that does not depend on the table, not by r2dtable().
drawn_by_first_cell <- function(tab) sum(rowSums(tab) > 0) == 2L && sum(colSums(tab) > 0) == 2L

# The method that draws the null tables of the table `tab`. It depends on the
# table alone, never on the number of threads, so results are the same
# everywhere. Only rows and columns with counts count.
# A statistic computed in R alone ("pooled", the code) is drawn by whole
# tables under "auto": both methods then compute it from the tables in R, and
# a drawn table costs less than a shuffled one.
resolve_table_method <- function(method, tab, code = NULL) {
  n <- sum(as.double(tab))
  two_by_two <- drawn_by_first_cell(tab)
  # r2dtable() tabulates N + 1 log-factorials, which R's integers cannot count
  # for the largest total.
  if (n >= int_max && !two_by_two) {
    if (method == "tables") {
      fail(sprintf(paste0("method = \"tables\" cannot draw tables of %.0f units (r2dtable() ",
                          "takes fewer); use method = \"shuffle\""), n))
    }
    return("shuffle")
  }
  if (method != "auto") return(method)
  if (two_by_two || is_pooled_code(code)) return("tables")
  cells <- sum(rowSums(tab) > 0) * sum(colSums(tab) > 0)
  if (n >= tables_units_per_cell(cells) * cells) "tables" else "shuffle"
}

# The work of one replicate in rough nanoseconds of one thread, for
# run_chunks(): a drawn table costs about 200 ns a cell on a current x86-64 and
# about 40 bytes a cell until its statistic is computed. Each r2dtable()
# call also tabulates the log-factorials of the N units, which large chunks
# spread over many tables. A table drawn by its first cell costs about 100 ns.
tables_cell_work <- 200
tables_work <- function(cells, first_cell) if (first_cell) 100 else tables_cell_work * cells
shuffle_work <- function(n, cells) rc_work * (n + cells)

# The kernel of the table `tab` (counts, with scores per row and column as
# the statistic code reads them) for `method`.
table_kernel <- function(tab, code, row_scores, col_scores, method) {
  if (is_pooled_code(code)) return(pooled_kernel(tab, code, row_scores, col_scores, method))
  row_totals <- rowSums(tab)
  col_totals <- colSums(tab)
  rows <- row_totals > 0
  cols <- col_totals > 0
  n <- sum(as.double(tab))
  first_cell <- sum(rows) == 2L && sum(cols) == 2L
  if (method == "shuffle") {
    k <- list(method = "shuffle", rm = as.integer(rowSums(tab)), cm = as.integer(colSums(tab)),
              code = code, row = as.double(row_scores), col = as.double(col_scores),
              n = n, cells = length(tab), first_cell = first_cell,
              work = shuffle_work(n, length(tab)))
    # The compiled statistic of the observed table, as the routine's test
    # computes it.
    k$observed <- call_rc_test(as.integer(t(tab)), nrow(tab), ncol(tab), 0L, code, k$row, k$col,
                               1L)$result[["statistic"]]
    return(k)
  }
  # Rows and columns without counts hold no count in any table: they add
  # nothing to any statistic and are left out of the drawn tables.
  # (the totals of the rows and columns with counts are those of the whole
  # table: the others add zeros)
  sub <- if (all(rows) && all(cols)) tab else tab[rows, cols, drop = FALSE]
  r <- row_totals[rows] + 0
  cc <- col_totals[cols] + 0
  k <- list(method = "tables", r = r, c = cc, code = code,
            fixed = length(r) < 2L || length(cc) < 2L, n = n, cells = length(sub),
            first_cell = first_cell, work = tables_work(length(sub), first_cell))
  if (code == table_statistics[["linear"]]) {
    k$u <- as.double(row_scores[rows])
    k$v <- as.double(col_scores[cols])
    k$weights <- as.vector(outer(k$u, k$v))
  } else if (code == table_statistics[["mean_score"]]) {
    k$col <- as.double(col_scores[cols])
    k$mean <- sum(cc * k$col) / n
  } else {
    # (column total x row total) / N, as the compiled statistics form it,
    # by column
    k$expected <- as.vector((rep(cc, each = length(r)) * rep(r, length(cc))) / n)
  }
  k$observed <- tables_statistic(k, matrix(as.double(sub), ncol = 1L))
  k
}

# The statistic of every table of M (cells of the kernel's table by column,
# one table per column of M; the cells of the rows and columns that hold
# counts, as r2dtable() draws them with the margins k$r and k$c). This is
# the one function that turns tables into their statistic, for every
# statistic: the null tables of both methods and the observed table go
# through it.
tables_statistic <- function(k, M) {
  if (is.null(k$pooling)) return(tables_contribution(k, M))
  pooled_value(k$pooling, tables_contribution(k, M))
}

# What each table of M adds to the statistic of several independent tables
# (strata) run together: the statistic itself for the compiled statistics and
# the probability, which add up over strata; for the generalized
# Cochran-Mantel-Haenszel statistics the deviations from their expectations
# that the strata pool (a matrix, one column per table), turned into the
# statistic by pooled_value().
tables_contribution <- function(k, M) {
  if (is_pooled_code(k$code)) return(pooled_contribution(k, M))
  if (nrow(M) == 0L) return(numeric(ncol(M)))
  code <- k$code
  if (code == table_statistics[["linear"]]) return(colSums(M * k$weights))
  if (code == table_statistics[["mean_score"]]) {
    n_rows <- length(k$r)
    cells <- seq_len(n_rows)
    sums <- 0
    for (j in seq_along(k$col)) {
      sums <- sums + M[cells + (j - 1L) * n_rows, , drop = FALSE] * k$col[j]
    }
    d <- sums / k$r - k$mean
    return(colSums(k$r * d * d))
  }
  E <- k$expected
  if (code == table_statistics[["pearson"]]) {
    d <- M - E
    return(colSums(d * d / E))
  }
  terms <- (2 * M) * log(M / E)
  terms[M == 0L] <- 0
  colSums(terms)
}

# The value of draw() with R's generator seeded from `seed`, with a fixed
# generator kind. The caller's generator (its kind and .Random.seed) is
# restored afterwards, on any exit.
# When the caller's generator already is of that kind (R's default), seeding
# it alone gives the same stream, and the kind need not be restored. The
# first element of .Random.seed, where there is one, codes the kind as
# set.seed() reads it: 3 + 100 * 3 + 10000 * 1 for these.
chunk_rng_kinds <- c("Mersenne-Twister", "Inversion", "Rejection")
chunk_rng_code <- 10403L
with_chunk_seed <- function(seed, draw) {
  env <- globalenv()
  old_seed <- env[[".Random.seed"]]
  same_kinds <- if (is.null(old_seed)) identical(RNGkind(), chunk_rng_kinds) else
    identical(old_seed[1L], chunk_rng_code)
  if (!same_kinds) kinds <- RNGkind()
  on.exit({
    if (!same_kinds) suppressWarnings(RNGkind(kinds[1], kinds[2], kinds[3]))
    if (!is.null(old_seed)) assign(".Random.seed", old_seed, envir = env) else
      rm(".Random.seed", envir = env)
  })
  if (same_kinds) {
    set.seed(seed)
  } else {
    set.seed(seed, kind = chunk_rng_kinds[1], normal.kind = chunk_rng_kinds[2],
             sample.kind = chunk_rng_kinds[3])
  }
  draw()
}

# b null statistics of one kernel from the routine seed `seed`.
kernel_null <- function(k, b, seed) {
  if (k$method == "shuffle") {
    if (is_pooled_code(k$code)) return(tables_contribution(k, shuffled_tables(k, b, seed)))
    return(call_rc_null(k$rm, k$cm, b, k$code, k$row, k$col, seed)$null_stats)
  }
  if (k$fixed) return(repeat_columns(observed_contribution(k), b))
  r <- k$r
  cc <- k$c
  if (k$first_cell) {
    return(first_cell_statistic(k, with_chunk_seed(seed, function() {
      stats::rhyper(b, r[1], r[2], cc[1])
    })))
  }
  tables_contribution(k, with_chunk_seed(seed, function() {
    # dim<- on the fresh vector, where matrix() would copy it
    cells <- unlist(stats::r2dtable(b, r, cc), use.names = FALSE)
    dim(cells) <- c(length(r) * length(cc), b)
    cells
  }))
}

# A 2 x 2 table with fixed margins is given by its first cell, the number of
# the first column's units that fall in the first row: hypergeometric, as
# r2dtable() would draw it, but drawn for all tables of a chunk by one
# rhyper() call, at a cost that does not grow with the number of units. The
# statistics of the tables whose first cells are x are computed once for each
# value from the least to the largest of x (unless there are more of those
# than tables) and looked up: the same values as computed table by table.
first_cell_statistic <- function(k, x) {
  lo <- min(x)
  values <- if (max(x) - lo < length(x)) lo:max(x) else x
  r <- k$r
  cc <- k$c
  s <- tables_contribution(k, rbind(values, cc[1] - values, r[1] - values,
                                   r[2] - cc[1] + values, deparse.level = 0L))
  if (identical(values, x)) s else take_columns(s, x - lo + 1L)
}

# The null statistics of independent tables added replicate by replicate, in
# the order of the tables: stratum s (from 1, its kernel's `stratum`) draws
# from routine_seed(seed, s - 1), a table without strata from the seed itself.
# A pooled statistic is formed from the added contributions (the kernels
# share their `pooling`).
strata_null <- function(kernels, b, seed) {
  total <- NULL
  for (k in kernels) {
    values <- kernel_null(k, b, if (is.null(k$stratum)) seed else
      routine_seed(seed, k$stratum - 1L))
    total <- if (is.null(total)) values else total + values
  }
  if (is.null(total)) return(numeric(b))
  pooling <- kernels[[1L]]$pooling
  if (is.null(pooling)) total else pooled_value(pooling, total)
}

# The observed statistics added in the same order.
strata_observed <- function(kernels) {
  total <- 0
  for (k in kernels) total <- total + observed_contribution(k)
  pooling <- if (length(kernels) > 0L) kernels[[1L]]$pooling
  if (is.null(pooling)) total else pooled_value(pooling, total)
}

# The work of one replicate of all strata, for run_chunks().
strata_work <- function(kernels) sum(vapply(kernels, function(k) k$work, 0))

# The most replicates per chunk: a chunk of drawn tables holds at most 2^19
# cells of its largest table (about 20 MB) at a time.
tables_chunk_cells <- 2^19
strata_most <- function(kernels) {
  cells <- vapply(kernels, function(k) {
    if (k$method == "tables" || is_pooled_code(k$code)) k$cells else 0
  }, 0)
  if (all(cells == 0)) return(max_chunk)
  as.integer(2^max(0, floor(log2(tables_chunk_cells / max(cells)))))
}

# Replicates per chunk.
strata_chunk_size <- function(kernels) chunk_size_for(strata_work(kernels), strata_most(kernels))

# A chunk of the test: the counts of the transformed null values that reach
# the transformed observed value, and the largest of them.
strata_test_chunk <- function(kernels, observed, alternative) {
  # Forced here, so that a worker receives the values, not the caller's frame.
  list(kernels, observed, alternative)
  function(b, seed, first) {
    null <- alternative_transform(alternative)(strata_null(kernels, b, seed))
    s <- call_pvalue(observed, null)$summary
    list(b = b, counts = summary_counts(s[["p_value"]], s[["mid_p_value"]], b),
         max_null = largest_run(max(null)))
  }
}

# The test of the summed statistic of `kernels` over B replicates: the
# observed value (untransformed), the p-value summary and the largest
# transformed null value. alternative "greater" keeps large values extreme.
run_strata_test <- function(kernels, alternative, B, seed) {
  work <- strata_work(kernels)
  most <- strata_most(kernels)
  check_table_memory(kernel_parts(kernels), B_most(B), chunk_size_for(work, most), kept = FALSE)
  observed <- strata_observed(kernels)
  acc <- run_chunks(B, seed,
                    strata_test_chunk(kernels, alternative_transform(alternative)(observed),
                                      alternative),
                    combine_single, work, most, summaries = single_interval)
  list(statistic = observed, summary = unname(pooled_summary(acc$counts, acc$b)),
       max_null = largest_of(acc$max_null), replicates = acc$b)
}

strata_null_chunk <- function(kernels) {
  force(kernels)
  function(b, seed, first) list(strata_null(kernels, b, seed))
}

# The null sample of the summed statistic, B values.
run_strata_null <- function(kernels, B, seed) {
  check_table_memory(kernel_parts(kernels), B, strata_chunk_size(kernels), kept = TRUE)
  run_kept_sample(B, seed, strata_null_chunk(kernels), strata_work(kernels), strata_most(kernels))
}

# Working memory of b replicates of a table with n units in `cells` cells:
# r2dtable() keeps a log-factorial (8 bytes) per unit (a table drawn by its
# first cell keeps nothing per unit), the drawn tables take about 40 bytes a
# cell (as R matrices, as one matrix, and the temporaries of their
# statistics); the compiled shuffle keeps the units' column labels (up to 2
# bytes each) and a copy per thread, and its output with a copy.
method_bytes <- function(method, n, cells, first_cell, b) {
  if (method == "tables") {
    per_unit <- if (first_cell) 0 else 8
    return(per_unit * (as.double(n) + 1) + b * (40 * as.double(cells) + 200))
  }
  4 * as.double(n) + 16 * b
}

# Checks, before anything runs, that a run of B replicates in chunks of
# `size` fits in memory: the working memory of one chunk of the largest
# table (the strata are drawn one after another) and the chunk's null values,
# and with `kept` the whole null sample (check_sample_memory()). The working
# memory is checked first: it grows with the table's units, not with B, and
# its message says what helps (the other method, or a smaller total). parts:
# a list of list(method, n, cells, first_cell), one for each table.
check_table_memory <- function(parts, B, size, kept) {
  if (length(parts) == 0L) return(invisible(0))
  b <- min(as.double(B), size)
  if (length(parts) == 1L && !kept) {
    # one table, nothing kept: the common case, without the closures below
    p <- parts[[1L]]
    bytes <- 16 * b + method_bytes(p$method, p$n, p$cells, p$first_cell, b)
    if (bytes < 2^26 && bytes <= memory_limit_option()) return(invisible(bytes))
  }
  work <- function(method) {
    max(vapply(parts, function(p) method_bytes(method, p$n, p$cells, p$first_cell, b), 0))
  }
  methods <- unique(vapply(parts, function(p) p$method, ""))
  bytes <- 16 * b + max(vapply(methods, work, 0))
  limits <- memory_limits(bytes = bytes)
  avail <- min(limits)
  if (bytes > avail) {
    method <- methods[which.max(vapply(methods, work, 0))]
    other <- setdiff(c("shuffle", "tables"), method)
    other_bytes <- 16 * b + work(other)
    keeps <- if (other == "tables") {
      "r2dtable() keeps 8 bytes a unit, the shuffle up to 4"
    } else {
      "the shuffle keeps up to 4 bytes a unit, r2dtable() 8"
    }
    fail(sprintf(paste0("method = \"%s\" would need %s of memory for the %.0f units of %s, more ",
                        "than the %s left under %s, and a smaller B does not change that; %s"),
                 method, format_bytes(bytes), max(vapply(parts, function(p) p$n, 0)),
                 if (length(parts) > 1L) "the largest stratum" else "the table",
                 format_bytes(max(0, avail)), memory_limit_names[[names(limits)[which.min(limits)]]],
                 if (other_bytes <= avail) {
                   sprintf("method = \"%s\" needs about %s (%s)", other,
                           format_bytes(other_bytes), keeps)
                 } else {
                   sprintf(paste0("method = \"%s\" would need %s (%s): use a table with a ",
                                  "smaller total, or raise the limit"), other,
                           format_bytes(other_bytes), keeps)
                 }))
  }
  if (kept) check_sample_memory(B, size, "the null sample", bytes)
  invisible(bytes)
}

kernel_parts <- function(kernels) {
  lapply(kernels, function(k) k[c("method", "n", "cells", "first_cell")])
}

# ---------------------------------------------------------------------------
# Statistics computed in R from whole tables: the generalized
# Cochran-Mantel-Haenszel statistics and the probability of the table.
#
# Their kernels keep the margins of the rows and columns that hold counts
# (k$r, k$c), where those rows and columns sit in the whole table (k$rows,
# k$cols) and what their contributions need. With method "shuffle" the
# compiled routine shuffles the units and its linear-by-linear statistic
# returns the tables' cells (shuffled_tables()), so both methods compute the
# statistic by the same R code from whole tables.

is_pooled_code <- function(code) !is.null(code) && any(pooled_statistics == code)

pooled_kernel <- function(tab, code, row_scores, col_scores, method) {
  rows <- rowSums(tab) > 0
  cols <- colSums(tab) > 0
  n <- sum(as.double(tab))
  sub <- tab[rows, cols, drop = FALSE]
  r <- rowSums(sub) + 0
  cc <- colSums(sub) + 0
  cells <- length(sub)
  first_cell <- drawn_by_first_cell(tab)
  k <- list(method = method, r = r, c = cc, rows = rows, cols = cols, code = code,
            fixed = length(r) < 2L || length(cc) < 2L, n = n, cells = cells,
            observed_cells = as.double(sub),
            first_cell = first_cell,
            work = if (method == "tables") tables_work(cells, first_cell) else
              shuffle_calls(rowSums(tab), colSums(tab)) * shuffle_work(n, length(tab)) +
                tables_cell_work * cells)
  if (method == "shuffle") {
    k$rm <- as.integer(rowSums(tab))
    k$cm <- as.integer(colSums(tab))
  }
  R <- nrow(tab)
  C <- ncol(tab)
  if (code == pooled_statistics[["probability"]]) {
    # -log of the multiple hypergeometric probability of a table is the sum
    # of its cells' log-factorials less this constant of the margins (the
    # only table of a fixed kernel has probability 1: -log P is 0 exactly)
    k$log_margins <- if (k$fixed) sum(lfactorial(sub)) else
      sum(lfactorial(r)) + sum(lfactorial(cc)) - lfactorial(n)
  } else if (code == pooled_statistics[["cmh_general"]]) {
    # the cells outside the last row and column of the whole table, by
    # column, as mantelhaen.test() pools them
    i <- which(rows)[row(sub)]
    j <- which(cols)[col(sub)]
    inner <- i < R & j < C
    k$inner <- which(inner)
    k$position <- i[inner] + (j[inner] - 1L) * (R - 1L)
    k$size <- (R - 1L) * (C - 1L)
    k$expected <- as.vector(outer(r, cc) / n)[inner]
    rf <- rowSums(tab)[-R] + 0
    cf <- colSums(tab)[-C] + 0
    k$V <- if (k$fixed) matrix(0, k$size, k$size) else
      kronecker(diag(n * cf, C - 1L) - outer(cf, cf), diag(n * rf, R - 1L) - outer(rf, rf)) /
        (n^2 * (n - 1))
  } else {
    # row mean scores: the column scores' sums of the rows but the last, on a
    # scale common to all strata (the scores' midrange 0, half-range 1)
    v <- centred_on_range(col_scores)[cols]
    k$score <- v
    k$score_mean <- sum(cc * v) / n
    k$inner <- which(which(rows) < R)
    k$position <- which(rows)[k$inner]
    k$size <- R - 1L
    rf <- rowSums(tab)[-R] + 0
    ss <- sum(cc * (v - k$score_mean)^2)
    k$V <- if (k$fixed) matrix(0, k$size, k$size) else
      (diag(n * rf, R - 1L) - outer(rf, rf)) * (ss / (n * (n - 1)))
  }
  k$contribution <- pooled_contribution(k, matrix(as.double(sub), ncol = 1L))
  k$pooling <- pooling_of(code, list(k))
  k$observed <- pooled_value(k$pooling, k$contribution)
  k
}

# Scores moved and scaled so that their midrange is 0 and their half-range 1
# (all 0 when they are equal): the mean-score statistic does not change, and
# no sum of squares of large scores overflows.
centred_on_range <- function(s) {
  half <- (max(s) - min(s)) / 2
  if (!(half > 0)) return(0 * s)
  (s - min(s)) / half - 1
}

# The contributions of the tables of M (see tables_contribution()).
pooled_contribution <- function(k, M) {
  if (k$code == pooled_statistics[["probability"]]) {
    return(colSums(lfactorial(M)) - k$log_margins)
  }
  out <- matrix(0, k$size, ncol(M))
  if (k$code == pooled_statistics[["cmh_general"]]) {
    out[k$position, ] <- M[k$inner, , drop = FALSE] - k$expected
    return(out)
  }
  n_rows <- length(k$r)
  sums <- 0
  for (j in seq_along(k$score)) {
    sums <- sums + M[seq_len(n_rows) + (j - 1L) * n_rows, , drop = FALSE] * k$score[j]
  }
  out[k$position, ] <- sums[k$inner, , drop = FALSE] - k$r[k$inner] * k$score_mean
  out
}

observed_contribution <- function(k) if (is.null(k$contribution)) k$observed else k$contribution

repeat_columns <- function(x, b) if (is.matrix(x)) x[, rep(1L, b), drop = FALSE] else rep(x, b)

take_columns <- function(x, index) if (is.matrix(x)) x[, index, drop = FALSE] else x[index]

# How the added contributions of the kernels become the statistic: for the
# Cochran-Mantel-Haenszel statistics the quadratic form of the pooled
# deviations in a generalized inverse of their pooled permutation covariance,
# for the probability the sum itself, with the values that fisher.test()
# takes for equal to the observed one set to it (a relative tolerance of
# 1e-7 in the probability).
pooling_of <- function(code, kernels) {
  if (code == pooled_statistics[["probability"]]) {
    observed <- 0
    for (k in kernels) observed <- observed + k$contribution
    return(list(kind = "probability", observed = observed))
  }
  if (length(kernels) == 0L) {
    return(list(kind = "quadratic", pivot = integer(0), df = 0L, L = matrix(0, 0L, 0L)))
  }
  V <- 0
  for (k in kernels) V <- V + k$V
  c(list(kind = "quadratic"), pivoted_cholesky(V))
}

pooled_value <- function(pooling, total) {
  if (pooling$kind == "probability") {
    total[abs(total - pooling$observed) <= probability_tolerance] <- pooling$observed
    return(total)
  }
  # forward substitution in the factor of the independent deviations, in a
  # fixed order of operations whatever the number of tables (no BLAS), so
  # that equal tables give equal statistics
  L <- pooling$L
  d <- total[pooling$pivot, , drop = FALSE]
  y <- vector("list", pooling$df)
  q <- numeric(ncol(total))
  for (a in seq_len(pooling$df)) {
    s <- d[a, ]
    for (b in seq_len(a - 1L)) s <- s - L[a, b] * y[[b]]
    y[[a]] <- s / L[a, a]
    q <- q + y[[a]] * y[[a]]
  }
  q
}

# log(1 + 1e-7): fisher.test() counts the tables whose probability is at
# most the observed one's times 1 + 1e-7 as at least as extreme.
probability_tolerance <- log1p(1e-7)

# The lower-triangular factor L of the covariance V restricted to a largest
# set of deviations (`pivot`) that it keeps linearly independent, by a
# Cholesky factorization with diagonal pivoting that stops where what is
# left of the diagonal is below sqrt(machine epsilon) times its largest
# entry. For deviations d in the range of V, d' V^- d is then the squared
# norm of L^-1 d[pivot], whatever generalized inverse V^- is; `df` is the
# rank of V.
pivoted_cholesky <- function(V) {
  p <- nrow(V)
  rest <- diag(V) + 0
  limit <- sqrt(.Machine$double.eps) * max(0, rest)
  factor_cols <- matrix(0, p, p)
  pivot <- integer(0)
  for (a in seq_len(p)) {
    free <- setdiff(seq_len(p), pivot)
    j <- free[which.max(rest[free])]
    if (!(rest[j] > limit)) break
    col <- V[, j]
    for (b in seq_len(a - 1L)) col <- col - factor_cols[, b] * factor_cols[j, b]
    col <- col / sqrt(rest[j])
    col[pivot] <- 0
    factor_cols[, a] <- col
    rest <- rest - col * col
    rest[j] <- 0
    pivot <- c(pivot, j)
  }
  df <- length(pivot)
  list(pivot = pivot, df = df, L = factor_cols[pivot, seq_len(df), drop = FALSE])
}

# The cells of b tables drawn by the compiled shuffle of the kernel's units
# (its margins k$rm, k$cm), in the layout of tables drawn by r2dtable(). The
# compiled linear-by-linear statistic with the row and column scores base^a
# and base^b, where base exceeds every count the cells can take, is the
# number whose digits in that base are the counts of the cells (a, b); a
# sum below 2^52 is exact. The shuffle of replicate r depends only on the
# margins, the seed and r, so each call with the same seed shuffles the same
# tables, and calls read their free cells in blocks; the last row and column
# follow from the margins.
shuffled_tables <- function(k, b, seed) {
  rows <- which(k$rm > 0)
  cols <- which(k$cm > 0)
  R <- length(rows)
  C <- length(cols)
  cells <- matrix(0, R * C, b)
  plan <- shuffle_blocks(k$rm, k$cm)
  for (block in plan$blocks) {
    u <- numeric(length(k$rm))
    v <- numeric(length(k$cm))
    width <- length(block$cols)
    u[rows[block$rows]] <- plan$base^((seq_along(block$rows) - 1) * width)
    v[cols[block$cols]] <- plan$base^(seq_along(block$cols) - 1)
    x <- call_rc_null(k$rm, k$cm, b, table_statistics[["linear"]], u, v, seed)$null_stats
    for (i in block$rows) {
      for (j in block$cols) {
        q <- floor(x / plan$base)
        digit <- x - q * plan$base
        low <- digit < 0
        digit[low] <- digit[low] + plan$base
        q[low] <- q[low] - 1
        cells[i + (j - 1L) * R, ] <- digit
        x <- q
      }
    }
  }
  r <- k$rm[rows]
  cc <- k$cm[cols]
  for (i in seq_len(R - 1L)) {
    last <- i + (C - 1L) * R
    cells[last, ] <- r[i] - colSums(cells[i + (seq_len(C - 1L) - 1L) * R, , drop = FALSE])
  }
  for (j in seq_len(C)) {
    cells[j * R, ] <- cc[j] - colSums(cells[seq_len(R - 1L) + (j - 1L) * R, , drop = FALSE])
  }
  cells
}

# The base of shuffled_tables() and its blocks of free cells (all rows and
# columns with counts but the last), as many cells to a call as base^cells
# stays within 2^52.
shuffle_blocks <- function(rm, cm) {
  free_rows <- seq_len(max(0L, sum(rm > 0) - 1L))
  free_cols <- seq_len(max(0L, sum(cm > 0) - 1L))
  if (length(free_rows) == 0L || length(free_cols) == 0L) return(list(base = 2, blocks = list()))
  base <- min(max(rm), max(cm)) + 1
  digits <- 1L
  while (base^(digits + 1L) <= 2^52) digits <- digits + 1L
  width <- min(length(free_cols), digits)
  height <- max(1L, digits %/% width)
  col_groups <- split(free_cols, ceiling(free_cols / width))
  row_groups <- split(free_rows, ceiling(free_rows / height))
  blocks <- list()
  for (cs in col_groups) for (rs in row_groups) blocks[[length(blocks) + 1L]] <- list(rows = rs,
                                                                                  cols = cs)
  list(base = base, blocks = blocks)
}

shuffle_calls <- function(rm, cm) max(1L, length(shuffle_blocks(rm, cm)$blocks))

# TRUE when every table with the kernel's margins gives its observed
# statistic: fewer than two rows or columns with counts, or (for the
# Cochran-Mantel-Haenszel statistics) deviations without variance.
kernel_is_fixed <- function(k) {
  isTRUE(k$fixed) || (identical(k$pooling$kind, "quadratic") && k$pooling$df == 0L)
}
