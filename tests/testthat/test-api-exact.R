# Exact p-values of small tables against brute-force enumeration and
# fisher.test(); residuals and effect sizes against chisq.test(),
# fisher.test() and mantelhaen.test(); the goodness-of-fit test against
# chisq.test() and the exact multinomial law.

ns <- asNamespace("vantrel")

small_tables <- list(
  two = matrix(c(3, 1, 1, 3), 2),
  sparse = matrix(c(2, 0, 1, 0, 3, 1), 2),
  three = matrix(c(3, 2, 1, 2, 2, 2, 1, 2, 4), 3, byrow = TRUE),
  zero_row = matrix(c(2, 0, 1, 1, 0, 2, 3, 0, 1), 3)
)

test_that("the enumeration finds every table with the margins and its probability", {
  for (name in names(small_tables)) {
    tab <- small_tables[[name]]
    r <- rowSums(tab)
    cc <- colSums(tab)
    brute <- tables_with_margins(r, cc)
    got <- ns$enumerate_tables(r, cc, 1e6)
    key <- function(m) paste(m, collapse = ",")
    expect_setequal(apply(got$cells, 2, key), vapply(brute$tables, key, ""))
    at <- match(vapply(brute$tables, key, ""), apply(got$cells, 2, key))
    expect_equal(exp(got$logp[at]), brute$prob, tolerance = 1e-13, label = name)
    # the budget: all of them fit in their own number, one fewer is refused
    expect_null(ns$enumerate_tables(r, cc, length(brute$tables) - 1))
    expect_equal(ncol(ns$enumerate_tables(r, cc, length(brute$tables))$cells),
                 length(brute$tables))
  }
  # R x C tables ordered by their probability give fisher.test()'s exact p
  for (tab in list(small_tables$three, matrix(c(4, 0, 2, 1, 3, 0, 1, 2, 5, 0, 1, 2), 3))) {
    got <- ns$enumerate_tables(rowSums(tab), colSums(tab), 1e6)
    obs <- sum(lfactorial(rowSums(tab))) + sum(lfactorial(colSums(tab))) -
      lfactorial(sum(tab)) - sum(lfactorial(tab))
    p <- exp(got$logp)
    expect_equal(sum(p[got$logp <= obs + 1e-7]), fisher.test(tab)$p.value, tolerance = 1e-10)
  }
})

test_that("exact p-values of every statistic equal a brute-force enumeration", {
  eps <- 1e-9
  for (name in names(small_tables)) {
    tab <- small_tables[[name]]
    all <- tables_with_margins(rowSums(tab), colSums(tab))
    expected <- function(m) outer(rowSums(m), colSums(m)) / sum(m)
    pearson <- function(m) {
      e <- expected(m)
      sum(((m - e)^2 / e)[e > 0])
    }
    lr <- function(m) {
      e <- expected(m)
      2 * sum((m * log(m / e))[m > 0])
    }
    for (stat in c("pearson", "lr")) {
      f <- if (stat == "pearson") pearson else lr
      values <- vapply(all$tables, f, 0)
      obs <- f(tab)
      res <- vn_table_test(tab, statistic = stat)
      expect_true(isTRUE(res$exact))
      expect_equal(res$exact.tables, length(all$tables))
      expect_equal(res$p.value, sum(all$prob[values >= obs - eps]), tolerance = 1e-12,
                   label = paste(name, stat))
      expect_equal(res$mid.p.value, sum(all$prob[values > obs + eps]) +
                     sum(all$prob[abs(values - obs) <= eps]) / 2, tolerance = 1e-12)
      expect_identical(res$statistic, vn_table_test(tab, statistic = stat, method = "tables",
                                                     B = 10, seed = 1)$statistic)
    }
    rs <- c(1, 2, 4)[seq_len(nrow(tab))]
    cs <- c(0, 1, 3)[seq_len(ncol(tab))]
    mean_score <- function(m) {
      n_i <- rowSums(m)
      means <- ifelse(n_i > 0, (m %*% cs) / n_i, 0)
      sum(n_i * (means - sum(colSums(m) * cs) / sum(m))^2)
    }
    values <- vapply(all$tables, mean_score, 0)
    res <- vn_table_test(tab, statistic = "mean_score", col_scores = cs)
    expect_equal(unname(res$statistic), mean_score(tab), tolerance = 1e-12)
    expect_equal(res$p.value, sum(all$prob[values >= mean_score(tab) - eps]), tolerance = 1e-12,
                 label = paste(name, "mean_score"))
    truth <- exact_linear(tab, rs, cs)
    for (alternative in c("two.sided", "less", "greater")) {
      res <- vn_table_test(tab, statistic = "linear", row_scores = rs, col_scores = cs,
                           alternative = alternative)
      expect_equal(res$p.value, truth$p[[alternative]], tolerance = 1e-12,
                   label = paste(name, alternative))
    }
  }
  # on a 2 x 2 table the one-sided linear-by-linear test is Fisher's
  for (tab in list(small_tables$two, matrix(c(7, 2, 3, 9), 2), matrix(c(0, 5, 4, 1), 2))) {
    for (alternative in c("less", "greater")) {
      res <- vn_table_test(tab, statistic = "linear", alternative = alternative)
      expect_equal(res$p.value, fisher.test(tab, alternative = alternative)$p.value,
                   tolerance = 1e-12)
    }
  }
})

