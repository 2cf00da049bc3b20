# The linear-by-linear test in both directions and the scale of the score
# statistics, against truths computed here without the package.

small_tables <- list(
  list(tab = matrix(c(3, 1, 0, 1, 2, 1, 0, 1, 3), 3, byrow = TRUE), rs = 1:3, cs = 1:3),
  list(tab = matrix(c(2, 1, 2, 1, 1, 2, 1, 2), 2, byrow = TRUE), rs = c(0, 1), cs = c(1, 2, 4, 8)),
  list(tab = matrix(c(4, 1, 1, 3), 2), rs = 1:2, cs = 1:2),
  list(tab = matrix(c(1, 3, 4, 1), 2), rs = 1:2, cs = 1:2)
)

test_that("Z, the permutation moments and every direction match the enumerated distribution", {
  B <- 20000
  for (case in small_tables) {
    truth <- exact_linear(case$tab, case$rs, case$cs)
    expect_equal(truth$total, 1, tolerance = 1e-12)
    for (alternative in c("two.sided", "less", "greater")) for (method in c("shuffle", "tables")) {
      res <- vn_table_test(case$tab, statistic = "linear", row_scores = case$rs,
                           col_scores = case$cs, alternative = alternative, B = B, seed = 3,
                           method = method)
      label <- paste(deparse(case$tab), alternative, method)
      expect_equal(unname(res$linear), c(sum(outer(case$rs, case$cs) * case$tab), truth$mean,
                                         truth$sd), tolerance = 1e-12, label = label)
      expect_equal(unname(res$statistic), truth$z, tolerance = 1e-12, label = label)
      expect_identical(res$alternative, alternative)
      p <- truth$p[[alternative]]
      # the Monte Carlo p-value (k + 1) / (B + 1) within 4.5 standard errors
      expect_lt(abs(res$p.value - p), 4.5 * sqrt(p * (1 - p) / B) + 2 / B, label = label)
    }
  }
})

test_that("negating the row scores swaps the one-sided tests and keeps the two-sided one", {
  tab <- matrix(c(7, 3, 2, 4, 5, 6), 2)
  run <- function(rs, alternative) {
    vn_table_test(tab, statistic = "linear", row_scores = rs, col_scores = c(1, 2, 3),
                  alternative = alternative, B = 999, seed = 8)
  }
  keep <- c("p.value", "mid.p.value", "p.value.ci")
  expect_identical(run(c(1, 2), "greater")[keep], run(c(-1, -2), "less")[keep])
  expect_identical(run(c(1, 2), "two.sided")[keep], run(c(-1, -2), "two.sided")[keep])
  expect_identical(unname(run(c(1, 2), "less")$statistic), -unname(run(c(-1, -2), "less")$statistic))
  # reversing the rows of a 2 x 2 table turns a small one-sided p into a large one,
  # and leaves the two-sided p-value near where it was
  two <- matrix(c(9, 3, 3, 9), 2)
  up <- vn_table_test(two, statistic = "linear", alternative = "greater", B = 4999, seed = 1)
  down <- vn_table_test(two[2:1, ], statistic = "linear", alternative = "greater", B = 4999, seed = 1)
  expect_lt(up$p.value, 0.05)
  expect_gt(down$p.value, 0.95)
  both <- vapply(list(two, two[2:1, ]), function(m) {
    vn_table_test(m, statistic = "linear", B = 4999, seed = 1)$p.value
  }, numeric(1))
  expect_lt(abs(both[1] - both[2]), 0.02)
})

test_that("on a large table the two-sided test agrees with the asymptotic trend tests", {
  tab <- matrix(c(52, 60, 71, 80, 95,
                  148, 140, 135, 126, 112), 2, byrow = TRUE)
  res <- vn_table_test(tab, statistic = "linear", B = 20000, seed = 11)
  n <- sum(tab)
  # prop.trend.test's chi-square uses the variance with divisor n, not n - 1
  trend <- suppressWarnings(prop.trend.test(tab[1, ], colSums(tab)))
  expect_equal(unname(res$statistic)^2 * n / (n - 1), unname(trend$statistic), tolerance = 1e-10)
  p <- trend$p.value
  expect_lt(abs(res$p.value - p), 4.5 * sqrt(p * (1 - p) / 20000) + 0.005)
  skip_if_not_installed("coin")
  d <- data.frame(row = factor(rep(rep(1:2, 5), c(tab)), levels = 1:2),
                  col = factor(rep(rep(1:5, each = 2), c(tab)), levels = 1:5))
  lbl <- coin::lbl_test(row ~ col, data = d, scores = list(row = 1:2, col = 1:5))
  expect_equal(abs(unname(res$statistic)), abs(unname(coin::statistic(lbl))), tolerance = 1e-10)
  expect_lt(abs(res$p.value - coin::pvalue(lbl)), 4.5 * sqrt(p * (1 - p) / 20000) + 0.005)
})

