# Stratified tables: the null within strata against independent truths
# (the exact Mantel-Haenszel test, coin's blocked linear-by-linear test, a
# plain permutation within strata), the ways to give strata, and bad input.

test_that("2 x 2 x K tables match the exact Mantel-Haenszel test in both directions", {
  sparse <- array(c(2, 0, 1, 1,  0, 1, 2, 0,  1, 1, 0, 2,  3, 0, 0, 1), c(2, 2, 4))
  B <- 20000
  for (case in list(ucb = UCBAdmissions, sparse = sparse)) {
    z <- vn_table_test(case, statistic = "linear", B = 10, seed = 1)$statistic
    # without continuity correction the Mantel-Haenszel chi-square is Z^2
    mh <- mantelhaen.test(case, correct = FALSE)$statistic
    expect_equal(unname(z)^2, unname(mh), tolerance = 1e-10)
    for (alternative in c("less", "greater")) {
      p <- mantelhaen.test(case, exact = TRUE, alternative = alternative)$p.value
      res <- vn_table_test(case, statistic = "linear", alternative = alternative, B = B, seed = 6)
      expect_lt(abs(res$p.value - p), 4.5 * sqrt(p * (1 - p) / B) + 2 / B, label = alternative)
    }
  }
})

test_that("the stratified Z is the statistic of coin's lbl_test with a block", {
  skip_if_not_installed("coin")
  set.seed(3)
  arr <- array(rpois(36, 6), c(3, 4, 3))
  rs <- c(1, 2, 5)
  cs <- c(0, 1, 3, 4)
  long <- as.data.frame(as.table(arr))
  long <- long[rep(seq_len(nrow(long)), long$Freq), 1:3]
  names(long) <- c("r", "c", "s")
  long$r <- factor(long$r, ordered = TRUE)
  long$c <- factor(long$c, ordered = TRUE)
  lbl <- coin::lbl_test(r ~ c | s, data = long, scores = list(r = rs, c = cs))
  for (method in c("shuffle", "tables")) {
    res <- vn_table_test(arr, statistic = "linear", row_scores = rs, col_scores = cs, B = 50,
                         seed = 1, method = method)
    expect_equal(unname(res$statistic), unname(coin::statistic(lbl)), tolerance = 1e-10)
    expect_equal(res$linear[["sd T"]]^2, sum(vapply(1:3, function(k) {
      t <- arr[, , k]
      n <- sum(t)
      sum(rowSums(t) * (rs - sum(rowSums(t) * rs) / n)^2) *
        sum(colSums(t) * (cs - sum(colSums(t) * cs) / n)^2) / (n - 1)
    }, 0)), tolerance = 1e-12)
  }
})

test_that("the Pearson sum matches a plain permutation within strata", {
  arr <- array(c(5, 1, 2, 4, 3, 0,  1, 3, 2, 2, 0, 3), c(2, 3, 2))
  pearson <- function(t) suppressWarnings(chisq.test(t, correct = FALSE))$statistic
  observed <- sum(apply(arr, 3, pearson))
  B <- 4000
  # units of each stratum as row and column labels; the column labels shuffled
  set.seed(12)
  plain <- replicate(B, sum(vapply(1:2, function(k) {
    cells <- which(arr[, , k] > 0, arr.ind = TRUE)
    w <- arr[, , k][cells]
    r <- rep(cells[, 1], w)
    cc <- sample(rep(cells[, 2], w))
    pearson(table(factor(r, 1:2), factor(cc, 1:3)))
  }, 0)))
  p_plain <- (sum(plain >= observed - 1e-9) + 1) / (B + 1)
  for (method in c("shuffle", "tables")) {
    res <- vn_table_test(arr, B = B, seed = 2, method = method)
    expect_equal(unname(res$statistic), unname(observed), tolerance = 1e-12)
    expect_identical(res$parameter, c(df = 4))
    se <- sqrt(2 * p_plain * (1 - p_plain) / B)
    expect_lt(abs(res$p.value - p_plain), 5 * se, label = method)
    null <- vn_table_null(arr, B = B, seed = 2, method = method)
    expect_lt(abs(mean(null) - mean(plain)), 5 * sqrt(2 * var(plain) / B), label = method)
  }
})