test_that("\"auto\" is exact within the budget and Monte Carlo beyond it; \"exact\" says why not", {
  small <- vn_table_test(small_tables$three)
  expect_true(isTRUE(small$exact))
  expect_null(small$p.value.ci)
  out <- capture.output(print(small))
  expect_true(any(grepl("^Exact: over all .* tables", out)))
  expect_false(any(grepl("Wilson", out)))
  big <- matrix(c(20, 15, 12, 18, 14, 16, 11, 19, 17, 13, 15, 14, 16, 12, 18, 13), 4)
  mc <- vn_table_test(big, B = 50, seed = 1)
  expect_null(mc$exact)
  expect_length(mc$p.value.ci, 2)
  expect_error(vn_table_test(big, method = "exact"), "method = \"exact\" enumerates at most")
  # the table beyond a smaller budget is refused, not enumerated in part
  old <- ns$exact_cell_budget
  assignInNamespace("exact_cell_budget", 20, "vantrel")
  on.exit(assignInNamespace("exact_cell_budget", old, "vantrel"))
  expect_null(vn_table_test(small_tables$three, B = 20, seed = 1)$exact)
})

test_that("strata are exact by the convolution of their laws", {
  sparse <- array(c(2, 0, 1, 1, 0, 1, 2, 0, 1, 1, 0, 2, 3, 0, 0, 1), c(2, 2, 4))
  for (alternative in c("less", "greater")) {
    res <- vn_table_test(sparse, statistic = "linear", alternative = alternative)
    expect_true(isTRUE(res$exact))
    expect_equal(res$p.value, mantelhaen.test(sparse, exact = TRUE,
                                              alternative = alternative)$p.value,
                 tolerance = 1e-12)
  }
  # Pearson summed over strata, against every combination of the strata's tables
  arr <- array(c(2, 1, 0, 2, 1, 1, 1, 0, 2, 3, 1, 1), c(2, 3, 2))
  laws <- lapply(1:2, function(k) tables_with_margins(rowSums(arr[, , k]), colSums(arr[, , k])))
  pearson <- function(m) {
    e <- outer(rowSums(m), colSums(m)) / sum(m)
    sum((m - e)^2 / e)
  }
  v1 <- vapply(laws[[1]]$tables, pearson, 0)
  v2 <- vapply(laws[[2]]$tables, pearson, 0)
  total <- outer(v1, v2, "+")
  prob <- outer(laws[[1]]$prob, laws[[2]]$prob)
  obs <- pearson(arr[, , 1]) + pearson(arr[, , 2])
  res <- vn_table_test(arr)
  expect_equal(res$exact.tables, length(v1) * length(v2))
  expect_equal(res$p.value, sum(prob[total >= obs - 1e-9]), tolerance = 1e-12)
})

test_that("residuals are chisq.test()'s, per stratum for strata", {
  for (tab in c(small_tables, list(HairEyeColor[, , 1]))) {
    res <- vn_table_test(tab, B = 10, seed = 1)
    ref <- suppressWarnings(chisq.test(tab))
    for (what in c("expected", "residuals", "stdres")) {
      expect_equal(unname(res[[what]]), unname(ref[[what]]), tolerance = 1e-12)
    }
  }
  res <- vn_table_test(UCBAdmissions, B = 10, seed = 1)
  for (k in 1:6) {
    ref <- chisq.test(UCBAdmissions[, , k])
    expect_equal(res$stdres[, , k], unclass(ref$stdres), tolerance = 1e-12)
    expect_equal(res$expected[, , k], unclass(ref$expected), tolerance = 1e-12)
  }
})

test_that("effect sizes are fisher.test()'s odds ratio, mantelhaen.test()'s and Cramer's V", {
  cases <- list(matrix(c(3, 1, 1, 3), 2), matrix(c(12, 5, 7, 30), 2), matrix(c(0, 5, 4, 1), 2),
                matrix(c(6, 0, 2, 3), 2), matrix(c(150, 40, 60, 120), 2))
  for (tab in cases) {
    res <- vn_table_test(tab, B = 10, seed = 1)
    ref <- fisher.test(tab)
    expect_equal(res$estimate, ref$estimate, tolerance = 1e-9)
    expect_equal(res$conf.int, ref$conf.int, tolerance = 1e-9)
  }
  sparse <- array(c(2, 0, 1, 1, 0, 1, 2, 0, 1, 1, 0, 2, 3, 0, 0, 1), c(2, 2, 4))
  for (arr in list(UCBAdmissions, sparse)) {
    res <- vn_table_test(arr, B = 10, seed = 1)
    ref <- mantelhaen.test(arr)
    expect_equal(unname(res$estimate), unname(ref$estimate), tolerance = 1e-12)
    expect_equal(as.vector(res$conf.int), as.vector(ref$conf.int), tolerance = 1e-12)
  }
  tab <- HairEyeColor[, , 2]
  res <- vn_table_test(tab, B = 10, seed = 1)
  v <- sqrt(suppressWarnings(chisq.test(tab))$statistic / (sum(tab) * (min(dim(tab)) - 1)))
  expect_equal(unname(res$estimate), unname(v), tolerance = 1e-12)
  expect_true(any(grepl("Cramer's V", capture.output(print(res)))))
  g <- glance.vn_htest(vn_table_test(cases[[2]], B = 10, seed = 1))
  expect_equal(c(g$estimate, g$conf.low, g$conf.high),
               unname(c(fisher.test(cases[[2]])$estimate, fisher.test(cases[[2]])$conf.int)),
               tolerance = 1e-9)
  expect_identical(names(tidy.vn_htest(res))[c(9, 11, 12)],
                   c("estimate", "conf.low", "conf.high"))
})

