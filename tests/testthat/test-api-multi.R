cars <- data.frame(cyl = factor(mtcars$cyl), gear = factor(mtcars$gear),
                   carb = factor(mtcars$carb), vs = factor(mtcars$vs))
am <- factor(mtcars$am, labels = c("automatic", "manual"))

test_that("the multi-variable test agrees with a direct call of the compiled routine", {
  for (statistic in c("pearson", "mean_score")) {
    res <- vn_multi_test(cars, am, statistic = statistic, B = 199, seed = 5)
    codes <- unlist(lapply(cars, function(v) match(as.character(v), levels(v)) - 1L))
    direct <- call_multi(codes, n_obs = 32, n_vars = 4, n_groups = 2, labels = mtcars$am,
                         n_levels = c(3, 3, 6, 2), cluster_ids = integer(32), n_clusters = 0,
                         ordinal = statistic == "mean_score", n_rep = 199,
                         seed = routine_seed(5))
    r <- direct$result
    expect_identical(unname(c(res$statistic, res$max$statistic)),
                     unname(r[c("observed_sum", "observed_max")]))
    expect_identical(c(res$p.value, res$mid.p.value, as.vector(res$p.value.ci)),
                     unname(r[c("sum_p_value", "sum_mid_p_value", "sum_ci_lower", "sum_ci_upper")]))
    expect_identical(c(res$max$p.value, res$max$mid.p.value, as.vector(res$max$p.value.ci)),
                     unname(r[c("max_p_value", "max_mid_p_value", "max_ci_lower", "max_ci_upper")]))
    expect_identical(c(res$max.null, res$max$max.null),
                     unname(r[c("largest_null_sum", "largest_null_max")]))
    expect_identical(res$units$statistic, direct$stat_obs)
    expect_identical(res$units$p.value, direct$p_var)
    expect_identical(res$units$variable, c("cyl", "gear", "carb", "vs"))
    expect_identical(res$units$levels, c(3L, 3L, 6L, 2L))
  }
})

test_that("per-variable statistics are Pearson and mean-score statistics of group by level", {
  res <- vn_multi_test(cars, am, B = 9, seed = 1)
  pearson <- vapply(cars, function(v) {
    unname(suppressWarnings(chisq.test(table(am, v), correct = FALSE))$statistic)
  }, numeric(1))
  expect_equal(res$units$statistic, unname(pearson), tolerance = 1e-12)
  ms <- vn_multi_test(cars, am, statistic = "mean_score", B = 9, seed = 1)
  mean_score <- vapply(cars, function(v) {
    s <- as.integer(v) - 1
    n_g <- table(am)
    means <- tapply(s, am, mean)
    sum(n_g * (means - mean(s))^2)
  }, numeric(1))
  expect_equal(ms$units$statistic, unname(mean_score), tolerance = 1e-12)
  expect_equal(unname(res$statistic), sum(pearson), tolerance = 1e-12)
  expect_equal(unname(res$max$statistic), max(pearson), tolerance = 1e-12)
})

test_that("level order decides the mean scores; other input forms give the same codes", {
  v <- factor(c("b", "c", "a", "a", "c", "b", "c", "a"), levels = c("c", "a", "b"))
  expect_identical(vantrel:::factor_codes(v), c(2L, 0L, 1L, 1L, 0L, 2L, 0L, 1L))
  g <- c(1, 1, 1, 1, 2, 2, 2, 2)
  a <- vn_multi_test(data.frame(v = v), g, statistic = "mean_score", B = 20, seed = 9)
  direct <- call_multi(c(2L, 0L, 1L, 1L, 0L, 2L, 0L, 1L), n_obs = 8, n_vars = 1, n_groups = 2,
                       labels = rep(0:1, each = 4), n_levels = 3, cluster_ids = integer(8),
                       n_clusters = 0, ordinal = 1, n_rep = 20, seed = routine_seed(9))
  expect_identical(a$units$statistic, direct$stat_obs)
  alphabetical <- vn_multi_test(data.frame(v = factor(as.character(v))), g,
                                statistic = "mean_score", B = 20, seed = 9)
  expect_false(identical(alphabetical$units$statistic, a$units$statistic))
  # a list, a single factor and a character matrix are read like the data frame
  keep <- c("statistic", "p.value", "mid.p.value", "max", "units")
  expect_identical(vn_multi_test(list(v = v), g, statistic = "mean_score", B = 20, seed = 9)[keep], a[keep])
  l <- vn_multi_test(v, g, statistic = "mean_score", B = 20, seed = 9)
  expect_identical(l$units$variable, "V1")
  expect_identical(l$units$statistic, a$units$statistic)
  chars <- as.matrix(data.frame(cyl = as.character(mtcars$cyl), gear = as.character(mtcars$gear)))
  expect_identical(vn_multi_test(chars, am, B = 20, seed = 2)[keep],
                   vn_multi_test(cars[c("cyl", "gear")], am, B = 20, seed = 2)[keep])
})

