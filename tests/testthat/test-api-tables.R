# Null tables drawn whole with their margins (method = "tables") against the
# shuffle of the compiled routines and against exact enumeration, and the
# promises that go with them: the caller's random generator, plans, chunks,
# the choice of "auto" and the null sample behind plot().

# Statistics of a table as defined for the test, written out here.
statistic_of <- function(m, statistic, rs, cs) {
  r <- rowSums(m)
  cc <- colSums(m)
  n <- sum(m)
  e <- outer(r, cc) / n
  switch(statistic,
         pearson = sum(((m - e)^2 / e)[e > 0]),
         lr = 2 * sum((m * log(m / e))[m > 0]),
         mean_score = {
           means <- (m %*% cs)[, 1] / r
           sum((r * (means - sum(cc * cs) / n)^2)[r > 0])
         })
}

exact_p <- function(tab, statistic, rs, cs) {
  all <- tables_with_margins(rowSums(tab), colSums(tab))
  values <- vapply(all$tables, statistic_of, 0, statistic, rs, cs)
  observed <- statistic_of(tab, statistic, rs, cs)
  min(1, sum(all$prob[values >= observed - 1e-9 * max(1, observed)]))
}

test_that("drawn tables give the exact p-value of every statistic on small tables", {
  B <- 20000
  cases <- list(matrix(c(3, 1, 0, 1, 2, 1, 0, 1, 3), 3, byrow = TRUE),
                matrix(c(2, 1, 2, 1, 1, 2, 1, 2), 2, byrow = TRUE),
                # a column without counts is left out of the drawn tables
                matrix(c(4, 0, 1, 2, 0, 3), 2, byrow = TRUE),
                # 2 x 2 tables are drawn by their first cell
                matrix(c(5, 1, 2, 4), 2),
                matrix(c(0, 3, 6, 0, 2, 1), 2))
  for (tab in cases) for (statistic in c("pearson", "lr", "mean_score")) {
    rs <- seq_len(nrow(tab))
    cs <- c(0, 1, 3, 4)[seq_len(ncol(tab))]
    p <- exact_p(tab, statistic, rs, cs)
    res <- vn_table_test(tab, statistic = statistic, col_scores = cs, B = B, seed = 9,
                         method = "tables")
    label <- paste(statistic, deparse(tab))
    expect_lt(abs(res$p.value - p), 4.5 * sqrt(p * (1 - p) / B) + 2 / B, label = label)
    expect_equal(unname(res$statistic), statistic_of(tab, statistic, rs, cs), tolerance = 1e-12,
                 label = label)
  }
})

test_that("the shuffle and the drawn tables sample the same null distribution", {
  set.seed(11)
  cases <- list(
    sparse = matrix(rpois(20, 1.2), 4),
    unbalanced = matrix(c(1, 0, 2, 1, 40, 35, 3, 1, 60), 3),
    many_cells = matrix(rpois(120, 3), 12),
    zero_row = rbind(matrix(rpois(6, 4) + 1, 2), 0),
    two_by_two = matrix(c(7, 2, 30, 11), 2)
  )
  B <- 4000
  for (name in names(cases)) for (statistic in c("pearson", "lr", "linear", "mean_score")) {
    tab <- cases[[name]]
    args <- list(tab, statistic = statistic, B = B, seed = 5)
    a <- do.call(vn_table_null, c(args, method = "shuffle"))
    b <- do.call(vn_table_null, c(args, method = "tables"))
    label <- paste(name, statistic)
    # the means and the upper tails at the median of the pooled sample; the
    # two compute equal statistics to rounding, so the cut allows for it
    se <- sqrt((var(a) + var(b)) / B)
    expect_lt(abs(mean(a) - mean(b)), 5 * se + 1e-9, label = label)
    cut <- median(c(a, b)) - 1e-9
    pa <- mean(a >= cut)
    pb <- mean(b >= cut)
    expect_lt(abs(pa - pb), 5 * sqrt((pa * (1 - pa) + pb * (1 - pb)) / B) + 1e-9, label = label)
  }
  # and the two tests on a table whose p-values are moderate
  tab <- matrix(c(12, 5, 9, 7, 11, 6, 4, 9, 8), 3)
  for (alternative in c("two.sided", "less", "greater")) {
    run <- function(method) {
      vn_table_test(tab, statistic = "linear", alternative = alternative, B = 20000, seed = 2,
                    method = method)
    }
    s <- run("shuffle")
    t <- run("tables")
    expect_equal(unname(t$statistic), unname(s$statistic), tolerance = 1e-12)
    p <- s$p.value
    expect_lt(abs(s$p.value - t$p.value), 5 * sqrt(2 * p * (1 - p) / 20000), label = alternative)
  }
})

