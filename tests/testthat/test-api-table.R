codes <- c(linear = 0L, mean_score = 1L, pearson = 2L, lr = 3L)

test_that("the table test agrees with a direct call of the compiled routine", {
  tab <- unclass(occupationalStatus)
  rs <- c(2, 3, 5, 7, 11, 13, 17, 19)
  cs <- c(1, 4, 9, 16, 25, 36, 49, 64)
  for (statistic in c("pearson", "lr")) {
    res <- vn_table_test(tab, statistic = statistic, row_scores = rs, col_scores = cs,
                         B = 199, seed = -42, method = "shuffle")
    direct <- call_rc_test(cells_by_row(tab), n_rows = 8, n_cols = 8, n_rep = 199,
                           type = codes[[statistic]], row_scores = rs, col_scores = cs,
                           seed = routine_seed(-42))$result
    got <- c(res$statistic, res$p.value, res$mid.p.value, res$p.value.ci, res$max.null)
    expect_identical(unname(got), unname(direct), label = statistic)
    expect_identical(res$seed, -42L)
    expect_identical(res$B, 199L)
  }
  # Score statistics reach the routine with centred, rescaled scores: the
  # linear one as Z = (T - E T) / sd T, the mean-score one as (n - 1) Q / S.
  n <- sum(tab)
  r <- rowSums(tab)
  cc <- colSums(tab)
  s_u <- sum(r * (rs - sum(r * rs) / n)^2)
  s_v <- sum(cc * (cs - sum(cc * cs) / n)^2)
  lin <- vn_table_test(tab, statistic = "linear", row_scores = rs, col_scores = cs,
                       alternative = "greater", B = 199, seed = -42, method = "shuffle")
  direct <- call_rc_test(cells_by_row(tab), 8L, 8L, 199L, 0L, lin$core.row.scores,
                         lin$core.col.scores, routine_seed(-42L))$result
  expect_identical(c(unname(lin$statistic), lin$p.value, lin$mid.p.value, lin$p.value.ci,
                     lin$max.null), unname(direct))
  t_obs <- sum(outer(rs, cs) * tab)
  t_mean <- sum(r * rs) * sum(cc * cs) / n
  t_sd <- sqrt(s_u * s_v / (n - 1))
  expect_equal(unname(lin$linear), c(t_obs, t_mean, t_sd), tolerance = 1e-12)
  expect_equal(unname(lin$statistic), (t_obs - t_mean) / t_sd, tolerance = 1e-10)
  ms <- vn_table_test(tab, statistic = "mean_score", col_scores = cs, B = 199, seed = -42,
                      method = "shuffle")
  direct <- call_rc_test(cells_by_row(tab), 8L, 8L, 199L, 1L, ms$core.row.scores,
                         ms$core.col.scores, routine_seed(-42L))$result
  expect_identical(c(ms$p.value, ms$mid.p.value, ms$p.value.ci), unname(direct[pvalue_fields]))
  expect_equal(unname(ms$statistic), direct[["statistic"]] * s_v / (n - 1), tolerance = 1e-12)
})

test_that("the null sample is the one behind the test, for the same seed", {
  tab <- unclass(margin.table(HairEyeColor, c(1, 2)))
  res <- vn_table_test(tab, statistic = "lr", B = 300, seed = 7, method = "shuffle")
  null <- vn_table_null(tab, statistic = "lr", B = 300, seed = 7, method = "shuffle")
  direct <- call_rc_null(rowSums(tab), colSums(tab), n_rep = 300, type = 3, row_scores = 1:4,
                         col_scores = 1:4, seed = routine_seed(7))$null_stats
  expect_identical(null, direct)
  expect_identical(res$max.null, max(null))
  pv <- vn_pvalue(res$statistic, null)
  expect_identical(c(res$p.value, res$mid.p.value), c(pv$p.value, pv$mid.p.value))
  expect_identical(res$p.value.ci, pv$p.value.ci)
})

test_that("Pearson and likelihood-ratio statistics agree with chisq.test and the G^2 formula", {
  for (name in names(real_tables())) {
    tab <- real_tables()[[name]]
    expected <- suppressWarnings(chisq.test(tab, correct = FALSE))$expected
    x2 <- vn_table_test(tab, statistic = "pearson", B = 5, seed = 1)$statistic
    g2 <- vn_table_test(tab, statistic = "lr", B = 5, seed = 1)$statistic
    expect_equal(unname(x2), unname(suppressWarnings(chisq.test(tab, correct = FALSE))$statistic),
                 tolerance = 1e-12, label = paste("Pearson statistic of", name))
    pos <- tab > 0
    expect_equal(unname(g2), 2 * sum(tab[pos] * log(tab[pos] / expected[pos])),
                 tolerance = 1e-12, label = paste("G^2 of", name))
    expect_identical(names(x2), "X-squared")
    expect_identical(names(g2), "G-squared")
  }
})