test_that("clusters are passed as 0-based identifiers; singletons change nothing", {
  single <- vn_multi_test(cars, am, cluster = rownames(mtcars), B = 99, seed = 4)
  plain <- vn_multi_test(cars, am, B = 99, seed = 4)
  expect_identical(single$n_clusters, 32L)
  # singletons in row order relabel exactly like the plain permutation
  ordered <- vn_multi_test(cars, am, cluster = 1:32, B = 99, seed = 4)
  keep <- c("statistic", "p.value", "mid.p.value", "p.value.ci", "max", "units")
  expect_identical(ordered[keep], plain[keep])
  # clusters within groups, named "0 x", "0 y", "1 x" and "1 y"
  cl <- paste(mtcars$am, rep(c("x", "y"), 16))
  res <- vn_multi_test(cars, am, cluster = cl, B = 99, seed = 4)
  direct <- call_multi(unlist(lapply(cars, function(v) as.integer(v) - 1L)), n_obs = 32,
                       n_vars = 4, n_groups = 2, labels = mtcars$am, n_levels = c(3, 3, 6, 2),
                       cluster_ids = 2L * mtcars$am + rep(0:1, 16), n_clusters = 4, ordinal = 0,
                       n_rep = 99, seed = routine_seed(4))
  expect_identical(c(res$p.value, res$max$p.value),
                   unname(direct$result[c("sum_p_value", "max_p_value")]))
  expect_identical(res$units$p.value, direct$p_var)
})

test_that("seed = NULL takes the seed from set.seed()", {
  set.seed(5)
  a <- vn_multi_test(cars, am, B = 50)
  expect_identical(a$seed, seed_after(5))
  expect_identical(without_call(a),
                   without_call(vn_multi_test(cars, am, B = 50, seed = seed_after(5))))
})

test_that("numeric columns with many values are pointed out before they become factors", {
  expect_warning(vn_multi_test(iris[1:4], iris$Species, B = 9, seed = 1),
                 "Sepal.Length \\(35 values\\).*cut\\(\\)")
  # few distinct values, as in codes stored as numbers, pass silently
  expect_no_warning(vn_multi_test(mtcars[c("cyl", "gear", "carb")], mtcars$am, B = 9, seed = 1))
  expect_no_warning(vn_multi_test(data.frame(x = factor(iris$Sepal.Length)), iris$Species, B = 9, seed = 1))
})

test_that("clusters are refused unless each lies within one group", {
  expect_error(vn_multi_test(cars, am, cluster = rep(1, 32), B = 9, seed = 1),
               "one cluster holds every observation.*would not depend on the data")
  # some clusters split between groups: the observed grouping is no relabelling
  expect_error(vn_multi_test(cars, am, cluster = rep(1:4, each = 8), B = 9, seed = 1),
               paste0("'cluster': 3 cluster\\(s\\) hold observations of different groups ",
                      "\\(1, 3, 4\\); relabelling moves whole clusters.*not among the relabellings"))
  # paired and matched designs: every cluster holds every group
  paired <- "every cluster holds observations of every group, as in a paired or matched design"
  stratified <- "stratified table test: vn_table_test\\(\\) with the clusters as 'strata'"
  expect_error(vn_multi_test(education ~ case, data = infert, cluster = stratum, B = 9),
               paste0(paired, ".*", stratified))
  expect_error(vn_multi_test(cut(extra, 3) ~ group, data = sleep, cluster = ID, B = 9),
               paste0(paired, ".*", stratified))
  sleep_wide <- data.frame(a = sleep$extra, b = rev(sleep$extra))
  err <- tryCatch(vn_network_test(sleep_wide, sleep$group, cluster = sleep$ID, B = 9),
                  error = conditionMessage)
  expect_match(err, paired)
  expect_no_match(err, "strata")
  expect_no_error(vn_multi_test(cars, am, cluster = paste(mtcars$am, rep(1:4, 8)), B = 9, seed = 1))
})