test_that("the caller's generator, its kind and state, are left as they were", {
  tab <- matrix(c(300, 200, 250, 260), 2)
  after <- vapply(c("shuffle", "tables"), function(method) {
    set.seed(1)
    vn_table_test(tab, B = 500, method = method)
    vn_table_null(tab, B = 500, method = method)
    runif(1)
  }, 0)
  expect_identical(after[["shuffle"]], after[["tables"]])
  old <- RNGkind()
  on.exit(RNGkind(old[1], old[2], old[3]), add = TRUE)
  suppressWarnings(RNGkind("L'Ecuyer-CMRG", "Box-Muller", "Rounding"))
  set.seed(3)
  before <- .Random.seed
  res <- vn_table_test(tab, B = 500, seed = 4, method = "tables")
  expect_identical(.Random.seed, before)
  expect_identical(RNGkind(), c("L'Ecuyer-CMRG", "Box-Muller", "Rounding"))
  # the result does not depend on the caller's generator
  RNGkind(old[1], old[2], old[3])
  expect_identical(vn_table_test(tab, B = 500, seed = 4, method = "tables"), res)
  # a session that has not used its generator yet still has no state
  seed_env <- globalenv()
  saved <- get(".Random.seed", envir = seed_env)
  on.exit(assign(".Random.seed", saved, envir = seed_env), add = TRUE)
  rm(".Random.seed", envir = seed_env)
  vn_table_null(tab, B = 10, seed = 1, method = "tables")
  expect_false(exists(".Random.seed", envir = seed_env, inherits = FALSE))
})

test_that("several chunks of drawn tables pool to the summary of the whole null sample", {
  # 30 x 30 cells: 512 tables per chunk
  set.seed(2)
  tab <- r2dtable(1, rep(60, 30), rep(60, 30))[[1]]
  expect_identical(vantrel:::strata_chunk_size(list(
    vantrel:::table_kernel(tab, 2L, 1:30, 1:30, "tables"))), 512L)
  res <- vn_table_test(tab, B = 1300, seed = 8, method = "tables")
  null <- vn_table_null(tab, B = 1300, seed = 8, method = "tables")
  expect_identical(c(res$p.value, res$mid.p.value, as.vector(res$p.value.ci)),
                   unname(call_pvalue(res$statistic, null)$summary))
  expect_identical(res$max.null, max(null))
  # chunk k draws from routine_seed(seed, k): the first 512 values are those
  # of a run of 512
  expect_identical(vn_table_null(tab, B = 512, seed = 8, method = "tables"), null[1:512])
  expect_identical(vantrel:::table_null_of(res), null)
})

test_that("auto draws whole tables of 2 x 2 and where they cost less than the shuffle, and says which", {
  # beyond the budget of the exact p-value, which these small tables fit
  old <- vantrel:::exact_work_second
  assignInNamespace("exact_work_second", 0, "vantrel")
  on.exit(assignInNamespace("exact_work_second", old, "vantrel"))
  cases <- list(
    # 75 units in 6 cells; 405 in 6; 405 in 6 with empty columns, which do not count
    list(matrix(c(20, 15, 18, 22, 0, 0), 2), "tables"),
    list(matrix(c(20, 15, 10, 8, 12, 10), 3), "shuffle"),
    list(matrix(c(120, 95, 80, 110, 60, 40), 2), "tables"),
    list(cbind(matrix(c(120, 95, 80, 110, 60, 40), 2), 0, 0), "tables"),
    # a 2 x 2 table costs the same drawn at any size
    list(matrix(c(3, 1, 2, 4), 2), "tables"),
    # a 10 x 10 table: drawn from about 23 units per cell
    list(matrix(25L, 10, 10), "tables"),
    list(matrix(22L, 10, 10), "shuffle")
  )
  for (case in cases) {
    tab <- case[[1]]
    label <- deparse(tab)
    res <- vn_table_test(tab, B = 50, seed = 1)
    expect_identical(res$table.method, case[[2]], label = label)
    expect_match(capture.output(print(res)),
                 c(tables = "tables drawn with their margins", shuffle = "units shuffled")[[case[[2]]]],
                 all = FALSE, label = label)
    expect_identical(vn_table_null(tab, B = 50, seed = 1),
                     vn_table_null(tab, B = 50, seed = 1, method = case[[2]]), label = label)
  }
  expect_error(vn_table_test(cases[[1]][[1]], method = "permutation"),
               "'method' must be one of \"auto\", \"exact\", \"shuffle\", \"tables\"")
})