test_that("linear-by-linear and mean-score statistics follow their formulas", {
  for (name in names(real_tables())) {
    tab <- real_tables()[[name]]
    rs <- seq_len(nrow(tab))^2
    cs <- sqrt(seq_len(ncol(tab)))
    t_lin <- vn_table_test(tab, statistic = "linear", row_scores = rs, col_scores = cs,
                           B = 5, seed = 1)$linear[["T"]]
    expect_equal(t_lin, sum(outer(rs, cs) * tab), tolerance = 1e-12)
    q <- vn_table_test(tab, statistic = "mean_score", col_scores = cs, B = 5, seed = 1)$statistic
    n_i <- rowSums(tab)
    m <- sum(tab %*% cs) / sum(tab)
    means <- (tab %*% cs)[, 1] / n_i
    expect_equal(unname(q), sum((n_i * (means - m)^2)[n_i > 0]), tolerance = 1e-12)
  }
})

test_that("factors give the table of x by y, rows in the order of the levels of x", {
  x <- factor(c("lo", "hi", "mid", "hi", "lo", "lo", "mid", "hi"), levels = c("lo", "mid", "hi"))
  y <- c("b", "a", "a", "b", "a", "b", "b", "a")
  res <- vn_table_test(x, y, statistic = "linear", B = 50, seed = 3)
  expected_tab <- matrix(c(1, 1, 2,   # column "a": lo, mid, hi
                           2, 1, 1),  # column "b"
                         3, dimnames = list(x = c("lo", "mid", "hi"), y = c("a", "b")))
  expect_equal(res$observed, expected_tab, ignore_attr = TRUE)
  expect_identical(dimnames(res$observed), list(x = c("lo", "mid", "hi"), y = c("a", "b")))
  expect_identical(res$data.name, "x and y")
  # scores 1, 2, 3 go with lo, mid, hi
  expect_identical(res$linear[["T"]], sum(outer(1:3, 1:2) * expected_tab))
  from_matrix <- vn_table_test(expected_tab, statistic = "linear", B = 50, seed = 3)
  expect_identical(from_matrix[c("statistic", "p.value", "mid.p.value", "p.value.ci")],
                   res[c("statistic", "p.value", "mid.p.value", "p.value.ci")])
  # unused levels stay, so the scores keep their places
  x2 <- factor(c("a", "c", "a", "c"), levels = c("a", "b", "c"))
  res2 <- vn_table_test(x2, c(1, 1, 2, 2), statistic = "linear", B = 5, seed = 1)
  expect_identical(dim(res2$observed), c(3L, 2L))
  expect_identical(res2$linear[["T"]], 1 * 1 + 1 * 2 + 3 * 1 + 3 * 2)
})

test_that("transposing the table swaps the roles of rows and columns", {
  tab <- unclass(margin.table(HairEyeColor, c(1, 2)))
  rs <- c(1, 2, 4, 8)
  cs <- c(3, 1, 4, 1)
  a <- vn_table_test(tab, statistic = "linear", row_scores = rs, col_scores = cs, B = 5, seed = 1)
  b <- vn_table_test(t(tab), statistic = "linear", row_scores = cs, col_scores = rs, B = 5, seed = 1)
  expect_equal(a$linear, b$linear, tolerance = 1e-12)
  expect_equal(a$statistic, b$statistic, tolerance = 1e-12)
  # a data frame holds observations: its counts go in as a matrix
  counts <- as.data.frame.matrix(tab)
  d <- vn_table_test(as.matrix(counts), statistic = "linear", row_scores = rs,
                     col_scores = cs, B = 5, seed = 1)
  expect_identical(d[c("statistic", "p.value")], a[c("statistic", "p.value")])
  expect_error(vn_table_test(counts, B = 5), "a data frame holds observations.*as.matrix\\(counts\\)")
})

test_that("scores can come from numeric level names", {
  tab <- matrix(c(5, 1, 2, 3, 0, 4), 2, dimnames = list(c("0", "10"), c("1", "2.5", "7")))
  res <- vn_table_test(tab, statistic = "linear", scores_from_names = TRUE, B = 5, seed = 1)
  expect_identical(res$row.scores, c(0, 10))
  expect_identical(res$col.scores, c(1, 2.5, 7))
  expect_equal(res$linear[["T"]], sum(outer(c(0, 10), c(1, 2.5, 7)) * tab))
  # explicit scores win over names
  res2 <- vn_table_test(tab, statistic = "linear", row_scores = c(1, 2),
                        scores_from_names = TRUE, B = 5, seed = 1)
  expect_identical(res2$row.scores, c(1, 2))
  expect_identical(res2$col.scores, c(1, 2.5, 7))
})

test_that("seed = NULL takes the seed from set.seed()", {
  tab <- unclass(occupationalStatus)
  set.seed(2024)
  a <- vn_table_test(tab, B = 99)
  set.seed(2024)
  b <- vn_table_test(tab, B = 99)
  expect_identical(a, b)
  expect_identical(a$seed, seed_after(2024))
  expect_identical(a[c("statistic", "p.value", "max.null")],
                   vn_table_test(tab, B = 99, seed = seed_after(2024))[c("statistic", "p.value", "max.null")])
  set.seed(2024)
  expect_identical(vn_table_null(tab, B = 99), vn_table_null(tab, B = 99, seed = seed_after(2024)))
})