test_that("esoph: drinking and cancer give a tiny two-sided p-value, printed with Z and T", {
  e <- xtabs(cbind(ncases, ncontrols) ~ alcgp, esoph)
  res <- vn_table_test(e, statistic = "linear", B = 999, seed = 1)
  # exact: the two tails of the law, far below what Monte Carlo could show
  expect_true(res$exact)
  less <- vn_table_test(e, statistic = "linear", alternative = "less")$p.value
  expect_lt(res$p.value, 1e-30)
  expect_gte(res$p.value, less)
  expect_lt(unname(res$statistic), -10)
  out <- capture.output(print(res))
  expect_match(out, "^Z = -1[0-9.]+, p-value < 2\\.2e-16$", all = FALSE)
  expect_match(out, "two-sided", all = FALSE)
  expect_match(out, "alternative hypothesis: true association of row and column scores is not equal to 0",
               all = FALSE, fixed = TRUE)
  expect_match(out, "^T = 3102, its permutation mean = 3243", all = FALSE)
  plot_file <- tempfile(fileext = ".pdf")
  pdf(plot_file)
  on.exit({ dev.off(); unlink(plot_file) })
  expect_invisible(plot(res))
})

test_that("scores times any power of ten leave the table test's p-value unchanged", {
  # ties are common in this small table, so a tolerance judged on the wrong
  # scale changes the p-value
  tab <- matrix(c(3, 2, 1, 2, 2, 2, 1, 2, 4), 3, byrow = TRUE)
  rs <- c(1, 2, 3)
  cs <- c(1, 2, 4)
  run <- function(k, statistic, alternative = "two.sided") {
    vn_table_test(tab, statistic = statistic, row_scores = rs * 10^k, col_scores = cs * 10^k,
                  alternative = alternative, B = 500, seed = 5)[c("p.value", "mid.p.value")]
  }
  cases <- list(c("linear", "two.sided"), c("linear", "greater"), c("mean_score", "two.sided"))
  for (case in cases) {
    base <- run(0, case[1], case[2])
    expect_gt(base$p.value, 0.05)
    for (k in -12:12) {
      expect_identical(run(k, case[1], case[2]), base, label = paste(case[1], case[2], k))
    }
  }
  # the statistics are printed on the user's scale
  small <- vn_table_test(tab, statistic = "mean_score", col_scores = cs * 1e-9, B = 10, seed = 1)
  large <- vn_table_test(tab, statistic = "mean_score", col_scores = cs, B = 10, seed = 1)
  expect_equal(unname(small$statistic), unname(large$statistic) * 1e-18, tolerance = 1e-12)
  lin <- vn_table_test(tab, statistic = "linear", row_scores = rs * 1e-9, B = 10, seed = 1)
  expect_equal(lin$linear[["T"]], sum(outer(rs, 1:3) * tab) * 1e-9, tolerance = 1e-12)
})

test_that("a test with nothing to test says so", {
  zero <- matrix(0L, 2, 3)
  for (statistic in c("pearson", "lr", "linear", "mean_score")) {
    expect_warning(res <- vn_table_test(zero, statistic = statistic, B = 20, seed = 1),
                   "nothing to test: the table has no counts", label = statistic)
    expect_identical(res$p.value, 1)
  }
  one_row <- matrix(c(0, 0, 3, 5), 2, byrow = TRUE)
  expect_warning(vn_table_test(one_row, B = 20, seed = 1), "fewer than two rows or two columns hold counts")
  tab <- matrix(c(3, 1, 2, 4, 0, 0), 3, byrow = TRUE)
  expect_warning(res <- vn_table_test(tab, statistic = "linear", row_scores = c(1, 1, 5), B = 20, seed = 1),
                 "the row scores are equal on every row that holds counts")
  expect_identical(res$p.value, 1)
  expect_no_warning(vn_table_test(tab[1:2, ], statistic = "linear", B = 20, seed = 1))
})

test_that("Z is coin's lbl_test statistic, with the sign of a two-level factor's scores", {
  skip_if_not_installed("coin")
  e <- xtabs(cbind(ncases, ncontrols) ~ alcgp, esoph)
  z <- unname(vn_table_test(e, statistic = "linear", B = 10, seed = 1)$statistic)
  long <- as.data.frame(as.table(e))
  long <- long[rep(seq_len(nrow(long)), long$Freq), 1:2]
  names(long) <- c("alcohol", "status")
  long$alcohol <- factor(long$alcohol, ordered = TRUE)
  # an unordered two-level factor is scored 1, 0 by lbl_test: the sign flips
  unordered <- coin::statistic(coin::lbl_test(alcohol ~ status, data = long))
  expect_equal(unname(unordered), -z, tolerance = 1e-10)
  long$status <- factor(long$status, ordered = TRUE)
  ordered <- coin::statistic(coin::lbl_test(alcohol ~ status, data = long))
  expect_equal(unname(ordered), z, tolerance = 1e-10)
})