test_that("plot() shows the drawn null sample of Z on the reported scale", {
  tab <- matrix(c(52, 60, 71, 80, 95, 148, 140, 135, 126, 112), 2, byrow = TRUE)
  res <- vn_table_test(tab, statistic = "linear", B = 999, seed = 4, method = "tables")
  z <- vantrel:::table_null_of(res)
  expect_identical(max(abs(z)), res$max.null)
  expect_equal(mean(z), 0, tolerance = 0.15)
  plot_file <- tempfile(fileext = ".pdf")
  pdf(plot_file)
  on.exit({ dev.off(); unlink(plot_file) })
  expect_invisible(plot(res))
})

test_that("runs that cannot fit in memory stop at once, saying what each method needs", {
  old <- options(vantrel.memory_limit = 5e7)
  on.exit(options(old))
  # a kept sample: the sample, a few chunks and a chunk's working memory
  for (method in c("shuffle", "tables")) {
    expect_error(vn_table_null(matrix(c(10, 2, 3, 12), 2), B = 3e8, method = method),
                 "null sample of B = 300000000 values would need 2\\.4[0-9]* GB",
                 label = method)
  }
  # 10^8 units: the shuffle's labels, and r2dtable()'s log-factorials
  big <- matrix(c(3e7, 2e7, 1.5e7, 1.5e7, 1e7, 1e7), 2)
  # the units' memory does not depend on B, and neither method fits: the
  # message says so instead of asking for a smaller B or the other method
  for (call in list(quote(vn_table_test(big, B = 10, seed = 1, method = "shuffle")),
                    quote(vn_table_null(big, B = 10, seed = 1, method = "shuffle")))) {
    expect_error(eval(call),
                 paste0("^method = \"shuffle\" would need 400 MB of memory for the 100000000 ",
                        "units of the table, more than the 50 MB left under the limit of ",
                        "options\\(vantrel.memory_limit\\), and a smaller B does not change ",
                        "that; method = \"tables\" would need 800 MB \\(.*\\): use a table ",
                        "with a smaller total, or raise the limit$"), label = deparse(call))
  }
  options(vantrel.memory_limit = 6e8)
  expect_error(vn_table_null(big, B = 10, seed = 1, method = "tables"),
               "than the 600 MB left .* does not change that; method = \"shuffle\" needs about 400 MB")
  # the units fit, the sample too would not: a smaller B helps, up to the units' share
  expect_error(vn_table_null(big, B = 3e7, seed = 1, method = "shuffle"),
               "ask for a smaller B \\(400 MB of it is the working memory for the table, which B")
  options(vantrel.memory_limit = 5e7)
  expect_error(vn_table_test(big, B = 10, seed = 1), "method = \"tables\" would need 800 MB",
               fixed = TRUE)
  expect_error(vn_table_test(array(big, c(2, 3, 2)), B = 10, seed = 1),
               "for the 100000000 units of the largest stratum", fixed = TRUE)
  # r2dtable() counts the log-factorials of N + 1 in R's integers
  most <- matrix(c(.Machine$integer.max - 5, 1, 1, 1, 1, 1), 2)
  expect_error(vn_table_test(most, B = 1, method = "tables"),
               "method = \"tables\" cannot draw tables of 2147483647 units")
  # a 2 x 2 table has no such limit: rhyper() draws its first cell
  huge <- matrix(c(1e9, 6e8, 3e8, .Machine$integer.max - 1.9e9), 2)
  res <- vn_table_test(huge, B = 2000, seed = 3)
  expect_identical(res$table.method, "tables")
  p <- suppressWarnings(chisq.test(huge, correct = FALSE))$p.value
  expect_lt(abs(res$p.value - p), 4.5 * sqrt(p * (1 - p) / 2000) + 1 / 2000)
})
