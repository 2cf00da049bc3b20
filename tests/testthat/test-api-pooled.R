# Statistics computed in R from whole tables: the generalized
# Cochran-Mantel-Haenszel statistics against mantelhaen.test(), coin and
# exact enumeration, the probability of the table against fisher.test(), and
# the cells that the compiled shuffle hands back for them.

# The generalized Cochran-Mantel-Haenszel statistic of a stratified table
# `arr` (rows x columns x strata), written out here: the pooled deviations of
# the cells (general) or of the rows' sums of column scores (mean scores),
# outside the last row and column, in the inverse of their pooled
# permutation covariance. `d` gives the deviations of one stratum's table.
cmh_parts <- function(t, kind, cs) {
  r <- rowSums(t)
  cc <- colSums(t)
  n <- sum(t)
  R <- nrow(t)
  C <- ncol(t)
  if (kind == "general") {
    d <- function(m) c((m - outer(r, cc) / n)[-R, -C])
    v <- kronecker(diag(n * cc[-C], C - 1) - outer(cc[-C], cc[-C]),
                   diag(n * r[-R], R - 1) - outer(r[-R], r[-R])) / (n^2 * (n - 1))
  } else {
    mean_score <- sum(cc * cs) / n
    d <- function(m) c(m %*% cs - r * mean_score)[-R]
    v <- (diag(n * r[-R], R - 1) - outer(r[-R], r[-R])) * sum(cc * (cs - mean_score)^2) /
      (n * (n - 1))
  }
  list(d = d, v = v)
}

cmh_of <- function(arr, kind, cs = seq_len(ncol(arr))) {
  parts <- lapply(seq_len(dim(arr)[3]), function(k) cmh_parts(arr[, , k], kind, cs))
  d <- Reduce(`+`, lapply(seq_along(parts), function(k) parts[[k]]$d(arr[, , k])))
  v <- Reduce(`+`, lapply(parts, `[[`, "v"))
  c(crossprod(d, solve(v, d)))
}

test_that("the CMH statistics equal mantelhaen.test() and coin's cmh_test() with blocks", {
  set.seed(3)
  arr <- array(rpois(36, 6), c(3, 4, 3))
  cs <- c(0, 1, 3, 4)
  general <- unname(mantelhaen.test(arr)$statistic)
  expect_equal(cmh_of(arr, "general"), general, tolerance = 1e-12)
  for (method in c("shuffle", "tables")) {
    res <- vn_table_test(arr, statistic = "cmh_general", B = 20, seed = 1, method = method)
    expect_equal(unname(res$statistic), general, tolerance = 1e-10)
    expect_identical(res$parameter, c(df = 6L))
    res <- vn_table_test(arr, statistic = "cmh_mean_score", col_scores = cs, B = 20, seed = 1,
                         method = method)
    expect_equal(unname(res$statistic), cmh_of(arr, "mean", cs), tolerance = 1e-10)
    expect_identical(res$parameter, c(df = 2L))
  }
  # UCBAdmissions: admission by gender within departments
  res <- vn_table_test(UCBAdmissions, statistic = "cmh_mean_score", B = 2000, seed = 1)
  expect_equal(unname(res$statistic),
               unname(mantelhaen.test(UCBAdmissions, correct = FALSE)$statistic),
               tolerance = 1e-10)
  expect_gt(res$p.value, 0.19)
  expect_lt(res$p.value, 0.26)
  skip_if_not_installed("coin")
  long <- as.data.frame(as.table(arr))
  long <- long[rep(seq_len(nrow(long)), long$Freq), 1:3]
  names(long) <- c("r", "c", "s")
  mean_scores <- coin::cmh_test(c ~ r | s, data = transform(long, c = factor(c, ordered = TRUE)),
                                scores = list(c = cs))
  general <- coin::cmh_test(c ~ r | s, data = long)
  # a row with no counts in any stratum: coin's generalized inverse, one df less
  empty_row <- arr
  empty_row[2, , ] <- 0
  long_empty <- long[long$r != "B", ]
  for (method in c("shuffle", "tables")) {
    res <- vn_table_test(arr, statistic = "cmh_mean_score", col_scores = cs, B = 20, seed = 1,
                         method = method)
    expect_equal(unname(res$statistic), unname(coin::statistic(mean_scores)), tolerance = 1e-10)
    res <- vn_table_test(arr, statistic = "cmh_general", B = 20, seed = 1, method = method)
    expect_equal(unname(res$statistic), unname(coin::statistic(general)), tolerance = 1e-10)
    res <- vn_table_test(empty_row, statistic = "cmh_general", B = 20, seed = 1, method = method)
    expect_equal(unname(res$statistic),
                 unname(coin::statistic(coin::cmh_test(c ~ r | s, data = long_empty))),
                 tolerance = 1e-10)
    expect_identical(res$parameter, c(df = 3L))
  }
  # without strata, coin's test without a block
  tab <- arr[, , 1]
  one <- long[long$s == "A", ]
  res <- vn_table_test(tab, statistic = "cmh_mean_score", col_scores = cs, B = 20, seed = 1)
  expect_equal(unname(res$statistic),
               unname(coin::statistic(coin::cmh_test(
                 c ~ r, data = transform(one, c = factor(c, ordered = TRUE)),
                 scores = list(c = cs)))), tolerance = 1e-10)
})

