test_that("results print as R's tests do, with the Monte Carlo details", {
  out <- capture.output(print(vn_table_test(unclass(occupationalStatus), B = 99, seed = 5)))
  expect_match(out, "Monte Carlo permutation test of independence", all = FALSE)
  expect_match(out, "^X-squared = [0-9.]+, df = 49, p-value = 0\\.01$", all = FALSE)
  expect_match(out, "^Monte Carlo: 99 replicates, seed 5; mid-p-value = 0\\.01$", all = FALSE)
  expect_match(out, "^95% Wilson interval of the Monte Carlo p-value: 0 to 0\\.03", all = FALSE)
})

test_that("per-unit tables print sorted by p-value and cut to n rows", {
  res <- vn_network_test(iris[1:4], iris$Species, B = 99, seed = 1)
  out <- capture.output(print(res, n = 3))
  header <- grep("^ *var1 ", out)
  expect_length(header, 1)
  shown <- read.table(text = out[header + 0:3], header = TRUE)
  expect_identical(nrow(shown), 3L)
  expect_false(is.unsorted(shown$p.value))
  expect_match(out, "^\\.\\.\\. and 3 more$", all = FALSE)
  expect_match(out, "^Maximum over edges: max Fisher-z Q = ", all = FALSE)
  two <- capture.output(print(vn_two_table_test(matrix(c(5, 2, 1, 2, 4, 3), 2),
                                                matrix(c(3, 3, 2, 1, 2, 5), 2), seed = 1,
                                                n_samples = 500, max_se = 1)))
  expect_match(two, "^Acceptance rate: ", all = FALSE)
  expect_match(two, "^T1 = [0-9]+, T1 \\+ T2 = [0-9]+, p-value = ", all = FALSE)
})

test_that("per-unit tables carry Holm and BH adjusted p-values, printed with the family-wise note", {
  # pure noise over 20 variables: 190 edges
  set.seed(3)
  noise <- matrix(rnorm(40 * 20), 40, 20)
  net <- vn_network_test(noise, rep(1:2, 20), B = 199, seed = 3)
  expect_identical(net$units$p.holm, p.adjust(net$units$p.value, "holm"))
  expect_identical(net$units$p.BH, p.adjust(net$units$p.value, "BH"))
  expect_true(all(net$units$p.holm >= net$units$p.value))
  old <- options(width = 200)
  on.exit(options(old))
  out <- capture.output(print(net, n = 3))
  expect_match(out, "family-wise error over the 190 edges$", all = FALSE)
  expect_match(out, "^at once; p.holm does so edge by edge", all = FALSE)
  shown <- read.table(text = out[grep("^var1 ", trimws(out)) + 0:3], header = TRUE)
  expect_identical(names(shown), c("var1", "var2", "statistic", "df", "p.value", "p.holm", "p.BH",
                                   "p.asymp", "p.asymp.holm", "p.asymp.BH"))
  expect_identical(shown$p.holm, signif(sort(net$units$p.holm)[1:3], 4))
  m <- vn_multi_test(data.frame(cyl = mtcars$cyl, gear = mtcars$gear, carb = mtcars$carb),
                     mtcars$am, statistic = "mean_score", B = 99, seed = 1)
  expect_identical(m$units$p.BH, p.adjust(m$units$p.value, "BH"))
  expect_null(m$units$df)
})

test_that("statistics are named by their scale, with the chi-squared df where there is one", {
  tab <- unclass(occupationalStatus)
  names_of <- vapply(c("pearson", "lr", "linear", "mean_score"), function(s) {
    names(vn_table_test(tab, statistic = s, B = 9, seed = 1)$statistic)
  }, "")
  expect_identical(unname(names_of), c("X-squared", "G-squared", "Z", "mean-score SS"))
  # the reference df of Pearson's statistic is chisq.test's, counting rows and
  # columns with observations
  for (t in list(tab, unclass(HairEyeColor[, , 1]), rbind(tab, 0))) {
    expected <- suppressWarnings(chisq.test(t[rowSums(t) > 0, ]))$parameter
    expect_identical(vn_table_test(t, B = 9, seed = 1)$parameter, expected)
    expect_identical(vn_table_test(t, statistic = "lr", B = 9, seed = 1)$parameter, expected)
  }
  expect_null(vn_table_test(tab, statistic = "linear", B = 9, seed = 1)$parameter)
  # per-variable df of the multi-variable Pearson statistics, and their sum
  cars <- data.frame(cyl = factor(mtcars$cyl), carb = factor(mtcars$carb))
  m <- vn_multi_test(cars, mtcars$am, B = 9, seed = 1)
  df_each <- vapply(cars, function(v) unname(suppressWarnings(chisq.test(v, mtcars$am))$parameter),
                    1L)
  expect_identical(m$units$df, unname(df_each))
  expect_identical(m$parameter, c(df = sum(df_each)))
  # the network's edge Q against the groups that carry weight (more than 3 observations)
  g <- rep(c("a", "b", "c", "d"), c(70, 70, 7, 3))
  net <- suppressWarnings(vn_network_test(iris[1:4], g, B = 9, seed = 1))
  expect_identical(unique(net$units$df), 2L)
  expect_identical(net$parameter, c(df = 12L))
  expect_identical(names(net$statistic), "sum of Fisher-z Q")
  expect_identical(names(m$max$statistic), "max X-squared")
  ms <- vn_multi_test(cars, mtcars$am, statistic = "mean_score", B = 9, seed = 1)
  expect_identical(names(ms$statistic), "sum of mean-score SS")
})