test_that("a three-way table, factors with strata and both formulas give one test", {
  d <- as.data.frame(UCBAdmissions)
  units <- d[rep(seq_len(nrow(d)), d$Freq), 1:3]
  same <- c("statistic", "p.value", "mid.p.value", "max.null", "strata")
  from_table <- vn_table_test(UCBAdmissions, statistic = "lr", B = 300, seed = 3)
  expect_identical(vn_table_test(units$Admit, units$Gender, strata = units$Dept,
                                 statistic = "lr", B = 300, seed = 3)[same], from_table[same])
  expect_identical(vn_table_test(~ Admit + Gender | Dept, data = units, statistic = "lr",
                                 B = 300, seed = 3)[same], from_table[same])
  counts <- vn_table_test(Freq ~ Admit + Gender | Dept, data = d, statistic = "lr", B = 300,
                          seed = 3)
  expect_identical(counts[same], from_table[same])
  expect_identical(counts$data.name, "Admit and Gender by Dept (counts: Freq)")
  # the per-stratum statistics are those of each stratum's own table
  g2 <- apply(UCBAdmissions, 3, function(t) {
    e <- outer(rowSums(t), colSums(t)) / sum(t)
    2 * sum(t * log(t / e))
  })
  expect_equal(from_table$strata$statistic, unname(g2), tolerance = 1e-12)
  expect_equal(unname(from_table$statistic), sum(g2), tolerance = 1e-12)
  expect_identical(from_table$strata$stratum, LETTERS[1:6])
  # missing values are dropped from all three together
  units$Dept[c(1, 5)] <- NA
  with_na <- vn_table_test(units$Admit, units$Gender, strata = units$Dept, B = 50, seed = 3)
  expect_identical(with_na$na.dropped, 2L)
})

test_that("strata that cannot vary are left out and counted, and plot() shows the null", {
  arr <- UCBAdmissions
  arr[2, , "C"] <- 0      # one row holds all of stratum C
  res <- vn_table_test(arr, B = 400, seed = 4)
  expect_identical(res$strata$tested, c(TRUE, TRUE, FALSE, TRUE, TRUE, TRUE))
  expect_identical(res$strata$statistic[3], 0)
  expect_identical(res$parameter, c(df = 5))
  out <- capture.output(print(res))
  expect_match(paste(out, collapse = " "), "in each of 6 strata, 5 of which can vary",
               fixed = TRUE)
  null <- vn_table_null(arr, B = 400, seed = 4)
  expect_identical(vantrel:::table_null_of(res), null)
  expect_identical(res$max.null, max(null))
  lin <- vn_table_test(arr, statistic = "linear", B = 400, seed = 4)
  expect_true(is.nan(lin$strata$statistic[3]))
  plot_file <- tempfile(fileext = ".pdf")
  pdf(plot_file)
  on.exit({ dev.off(); unlink(plot_file) })
  expect_invisible(plot(lin))
  # nothing varies anywhere: said, and p = 1
  flat <- array(c(3, 0, 4, 0, 0, 0, 2, 5), c(2, 2, 2))
  expect_warning(none <- vn_table_test(flat, B = 20, seed = 1), "in none of the 2 strata")
  expect_identical(none$p.value, 1)
})

test_that("bad strata are refused or reported, naming the argument", {
  x <- factor(rep(c("a", "b"), 10))
  y <- factor(rep(c("u", "v", "v", "u"), 5))
  cases <- list(
    list(quote(vn_table_test(x, y, strata = rep(1:2, 5))), "'strata' must have one value per observation \\(20\\), not 10"),
    list(quote(vn_table_test(matrix(1:4, 2), strata = c(1, 2))), "'strata' must be a factor of the observations"),
    list(quote(vn_table_test(UCBAdmissions, strata = 1:6)), "'strata' must be NULL when 'x' is a three-way table"),
    list(quote(vn_table_null(x, strata = rep(1:2, 10))), "'strata' needs factors 'x' and 'y'"),
    list(quote(vn_table_test(array(c(1, 2, 3, NA), c(2, 2, 1)))), "'x' must not contain missing values"),
    list(quote(vn_table_test(array(1:8, c(2, 1, 4)))), "'x' must have at least 2 rows and 2 columns"),
    list(quote(vn_table_test(x, y, strata = rep(NA, 20))), "^'strata' \\(rep\\(NA, 20\\)\\) is missing \\(NA\\) for every one of the 20 observations, so none can be placed in a stratum"),
    list(quote(vn_table_null(x, y, strata = rep(NA, 20))), "^'strata' \\(rep\\(NA, 20\\)\\) is missing"),
    list(quote(vn_table_test(replace(x, 1:10, NA), y, strata = rep(c(1, NA), each = 10))), "^no observation has a value in each of 'x' \\(replace\\(x, 1:10, NA\\)\\), 'y', 'strata' .*\\(10 in 'x' .*, 10 in 'strata'")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]]))
  empty <- UCBAdmissions
  empty[, , "B"] <- 0
  expect_warning(res <- vn_table_test(empty, B = 20, seed = 1),
                 "'x': 1 stratum\\(s\\) without counts \\(B\\) left out")
  expect_identical(res$strata$stratum, c("A", "C", "D", "E", "F"))
})