# Every combination of the strata's tables with its probability, and the
# exact p-value of a statistic given on the combinations.
exact_strata <- function(arr) {
  each <- lapply(seq_len(dim(arr)[3]), function(k) {
    tables_with_margins(rowSums(arr[, , k]), colSums(arr[, , k]))
  })
  grid <- as.matrix(expand.grid(lapply(each, function(e) seq_along(e$tables))))
  prob <- apply(grid, 1, function(g) prod(vapply(seq_along(g), function(k) {
    each[[k]]$prob[g[k]]
  }, 0)))
  arrays <- lapply(seq_len(nrow(grid)), function(i) {
    array(unlist(lapply(seq_along(each), function(k) each[[k]]$tables[[grid[i, k]]])), dim(arr))
  })
  list(prob = prob, arrays = arrays)
}

test_that("on a small 2 x 3 x 3 table the CMH and probability tests give the exact p-value", {
  arr <- array(c(2, 0, 1, 1, 0, 2,  1, 1, 2, 0, 1, 2,  3, 0, 0, 2, 1, 1), c(2, 3, 3))
  cs <- c(0, 1, 3)
  all <- exact_strata(arr)
  expect_equal(sum(all$prob), 1, tolerance = 1e-12)
  statistics <- list(
    cmh_general = function(a) cmh_of(a, "general"),
    cmh_mean_score = function(a) cmh_of(a, "mean", cs),
    # the product of the strata's probabilities, least probable most extreme
    probability = function(a) {
      -sum(vapply(seq_len(dim(a)[3]), function(k) {
        t <- a[, , k]
        sum(lfactorial(rowSums(t))) + sum(lfactorial(colSums(t))) - lfactorial(sum(t)) -
          sum(lfactorial(t))
      }, 0))
    })
  B <- 20000
  for (statistic in names(statistics)) {
    f <- statistics[[statistic]]
    values <- vapply(all$arrays, f, 0)
    observed <- f(arr)
    # equal within rounding (and for the probability, fisher.test()'s 1e-7)
    tol <- if (statistic == "probability") 1e-7 else 1e-9 * max(1, observed)
    p <- sum(all$prob[values >= observed - tol])
    for (method in c("shuffle", "tables")) {
      res <- vn_table_test(arr, statistic = statistic, col_scores = cs, B = B, seed = 4,
                           method = method)
      label <- paste(statistic, method)
      expect_equal(unname(res$statistic), observed, tolerance = 1e-10, label = label)
      expect_lt(abs(res$p.value - p), 4.5 * sqrt(p * (1 - p) / B) + 2 / B, label = label)
    }
  }
})

# The multiple hypergeometric probability of a table given its margins.
dmultihyper <- function(tab) {
  exp(sum(lfactorial(rowSums(tab))) + sum(lfactorial(colSums(tab))) - lfactorial(sum(tab)) -
        sum(lfactorial(tab)))
}

test_that("the probability statistic gives fisher.test()'s p-values, exact and simulated", {
  B <- 20000
  cases <- list(gear_carb = table(mtcars$gear, mtcars$carb),
                sparse = matrix(c(3, 0, 0, 1, 0, 2, 1, 0, 0, 1, 4, 0), 3),
                # tables of equal probability on both sides of the observed one
                symmetric = matrix(c(4, 1, 1, 4), 2),
                symmetric_3 = matrix(c(2, 1, 0, 0, 2, 1, 1, 0, 2), 3))
  for (name in names(cases)) {
    tab <- cases[[name]]
    p <- fisher.test(tab)$p.value
    for (method in c("tables", "shuffle")) {
      res <- vn_table_test(tab, statistic = "probability", B = B, seed = 3, method = method)
      label <- paste(name, method)
      expect_equal(exp(-unname(res$statistic)),
                   dmultihyper(tab), tolerance = 1e-10, label = label)
      expect_lt(abs(res$p.value - p), 4.5 * sqrt(p * (1 - p) / B) + 2 / B, label = label)
    }
  }
  tab <- cases$gear_carb
  set.seed(5)
  simulated <- fisher.test(tab, simulate.p.value = TRUE, B = B)$p.value
  p <- vn_table_test(tab, statistic = "probability", B = B, seed = 5)$p.value
  expect_lt(abs(simulated - p), 5 * sqrt(2 * p * (1 - p) / B))
  # strata: the product of the strata's probabilities; with one stratum
  # varying, its own exact p-value
  arr <- array(c(tab, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), c(3, 6, 2))
  res <- vn_table_test(arr, statistic = "probability", B = B, seed = 3)
  p <- fisher.test(tab)$p.value
  expect_lt(abs(res$p.value - p), 4.5 * sqrt(p * (1 - p) / B) + 2 / B)
  expect_identical(res$strata$tested, c(TRUE, FALSE))
})