# The graphics calls that drawing `expr` records, by name with their arguments.
recorded_calls <- function(expr) {
  grDevices::pdf(NULL, width = 8, height = 8)
  on.exit(grDevices::dev.off())
  grDevices::dev.control("enable")
  force(expr)
  lapply(grDevices::recordPlot()[[1]], function(e) {
    list(name = e[[2]][[1]]$name, args = e[[2]][-1])
  })
}

test_that("the network heat map has a colour key, and cell values where they fit", {
  heat <- function(p, what = "statistic") {
    set.seed(p)
    x <- matrix(rnorm(30 * p), 30, p)
    colnames(x) <- sprintf("gene_%02d", seq_len(p))
    res <- vn_network_test(x, rep(1:3, 10), B = 19, seed = 1)
    recorded_calls(plot(res, what = what))
  }
  for (p in c(5, 12, 30, 50)) {
    calls <- heat(p)
    # the key: one rectangle per colour of the map
    key <- Filter(function(e) e$name == "C_rect" && length(e$args[[2]]) > 1, calls)
    expect_length(key, 1)
    expect_length(key[[1]]$args[[2]], 20)
    # every variable labelled on both axes
    axes <- Filter(function(e) e$name == "C_axis", calls)
    expect_identical(lapply(axes, function(e) sort(e$args[[3]])),
                     rep(list(sprintf("gene_%02d", seq_len(p))), 2))
    # the values of all p (p - 1) cells are written up to 12 variables
    texts <- Filter(function(e) e$name == "C_text", calls)
    written <- max(vapply(texts, function(e) length(e$args[[2]]), 1L))
    if (p <= 12) expect_identical(written, as.integer(p * (p - 1))) else expect_lt(written, p)
  }
})

test_that("heat map labels stay short: no exponents from 1 up, the p-value key at powers of ten", {
  set.seed(4)
  x <- matrix(rnorm(60 * 5), 60, 5)
  # opposite correlations of the first two variables in the two groups: a
  # statistic in the hundreds
  x[, 2] <- x[, 1] * rep(c(1, -1), 30) + rnorm(60, sd = 0.1)
  res <- vn_network_test(x, rep(1:2, 30), B = 999, seed = 1)
  expect_gt(max(res$units$statistic), 100)
  text_labels <- function(calls) {
    lapply(Filter(function(e) e$name == "C_text", calls), function(e) e$args[[2]])
  }
  cells <- text_labels(recorded_calls(plot(res)))
  cells <- cells[[which.max(lengths(cells))]]
  expect_length(cells, 20)
  expect_false(any(grepl("e+", cells, fixed = TRUE)))
  expect_true(as.character(round(max(res$units$statistic))) %in% cells)
  keys <- text_labels(recorded_calls(plot(res, what = "p.value")))
  expect_true(list(c("1", "0.1", "0.01", "0.001")) %in% keys)
})

test_that("plots draw without error and return the result invisibly", {
  pdf(NULL)
  on.exit(dev.off())
  tab <- unclass(occupationalStatus)
  res <- vn_table_test(tab, B = 99, seed = 5)
  expect_invisible(plot(res))
  expect_invisible(plot(vn_pvalue(3, rnorm(50))))
  net <- vn_network_test(iris[1:4], iris$Species, B = 19, seed = 1)
  expect_invisible(plot(net))
  expect_invisible(plot(net, what = "p.value"))
  multi <- vn_multi_test(data.frame(cyl = factor(mtcars$cyl), gear = factor(mtcars$gear)),
                         mtcars$am, B = 19, seed = 1)
  expect_invisible(plot(multi))
  expect_invisible(plot(multi, what = "p.value"))
  expect_invisible(plot(vn_table_test(~ cyl + gear, data = mtcars, statistic = "linear", B = 19,
                                      seed = 1)))
  expect_error(plot(suppressWarnings(vn_two_table_test(diag(2) + 1, diag(2) + 2, seed = 1,
                                                       n_samples = 10, burn_in = 10))),
               "no plot for the two-table comparison")
})

test_that("the package citation names the team and a year, without a warning", {
  expect_no_warning(cit <- citation("vantrel"))
  expect_identical(format(cit$author, include = c("given", "family")), "vantrel developers")
  expect_match(cit$year, "^[0-9]{4}$")
})