test_that("the goodness-of-fit test is chisq.test()'s, with a reproducible Monte Carlo p", {
  x <- c(4, 9, 2, 5)
  p <- c(0.2, 0.3, 0.1, 0.4)
  # the exact law of the statistic over every outcome of the multinomial
  outcomes <- as.matrix(expand.grid(rep(list(0:sum(x)), 3)))
  outcomes <- outcomes[rowSums(outcomes) <= sum(x), ]
  outcomes <- cbind(outcomes, sum(x) - rowSums(outcomes))
  prob <- apply(outcomes, 1, dmultinom, prob = p)
  E <- sum(x) * p
  stat <- function(m) rowSums(sweep(sweep(m, 2, E)^2, 2, E, "/"))
  exact_p <- sum(prob[stat(outcomes) >= stat(rbind(x)) - 1e-9])
  B <- 20000
  res <- vn_table_test(x, p = p, B = B, seed = 3)
  ref <- suppressWarnings(chisq.test(x, p = p))
  expect_identical(unname(res$statistic), unname(ref$statistic))
  expect_equal(res$residuals, unname(ref$residuals), tolerance = 1e-12)
  expect_equal(res$stdres, unname(ref$stdres), tolerance = 1e-12)
  expect_lt(abs(res$p.value - exact_p), 4.5 * sqrt(exact_p * (1 - exact_p) / B) + 2 / B)
  expect_identical(vn_table_test(x, p = p, B = B, seed = 3, threads = 1)[c("p.value",
                                                                           "mid.p.value")],
                   res[c("p.value", "mid.p.value")])
  # a one-way table and the likelihood-ratio statistic; p by default equal
  tab <- as.table(c(a = 5, b = 9, c = 3))
  lr <- vn_table_test(tab, statistic = "lr", B = 20, seed = 1)
  e <- sum(tab) / 3
  expect_equal(unname(lr$statistic), 2 * sum(tab * log(tab / e)), tolerance = 1e-14)
  expect_identical(unname(lr$parameter), 2L)
  # the chunks: the same p whatever the chunk that a worker starts from
  old <- ns$chunk_budget
  assignInNamespace("chunk_budget", 1e5, "vantrel")
  on.exit(assignInNamespace("chunk_budget", old, "vantrel"))
  chunked <- vn_table_test(x, p = p, B = B, seed = 3)
  assignInNamespace("chunk_budget", old, "vantrel")
  expect_equal(chunked$p.value, exact_p, tolerance = 4.5 * sqrt(exact_p / B) + 2 / B)
  expect_error(vn_table_test(x, p = c(0.5, 0.5)), "'p' must be 4 non-negative")
  expect_error(vn_table_test(x, p = c(1, 1, 1, 1)), "must sum to 1")
  expect_equal(vn_table_test(x, p = c(1, 1, 1, 1), rescale.p = TRUE, B = 10, seed = 1)$statistic,
               vn_table_test(x, B = 10, seed = 1)$statistic)
  expect_error(vn_table_test(x, statistic = "linear"), "takes \"pearson\" or \"lr\"")
  expect_error(vn_table_test(matrix(1:4, 2), p = c(0.5, 0.5)), "'p' gives the probabilities")
})

test_that("residual plots and exact null distributions draw", {
  file <- tempfile(fileext = ".png")
  on.exit(unlink(file))
  grDevices::png(file, 400, 300)
  on.exit(grDevices::dev.off(), add = TRUE, after = FALSE)
  results <- list(vn_table_test(small_tables$three),
                  vn_table_test(HairEyeColor[, , 1], B = 10, seed = 1),
                  vn_table_test(UCBAdmissions, B = 10, seed = 1),
                  vn_table_test(c(4, 9, 2, 5), B = 10, seed = 1))
  for (res in results) expect_invisible(plot(res, what = "residuals"))
  expect_invisible(plot(results[[1]]))
  expect_invisible(plot(results[[4]]))
  expect_error(plot(vn_pvalue(1, c(0, 2)), what = "residuals"), "plots the residuals of a table")
})