test_that("the compiled shuffle hands back whole tables, also in many blocks of cells", {
  set.seed(8)
  cases <- list(small = matrix(rpois(12, 3), 3),
                # rows of about 12000 units: three cells to a call, so many calls
                large = matrix(rpois(30, 2000), 5),
                empty_row_and_column = cbind(rbind(matrix(rpois(6, 5) + 1, 2), 0), 0),
                two_by_two = matrix(c(7, 2, 30, 11), 2))
  pearson <- vantrel:::table_statistics[["pearson"]]
  code <- vantrel:::table_statistics[["probability"]]
  for (name in names(cases)) {
    tab <- cases[[name]]
    k <- vantrel:::table_kernel(tab, code, seq_len(nrow(tab)), seq_len(ncol(tab)), "shuffle")
    cells <- vantrel:::shuffled_tables(k, 20, 17L)
    rows <- rowSums(tab) > 0
    cols <- colSums(tab) > 0
    # the margins hold, and the compiled Pearson statistics of the same
    # shuffles are those of the tables handed back
    compiled <- vantrel:::call_rc_null(rowSums(tab), colSums(tab), 20, pearson, 0, 0,
                                       17L)$null_stats
    mine <- apply(cells, 2, function(x) {
      m <- matrix(x, sum(rows))
      expect_equal(c(rowSums(m), colSums(m)), c(rowSums(tab)[rows], colSums(tab)[cols]))
      expect_true(all(m >= 0 & m == round(m)))
      e <- outer(rowSums(m), colSums(m)) / sum(m)
      sum((m - e)^2 / e)
    })
    expect_equal(mine, compiled, tolerance = 1e-12, label = name)
  }
  expect_gt(length(vantrel:::shuffle_blocks(rowSums(cases$large), colSums(cases$large))$blocks),
            4)
})

test_that("the new statistics run everywhere the others do, and say what they are", {
  tab <- matrix(c(12, 5, 9, 7, 11, 6, 4, 9, 8), 3)
  for (statistic in c("cmh_general", "cmh_mean_score", "probability")) {
    # the null sample is the test's, for one table and for strata
    res <- vn_table_test(tab, statistic = statistic, B = 300, seed = 2, method = "shuffle")
    null <- vn_table_null(tab, statistic = statistic, B = 300, seed = 2, method = "shuffle")
    expect_equal(res$p.value, (sum(null >= res$statistic - 1e-12) + 1) / 301, label = statistic)
    expect_identical(vantrel:::table_null_of(res), null)
    arr <- array(c(tab, t(tab)), c(3, 3, 2))
    res <- vn_table_test(arr, statistic = statistic, B = 300, seed = 2)
    null <- vn_table_null(arr, statistic = statistic, B = 300, seed = 2)
    expect_equal(res$p.value, (sum(null >= res$statistic - 1e-12) + 1) / 301, label = statistic)
    expect_match(res$method, vantrel:::table_statistic_labels[[statistic]], fixed = TRUE)
    # factors with strata give the same test as the three-way table
    long <- as.data.frame(as.table(arr))
    long <- long[rep(seq_len(nrow(long)), long$Freq), 1:3]
    by_factors <- vn_table_test(long[[1]], long[[2]], strata = long[[3]], statistic = statistic,
                                B = 300, seed = 2)
    expect_identical(by_factors$p.value, res$p.value)
  }
  # strata none of which can vary: nothing to test, a statistic of 0
  fixed <- array(c(3, 0, 0, 0, 2, 0,  1, 0, 3, 0, 5, 0), c(2, 3, 2))
  for (statistic in c("cmh_general", "cmh_mean_score", "probability")) {
    expect_warning(res <- vn_table_test(fixed, statistic = statistic, B = 10, seed = 1),
                   "nothing to test", label = statistic)
    expect_identical(unname(res$statistic), 0, label = statistic)
    expect_identical(vn_table_null(fixed[, , 1], statistic = statistic, B = 3, seed = 1,
                                   method = "shuffle"), c(0, 0, 0), label = statistic)
  }
  # equal column scores leave nothing to test
  expect_warning(vn_table_test(tab, statistic = "cmh_mean_score", col_scores = c(2, 2, 2), B = 10,
                               seed = 1), "column scores are equal")
  expect_error(vn_table_test(tab, statistic = "probability", alternative = "less", B = 10),
               "alternative")
})
