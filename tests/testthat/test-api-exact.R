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

test_that("the exact engine's laws are those of every table with the margins", {
  # each statistic's law, from the network over the columns, against the
  # values and probabilities of every table
  pearson <- function(m) {
    e <- outer(rowSums(m), colSums(m)) / sum(m)
    sum(((m - e)^2 / e)[e > 0])
  }
  log_p <- function(m) sum(lfactorial(m)) - sum(lfactorial(rowSums(m))) -
    sum(lfactorial(colSums(m))) + lfactorial(sum(m))
  for (name in names(small_tables)) {
    tab <- small_tables[[name]]
    brute <- tables_with_margins(rowSums(tab), colSums(tab))
    for (stat in c("pearson", "probability")) {
      f <- if (stat == "pearson") pearson else log_p
      k <- ns$table_kernel(tab, ns$table_statistics[[stat]], seq_len(nrow(tab)), seq_len(ncol(tab)),
                           "tables")
      law <- ns$exact_kernel_law(k, budgeted = FALSE)
      values <- vapply(brute$tables, f, 0)
      # the brute-force values grouped as the engine groups them
      group <- findInterval(values, law$value - 1e-9)
      expect_equal(as.vector(tapply(brute$prob, group, sum)), exp(law$log_p),
                   tolerance = 1e-12, label = paste(name, stat))
      expect_equal(law$value[sort(unique(group))], law$value, tolerance = 1e-12)
    }
  }
  # R x C tables ordered by their probability give fisher.test()'s exact p
  for (tab in list(small_tables$three, matrix(c(4, 0, 2, 1, 3, 0, 1, 2, 5, 0, 1, 2), 3))) {
    expect_equal(vn_table_test(tab, statistic = "probability")$p.value, fisher.test(tab)$p.value,
                 tolerance = 1e-10)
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

test_that("\"auto\" is exact within its budget and Monte Carlo beyond it, and says why", {
  small <- vn_table_test(small_tables$three)
  expect_true(isTRUE(small$exact))
  expect_null(small$p.value.ci)
  out <- capture.output(print(small))
  expect_true(any(grepl("^Exact: no Monte Carlo error", out)))
  expect_false(any(grepl("Wilson", out)))
  expect_null(small$reason.not.exact)
  # a work budget too small for the network sends "auto" to Monte Carlo, with
  # a word in summary(); "exact" runs the network whatever its work
  old <- ns$exact_work_second
  assignInNamespace("exact_work_second", 5, "vantrel")
  on.exit(assignInNamespace("exact_work_second", old, "vantrel"))
  for (call in list(quote(vn_table_test(tab, B = 50, seed = 1)),
                    quote(vn_table_test(tab, statistic = "probability", B = 50, seed = 1)),
                    quote(vn_table_test(c(tab), p = rep(1 / 9, 9), B = 50, seed = 1)))) {
    tab <- small_tables$three
    mc <- eval(call)
    expect_null(mc$exact)
    expect_length(mc$p.value.ci, 2)
    expect_match(paste(capture.output(summary(mc)), collapse = " "),
                 "not exact: the exact network of these margins needs more than about a second")
    call$method <- "exact"
    expect_true(isTRUE(eval(call)$exact))
  }
  strata <- array(c(2, 0, 1, 1, 0, 1, 2, 0, 1, 1, 0, 2, 3, 0, 0, 1), c(2, 2, 4))
  expect_null(vn_table_test(strata, statistic = "linear", B = 20, seed = 1)$exact)
  expect_true(vn_table_test(strata, statistic = "linear", method = "exact")$exact)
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
  expect_true(res$exact)
  expect_equal(res$p.value, sum(prob[total >= obs - 1e-9]), tolerance = 1e-12)
})

test_that("the exact engine is right where tables are sparse, large or extreme", {
  # a sparse 8 x 8 table of 40 units and its transpose give one p-value, which
  # the package's own Monte Carlo estimate confirms
  sparse <- matrix(c(0, 2, 1, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0, 1, 1, 1, 1, 1, 1, 2, 1, 0, 1,
                     1, 2, 1, 0, 1, 2, 0, 0, 2, 0, 0, 1, 0, 3, 0, 1, 2, 1, 0, 1, 0, 0, 0, 1,
                     0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 0), 8)
  a <- vn_table_test(sparse, statistic = "probability", method = "exact")
  b <- vn_table_test(t(sparse), statistic = "probability", method = "exact")
  expect_equal(a$p.value, b$p.value, tolerance = 1e-9)
  mc <- vn_table_test(sparse, statistic = "probability", method = "tables", B = 20000, seed = 2)
  expect_lt(abs(a$p.value - mc$p.value), 4.5 * sqrt(a$p.value * (1 - a$p.value) / 20000))
  # p-values far below double precision's range of probabilities, to a
  # relative 1e-9: one-sided 2 x 2 tests are hypergeometric tails
  for (tab in list(matrix(c(300, 0, 0, 300), 2), matrix(c(400, 3, 5, 390), 2),
                   matrix(c(2, 40, 45, 1), 2))) {
    res <- vn_table_test(tab, statistic = "linear", alternative = "greater")
    ref <- phyper(tab[1, 1] - 1, sum(tab[1, ]), sum(tab[2, ]), sum(tab[, 1]), lower.tail = FALSE)
    expect_equal(res$p.value, ref, tolerance = 1e-9)
    expect_equal(vn_table_test(tab, statistic = "probability")$p.value, fisher.test(tab)$p.value,
                 tolerance = 1e-9)
  }
  expect_equal(vn_table_test(matrix(c(300, 0, 0, 300), 2), statistic = "probability")$p.value,
               2 / choose(600, 300), tolerance = 1e-9)
  # tables with more units than enumeration could reach agree with fisher.test()
  tab <- margin.table(Titanic, c(1, 4))
  expect_equal(vn_table_test(tab, statistic = "probability")$p.value,
               fisher.test(tab, workspace = 2e6)$p.value, tolerance = 1e-9)
  tab <- occupationalStatus[1:3, 1:3]
  expect_equal(vn_table_test(tab, statistic = "probability", method = "exact")$p.value,
               fisher.test(tab)$p.value, tolerance = 1e-9)
})

test_that("strata take every additive statistic exactly, the probability too", {
  arr <- array(c(2, 1, 0, 2, 1, 1, 3, 0, 1, 1, 2, 2), c(2, 3, 2))
  laws <- lapply(1:2, function(k) tables_with_margins(rowSums(arr[, , k]), colSums(arr[, , k])))
  minus_log_p <- function(m) sum(lfactorial(m)) - sum(lfactorial(rowSums(m))) -
    sum(lfactorial(colSums(m))) + lfactorial(sum(m))
  v <- lapply(laws, function(l) vapply(l$tables, minus_log_p, 0))
  total <- outer(v[[1]], v[[2]], "+")
  prob <- outer(laws[[1]]$prob, laws[[2]]$prob)
  obs <- minus_log_p(arr[, , 1]) + minus_log_p(arr[, , 2])
  res <- vn_table_test(arr, statistic = "probability", method = "exact")
  expect_true(res$exact)
  expect_equal(res$p.value, sum(prob[total >= obs - log1p(1e-7)]), tolerance = 1e-12)
  # 2 x 2 x K, both one-sided tails, as mantelhaen.test(exact = TRUE)
  set.seed(4)
  arr <- array(rpois(4 * 12, 4) + 1, c(2, 2, 12))
  for (alternative in c("less", "greater")) {
    expect_equal(vn_table_test(arr, statistic = "linear", alternative = alternative)$p.value,
                 mantelhaen.test(arr, exact = TRUE, alternative = alternative)$p.value,
                 tolerance = 1e-9)
  }
  # the pooled Cochran-Mantel-Haenszel statistics are not sums over strata
  expect_error(vn_table_test(arr, statistic = "cmh_general", method = "exact"),
               "pools the strata before")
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

test_that("the goodness-of-fit test is chisq.test()'s, exact or with a reproducible Monte Carlo p", {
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
  exact <- vn_table_test(x, p = p)
  expect_true(exact$exact)
  expect_equal(exact$p.value, exact_p, tolerance = 1e-12)
  expect_equal(exact$mid.p.value, exact_p - sum(prob[abs(stat(outcomes) - stat(rbind(x))) <= 1e-9]) / 2,
               tolerance = 1e-12)
  # Monte Carlo: multinomial draws
  B <- 20000
  res <- vn_table_test(x, p = p, B = B, seed = 3, method = "tables")
  ref <- suppressWarnings(chisq.test(x, p = p))
  expect_identical(unname(res$statistic), unname(ref$statistic))
  expect_equal(res$residuals, unname(ref$residuals), tolerance = 1e-12)
  expect_equal(res$stdres, unname(ref$stdres), tolerance = 1e-12)
  expect_lt(abs(res$p.value - exact_p), 4.5 * sqrt(exact_p * (1 - exact_p) / B) + 2 / B)
  expect_identical(vn_table_test(x, p = p, B = B, seed = 3, threads = 1,
                                 method = "tables")[c("p.value",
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
  chunked <- vn_table_test(x, p = p, B = B, seed = 3, method = "shuffle")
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