test_that("a multi-variable result plots with the default arguments", {
  plot_file <- tempfile(fileext = ".pdf")
  pdf(plot_file)
  on.exit({ dev.off(); unlink(plot_file) })
  res <- vn_multi_test(data.frame(cyl = factor(mtcars$cyl), gear = factor(mtcars$gear)),
                       mtcars$am, B = 200, seed = 1)
  expect_invisible(plot(res))
  expect_invisible(plot(res, xlim = c(0, 40)))
  expect_invisible(plot(res, what = "p.value"))
})

test_that("Pearson statistics get asymptotic p-values; a floor on the adjusted ones is named", {
  res <- vn_multi_test(cars, am, B = 99, seed = 1)
  chisq <- vapply(cars, function(v) {
    suppressWarnings(chisq.test(table(am, v), correct = FALSE))$p.value
  }, numeric(1))
  expect_equal(res$units$p.asymp, unname(chisq), tolerance = 1e-12)
  expect_identical(res$units$p.asymp.BH, p.adjust(res$units$p.asymp, "BH"))
  expect_identical(res$units$p.asymp.holm, p.adjust(res$units$p.asymp, "holm"))
  # 4 variables, B = 99: m / (B + 1) = 0.04, Holm can reach 0.05
  expect_no_match(c(printed(res), printed(summary(res))), "cannot fall below")
  # 6 variables, B = 99: it cannot; the print-out says so, the summary why
  six <- vn_multi_test(mtcars[c("cyl", "gear", "carb", "vs", "am", "gear")], mtcars$vs, B = 99,
                       seed = 1)
  expect_match(printed(six), "p.holm cannot fall below 0.05 at this B")
  out <- printed(summary(six))
  expect_match(out, "p.holm cannot fall below 0.05 for 6 variables \\(it is at least 0.06\\)")
  expect_match(out, "B = 120 or more")
  # the mean-score statistic has no chi-squared reference on its scale
  expect_null(vn_multi_test(cars, am, statistic = "mean_score", B = 9, seed = 1)$units$p.asymp)
})

test_that("the summary says when degrees of freedom differ; one variable is shown once", {
  # a 2-level variable strongly associated with the grouping next to five
  # 12-level variables that are not: the sum and the maximum are drawn to the
  # variables with many df
  set.seed(2)
  g <- rep(1:2, each = 100)
  d <- data.frame(two = factor(ifelse(runif(200) < ifelse(g == 1, 0.3, 0.6), "y", "n")))
  for (k in 1:5) d[[paste0("v", k)]] <- factor(sample(letters[1:12], 200, TRUE))
  res <- vn_multi_test(d, g, B = 199, seed = 1)
  expect_match(printed(summary(res)),
               paste0("The variables' degrees of freedom differ \\(1 to 11\\): the ",
                      "sum and the maximum add and compare raw statistics"))
  expect_no_match(printed(res), "degrees of freedom differ")
  expect_no_match(printed(summary(vn_multi_test(d[-1], g, B = 19, seed = 1))),
                  "degrees of freedom differ")
  # one variable: its sum is its maximum, shown once
  one <- printed(vn_multi_test(d["two"], g, B = 99, seed = 1))
  expect_no_match(c(one, printed(summary(vn_multi_test(d["two"], g, B = 99, seed = 1)))),
                  "Maximum over|over the 1 variables")
  expect_match(one, "sum of X-squared = ")
})
