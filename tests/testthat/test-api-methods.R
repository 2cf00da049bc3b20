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
  # n = Inf shows every row; a missing or negative n is refused before anything prints
  all_rows <- capture.output(print(res, n = Inf))
  expect_length(grep("^ *(Sepal|Petal)\\.", all_rows), 6)
  # a table result with an estimate prints every row too: `n` is not passed on to
  # the print-out of the estimate
  tab <- vn_table_test(unclass(occupationalStatus), B = 19, seed = 5)
  expect_false(is.null(tab$estimate))
  expect_identical(capture.output(print(tab, n = Inf)), capture.output(print(tab)))
  expect_false(any(grepl("^\\.\\.\\. and [0-9]+ more$", all_rows)))
  for (bad in list(NA, -1, 2.5, "3", 1:2)) {
    expect_silent(expect_error(print(res, n = bad), "^'n' must be a whole number"))
  }
  two <- capture.output(print(vn_two_table_test(matrix(c(5, 2, 1, 2, 4, 3), 2),
                                                matrix(c(3, 3, 2, 1, 2, 5), 2), seed = 1,
                                                n_samples = 500, max_se = 1,
                                                method = "chain")))
  expect_match(two, "^Acceptance rate: ", all = FALSE)
  expect_match(two, "^T1 = [0-9]+, T1 \\+ T2 = [0-9]+, p-value = ", all = FALSE)
})

test_that("per-unit tables carry Holm and BH adjusted p-values; the notes on them are in summary()", {
  # pure noise over 20 variables: 190 edges
  set.seed(3)
  noise <- matrix(rnorm(40 * 20), 40, 20)
  net <- vn_network_test(noise, rep(1:2, 20), B = 199, seed = 3)
  expect_identical(net$units$p.holm, p.adjust(net$units$p.value, "holm"))
  expect_identical(net$units$p.BH, p.adjust(net$units$p.value, "BH"))
  expect_true(all(net$units$p.holm >= net$units$p.value))
  old <- options(width = 200)
  on.exit(options(old))
  # the print-out: the test, the maximum, the strongest edges with their Monte
  # Carlo p-values, and one line that points to summary()
  out <- capture.output(print(net, n = 3))
  shown <- read.table(text = out[grep("^var1 ", trimws(out)) + 0:3], header = TRUE)
  expect_identical(names(shown), c("var1", "var2", "statistic", "df", "p.value", "p.holm", "p.BH"))
  expect_identical(shown$p.holm, signif(sort(net$units$p.holm)[1:3], 4))
  expect_match(out, "^summary\\(\\) adds notes on these p-values \\(p.holm cannot fall below 0.05 at this B\\) and the asymptotic ones \\(p.asymp\\)\\.$", all = FALSE)
  expect_no_match(paste(out, collapse = " "), "family-wise|Benjamini|chi-squared reference|smallest Monte Carlo")
  # the summary: every column of the strongest edges, and the notes
  s <- capture.output(print(summary(net, n = 3)))
  shown <- read.table(text = s[grep("^var1 ", trimws(s)) + 0:3], header = TRUE)
  expect_identical(names(shown), c("var1", "var2", "statistic", "df", "p.value", "p.holm", "p.BH",
                                   "p.asymp", "p.asymp.holm", "p.asymp.BH"))
  expect_match(s, "^p.holm: Holm-adjusted, family-wise error; p.BH: Benjamini-Hochberg-adjusted", all = FALSE)
  expect_match(s, "^df: of the chi-squared reference, for orientation", all = FALSE)
  expect_match(s, "family-wise error over the 190 edges at once; p.holm does so edge by edge\\.$",
               all = FALSE)
  expect_match(s, "so p.holm cannot fall below 0.05 for 190 edges", all = FALSE)
  m <- vn_multi_test(data.frame(cyl = mtcars$cyl, gear = mtcars$gear, carb = mtcars$carb),
                     mtcars$am, statistic = "mean_score", B = 99, seed = 1)
  expect_identical(m$units$p.BH, p.adjust(m$units$p.value, "BH"))
  expect_null(m$units$df)
  # no df, no asymptotic p-values and no floor: none of their notes
  expect_match(printed(m), "summary() adds notes on these p-values.", fixed = TRUE)
  expect_no_match(printed(summary(m)), "p.asymp|chi-squared reference|smallest Monte Carlo")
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
    # the values of all p (p - 1) cells are written up to 12 variables, and
    # beyond either all or none
    texts <- Filter(function(e) e$name == "C_text", calls)
    written <- max(vapply(texts, function(e) length(e$args[[2]]), 1L))
    if (p <= 12) expect_identical(written, as.integer(p * (p - 1)))
    expect_true(written < p || written == p * (p - 1))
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
  # the key in p at powers of ten, but where the thresholds' labels take their place
  key <- keys[vapply(keys, function(k) "0.05" %in% k, TRUE)][[1]]
  expect_true("1" %in% key)
  expect_true(all(key %in% c("1", "0.1", "0.01", "0.001", "0.05", "Holm", "BH", "Holm, BH")))
})

test_that("an exact two-table result plots its conditional law, the observed value marked", {
  res <- vn_two_table_test(matrix(c(8, 2, 1, 3, 1, 6), 2), matrix(c(3, 3, 2, 1, 2, 5), 2),
                           method = "exact", seed = 1)
  law <- res$conditional.law
  calls <- recorded_calls(expect_invisible(plot(res)))
  spikes <- Filter(function(e) e$name == "C_plotXY", calls)
  expect_length(spikes, 1)
  xy <- spikes[[1]]$args
  expect_identical(xy[[1]]$x, law$T1)
  expect_identical(xy[[1]]$y, law$probability)
  expect_identical(xy[[2]], "h")
  # red: the values at most as probable as the observed one, itself included
  red <- xy[[5]] == xy[[5]][law$T1 == res$statistic]
  expect_identical(red, law$probability <= law$probability[law$T1 == res$statistic])
  expect_true(any(red) && !all(red))
  marks <- Filter(function(e) e$name == "C_abline", calls)
  expect_identical(marks[[1]]$args[[4]], unname(res$statistic))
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
})

# The recorded graphics calls named `name`, and the arguments of the first.
calls_named <- function(calls, name) Filter(function(e) e$name == name, calls)
first_args <- function(calls, name) calls_named(calls, name)[[1]]$args
# The vertical lines that abline() drew.
vertical_lines <- function(calls) {
  unlist(lapply(calls_named(calls, "C_abline"), function(e) e$args[[4]]))
}

test_that("heat map cells sit at their edges' positions, also with repeated variable names", {
  set.seed(5)
  x <- matrix(rnorm(40 * 5), 40, 5)
  x[, 4] <- x[, 2] * rep(c(1, -1), 20) + rnorm(40, sd = 0.3)
  colnames(x) <- c("a", "b", "a", "c", "b")
  res <- vn_network_test(x, rep(1:2, 20), B = 19, seed = 1)
  # edge k joins the variables in positions (1, 2), (1, 3), ..., (4, 5)
  expected <- matrix(NA_real_, 5, 5)
  ends <- which(upper.tri(expected), arr.ind = TRUE)
  ends <- ends[order(ends[, 1], ends[, 2]), ]
  expected[ends] <- res$units$statistic
  expected[ends[, 2:1]] <- res$units$statistic
  # a palette of many colours, so that the colour codes that image() receives
  # tell the cells apart
  cols <- gray.colors(1000)
  zlim <- c(0, max(res$units$statistic))
  calls <- recorded_calls(plot(res, col = cols, zlim = zlim))
  breaks <- seq(zlim[1], zlim[2], length.out = length(cols) + 1)
  # the first variable's row at the top
  expect_equal(first_args(calls, "C_image")[[3]],
               matrix(.bincode(expected[, 5:1], breaks, TRUE, TRUE) - 1L, 5))
  axes <- calls_named(calls, "C_axis")
  labels <- c("a", "b", "a.1", "c", "b.1")
  expect_identical(lapply(axes, function(e) e$args[[3]]), list(labels, labels))
  expect_equal(lapply(axes, function(e) e$args[[2]]), list(1:5, 5:1))
  # the key has the user's colours
  key <- Filter(function(e) length(e$args[[2]]) > 1, calls_named(calls, "C_rect"))
  expect_identical(key[[1]]$args$col, cols)
})

test_that("heat maps write their cells in one number format", {
  net <- vn_network_test(iris[1:4], iris$Species, B = 1999, seed = 1)
  expect_true(min(net$units$statistic) < 10 && max(net$units$statistic) >= 10)
  cells <- function(calls) {
    labels <- lapply(calls_named(calls, "C_text"), function(e) e$args[[2]])
    labels[[which.max(lengths(labels))]]
  }
  statistics <- cells(recorded_calls(plot(net)))
  expect_length(statistics, 12)
  expect_true(all(grepl("^[0-9]+$", statistics)))
  p_values <- cells(recorded_calls(plot(net, what = "p.value")))
  # the decimals that show 1 / (B + 1) = 0.0005, for every cell
  expect_true(all(grepl("^[01]\\.[0-9]{4}$", p_values)))
  expect_true("0.0005" %in% p_values)
})

test_that("large heat maps show the variables of the strongest edges, named alike on both axes", {
  set.seed(6)
  x <- matrix(rnorm(30 * 60), 30, 60)
  colnames(x) <- sprintf("v%02d", 1:60)
  x[, 57] <- x[, 3] * rep(c(1, -1), 15) + rnorm(30, sd = 0.1)
  res <- vn_network_test(x, rep(1:2, 15), B = 19, seed = 1)
  strongest <- res$units[which.max(res$units$statistic), c("var1", "var2")]
  expect_identical(unlist(strongest, use.names = FALSE), c("v03", "v57"))
  axis_labels <- function(calls) lapply(calls_named(calls, "C_axis"), function(e) e$args[[3]])
  calls <- recorded_calls(plot(res))
  labels <- axis_labels(calls)
  expect_length(labels[[1]], 50)
  expect_identical(labels[[2]], labels[[1]])
  expect_true(all(c("v03", "v57") %in% labels[[1]]))
  expect_false(is.unsorted(labels[[1]]))
  expect_identical(dim(first_args(calls, "C_image")[[3]]), c(50L, 50L))
  notes <- unlist(lapply(calls_named(calls, "C_mtext"), function(e) e$args[[1]]))
  expect_true(any(grepl("50 of 60 variables.*plot\\(x, variables = \\)", notes)))
  # the user's choice, by name or position
  chosen <- recorded_calls(plot(res, variables = c("v57", "v03", "v10")))
  expect_identical(axis_labels(chosen), rep(list(c("v03", "v10", "v57")), 2))
  expect_identical(dim(first_args(chosen, "C_image")[[3]]), c(3L, 3L))
  expect_identical(axis_labels(recorded_calls(plot(res, variables = c(3, 57)))),
                   rep(list(c("v03", "v57")), 2))
  # all 60 at the user's wish: every second variable labelled, the same on both axes
  every <- axis_labels(recorded_calls(plot(res, variables = 1:60)))
  expect_identical(every, rep(list(sprintf("v%02d", seq(1, 60, by = 2))), 2))
  expect_error(plot(res, variables = c("v01", "w1")), "'variables' names variables .*: w1")
  expect_error(plot(res, variables = c(0, 61)), "'variables' must be names .* from 1 to 60")
  expect_error(plot(res, variables = "v01"), "'variables' must select at least 2 variables")
  multi <- vn_multi_test(data.frame(a = rep(1:2, 10)), rep(1:2, each = 10), B = 9, seed = 1)
  expect_error(plot(multi, variables = "a"), "'variables' selects .* network test")
})

test_that("p-value plots use -log10 with 0.05 and the adjusted thresholds marked", {
  # the thresholds split the raw p-values exactly where the adjusted ones pass 0.05
  set.seed(7)
  for (m in c(1, 5, 40)) {
    for (round in 1:20) {
      p <- c(runif(m) * runif(1)^4, 0.05 / m)
      units <- data.frame(p.value = p, p.holm = p.adjust(p, "holm"), p.BH = p.adjust(p, "BH"))
      cut <- vantrel:::adjusted_thresholds(units)
      expect_identical(p <= cut[["Holm"]], units$p.holm <= 0.05)
      expect_identical(p <= cut[["BH"]], units$p.BH <= 0.05)
    }
  }
  cars <- data.frame(cyl = factor(mtcars$cyl), gear = factor(mtcars$gear),
                     carb = factor(mtcars$carb), vs = mtcars$vs)
  m <- vn_multi_test(cars, mtcars$am, B = 999, seed = 2)
  calls <- recorded_calls(plot(m, what = "p.value"))
  points <- first_args(calls, "C_plotXY")[[1]]
  expect_equal(points$x, sort(-log10(m$units$p.value)))
  cut <- vantrel:::adjusted_thresholds(m$units)
  expect_equal(sort(vertical_lines(calls)), sort(unique(-log10(cut))))
  labels <- unlist(lapply(calls_named(calls, "C_mtext"), function(e) e$args[[1]]))
  expect_true("0.05" %in% labels)
  expect_true(any(grepl("Holm", labels)) && any(grepl("BH", labels)))
  # the axis is labelled in p
  expect_true(list(c("1", "0.1", "0.01", "0.001")) %in%
                lapply(calls_named(calls, "C_axis"), function(e) e$args[[3]]))
  # with B too small for the adjustments to reach 0.05 the plot says so
  small <- vn_multi_test(cars, mtcars$am, B = 19, seed = 2)
  subtitle <- first_args(recorded_calls(plot(small, what = "p.value")), "C_title")[[2]]
  expect_match(subtitle, "Holm and BH 5% thresholds lie below 1/\\(B \\+ 1\\) = 0.05")
})

test_that("null histograms mark both tails of a two-sided test and say when they simulate again", {
  tab <- unclass(table(mtcars$cyl, mtcars$gear))
  for (alternative in c("two.sided", "less", "greater")) {
    # Monte Carlo: "auto" would give this small table its exact p-value
    res <- vn_table_test(tab, statistic = "linear", alternative = alternative, B = 199, seed = 1,
                         method = "shuffle")
    z <- unname(res$statistic)
    calls <- recorded_calls(plot(res))
    expected <- if (alternative == "two.sided") c(-1, 1) * abs(z) else z
    expect_equal(sort(vertical_lines(calls)), sort(expected))
    notes <- unlist(lapply(calls_named(calls, "C_mtext"), function(e) e$args[[1]]))
    expect_match(notes, "simulated again from the table's margins and seed 1", all = FALSE)
  }
  strat <- recorded_calls(plot(vn_table_test(UCBAdmissions, B = 99, seed = 2)))
  expect_match(unlist(lapply(calls_named(strat, "C_mtext"), function(e) e$args[[1]])),
               "simulated again from the strata's margins and seed 2", all = FALSE)
  calls <- recorded_calls(plot(vn_pvalue(1, rnorm(30))))
  expect_identical(vertical_lines(calls), 1)
  expect_length(calls_named(calls, "C_mtext"), 0)
})

test_that("a null histogram keeps its width when the observed value is far out", {
  # X-squared = 1416 against a null sample below 100, and Z = -12.4 two-sided
  alcohol <- xtabs(cbind(ncases, ncontrols) ~ alcgp, data = esoph)
  cases <- list(list(vn_table_test(occupationalStatus, B = 199, seed = 1), "1416"),
                list(vn_table_test(alcohol, statistic = "linear", B = 199, seed = 1,
                                   method = "tables"),
                     c("-12.37", "12.37")))
  for (case in cases) {
    res <- case[[1]]
    calls <- recorded_calls(plot(res))
    xlim <- first_args(calls, "C_plot_window")[[1]]
    null <- vantrel:::table_null_of(res)
    # the bins fill most of the axis, the marks stand inside it, labelled with
    # the observed values, and the axis is broken before them
    expect_gt(diff(range(null)) / diff(xlim), 0.6)
    lines <- vertical_lines(calls)
    expect_length(lines, length(case[[2]]))
    expect_true(all(lines > xlim[1] & lines < xlim[2]))
    labels <- unlist(lapply(calls_named(calls, "C_axis"), function(e) e$args[[3]]))
    expect_true(all(case[[2]] %in% labels))
    expect_length(calls_named(calls, "C_segments"), length(case[[2]]))
  }
})

test_that("dot charts draw their subtitle once", {
  res <- suppressWarnings(vn_two_table_test(unclass(HairEyeColor[, , "Male"]),
                                            unclass(HairEyeColor[, , "Female"]), seed = 1,
                                            n_samples = 2000))
  multi <- vn_multi_test(data.frame(cyl = factor(mtcars$cyl), gear = factor(mtcars$gear)),
                         mtcars$am, B = 19, seed = 1)
  for (calls in list(recorded_calls(plot(res)), recorded_calls(plot(multi, what = "p.value")))) {
    subs <- Filter(Negate(is.null), lapply(calls_named(calls, "C_title"), function(e) e$args[[2]]))
    expect_length(subs, 1)
  }
})

test_that("names the pdf device cannot draw are written as code points, with one warning", {
  set.seed(8)
  x <- matrix(rnorm(40 * 3), 40)
  colnames(x) <- c("\u03b1", "\u03b2eta", "caf\u00e9")
  net <- vn_network_test(x, rep(1:2, 20), B = 19, seed = 1)
  expect_warning(calls <- recorded_calls(plot(net)),
                 "pdf device cannot draw .*written as <U\\+03B1>, <U\\+03B2>eta instead")
  labels <- lapply(calls_named(calls, "C_axis"), function(e) e$args[[3]])
  expect_identical(labels, rep(list(c("<U+03B1>", "<U+03B2>eta", "caf\u00e9")), 2))
  # devices that draw them get them as they are
  file <- tempfile(fileext = ".svg")
  svg(file)
  expect_silent(plot(net))
  dev.off()
  unlink(file)
})

test_that("the user's plotting arguments replace the package's defaults", {
  tab <- vn_table_test(unclass(occupationalStatus), B = 99, seed = 5)
  calls <- recorded_calls(plot(tab, xlim = c(0, 2000), breaks = 7, col = "blue", xlab = "chi2",
                               main = "mine"))
  expect_identical(first_args(calls, "C_plot_window")[[1]], c(0, 2000))
  bars <- first_args(calls, "C_rect")
  expect_identical(bars$col, "blue")
  null <- vn_table_null(unclass(occupationalStatus), B = 99, seed = 5)
  expect_length(bars[[1]], length(hist(null, breaks = 7, plot = FALSE)$counts))
  expect_identical(unlist(first_args(calls, "C_title")[c(1, 3)]), c("mine", "chi2"))
  multi <- vn_multi_test(data.frame(cyl = factor(mtcars$cyl), gear = factor(mtcars$gear)),
                         mtcars$am, B = 19, seed = 1)
  for (what in c("statistic", "p.value")) {
    calls <- recorded_calls(plot(multi, what = what, xlim = c(0, 50), xlab = "mine"))
    expect_identical(first_args(calls, "C_plot_window")[[1]], c(0, 50))
    expect_identical(first_args(calls, "C_title")[[3]], "mine")
  }
  expect_error(plot(multi, what = "q"), "^'what' must be one of \"statistic\", \"p.value\", \"residuals\"$")
})

test_that("the two-table plot shows the chains with their estimate and interval", {
  res <- suppressWarnings(vn_two_table_test(unclass(HairEyeColor[, , "Male"]),
                                            unclass(HairEyeColor[, , "Female"]), seed = 1,
                                            n_samples = 2000))
  band <- function(res) {
    calls <- recorded_calls(plot(res))
    expect_equal(first_args(calls, "C_plotXY")[[1]]$x, res$chain.p.values)
    expect_identical(vertical_lines(calls), res$p.value)
    rect <- first_args(calls, "C_rect")
    c(rect[[1]], rect[[3]])
  }
  # a Wilson-style p.value.ci is drawn as it is; without one, the t interval
  # the result carries: the estimate +- the t quantile with chains - 1 df
  # times the standard error
  res$p.value.ci <- c(0.2, 0.3)
  expect_identical(band(res), c(0.2, 0.3))
  res$p.value.ci <- NULL
  expected <- res$p.value + c(-1, 1) * qt(0.975, 3) * res$p.value.se
  expect_equal(band(res), pmin(1, pmax(0, expected)))
})

test_that("the package citation names the team and a year, without a warning", {
  expect_no_warning(cit <- citation("vantrel"))
  expect_identical(format(cit$author, include = c("given", "family")), "vantrel developers")
  expect_match(cit$year, "^[0-9]{4}$")
})

test_that("glance() gives one row per test, tidy() one row per unit, or per stratum if asked", {
  tab <- vn_table_test(unclass(occupationalStatus), B = 99, seed = 5)
  lin <- vn_table_test(~ cyl + gear, data = mtcars, statistic = "linear", B = 99, seed = 2)
  pv <- vn_pvalue(2, qnorm(ppoints(100)))
  m <- vn_multi_test(cyl + gear + carb ~ am, data = mtcars, B = 99, seed = 1)
  net <- vn_network_test(iris[1:4], iris$Species, B = 99, seed = 1)
  two <- suppressWarnings(vn_two_table_test(unclass(HairEyeColor[, , 1]),
                                            unclass(HairEyeColor[, , 2]), n_samples = 500,
                                            seed = 1))
  frame <- function(d) as.data.frame(d, stringsAsFactors = FALSE)
  for (res in list(tab, lin, pv, m, net, two)) {
    g <- frame(vantrel:::glance.vn_htest(res))
    expect_identical(nrow(g), 1L)
    expect_identical(g[c("statistic", "p.value", "p.value.bound", "mid.p.value", "seed", "method")],
                     data.frame(statistic = unname(res$statistic), p.value = res$p.value,
                                p.value.bound = FALSE, mid.p.value = res$mid.p.value,
                                seed = res$seed, method = res$method, stringsAsFactors = FALSE))
    if (!is.null(res$p.value.ci)) {
      expect_identical(c(g$p.value.low, g$p.value.high), as.vector(res$p.value.ci))
      expect_identical(g$B, res$B)
    }
  }
  # broom's names: the reference df is `parameter`
  expect_identical(vantrel:::glance.vn_htest(tab)$parameter, 49L)
  expect_identical(vantrel:::glance.vn_htest(lin)$alternative, "two.sided")
  g <- vantrel:::glance.vn_htest(net)
  expect_identical(unlist(g[c("max.statistic", "max.p.value", "units")]),
                   c(max.statistic = unname(net$max$statistic),
                     max.p.value = net$max$p.value, units = 6))
  expect_identical(frame(vantrel:::glance.vn_htest(two)[c("chains", "n_samples")]),
                   data.frame(chains = 4L, n_samples = 500L))
  # per unit, with the adjusted p-values; as.data.frame() gives the same as a data frame
  for (res in list(m, net)) {
    units <- vantrel:::tidy.vn_htest(res)
    expect_identical(nrow(units), nrow(res$units))
    expect_true(all(c("statistic", "p.value", "p.holm", "p.BH") %in% names(units)))
    expect_identical(units$p.BH, res$units$p.BH)
    expect_identical(as.data.frame(res), frame(units))
  }
  expect_identical(vantrel:::tidy.vn_htest(m)$variable, c("cyl", "gear", "carb"))
  # one row for a single test, with broom's columns
  one <- vantrel:::tidy.vn_htest(tab)
  expect_identical(nrow(one), 1L)
  expect_true(all(c("statistic", "parameter", "p.value", "method", "alternative") %in% names(one)))
  expect_identical(one$p.value, tab$p.value)
  # a stratified test is one test; its strata are rows when asked for
  stratified <- vn_table_test(UCBAdmissions, B = 99, seed = 1)
  expect_identical(frame(vantrel:::tidy.vn_htest(stratified)),
                   frame(vantrel:::glance.vn_htest(stratified))[names(one)])
  per_stratum <- vantrel:::tidy.vn_htest(stratified, strata = TRUE)
  expect_identical(per_stratum$stratum, LETTERS[1:6])
  expect_identical(per_stratum$statistic, stratified$strata$statistic)
  stratified$strata <- c(A = 1.5, B = 2)
  expect_identical(frame(vantrel:::tidy.vn_htest(stratified, strata = TRUE)),
                   data.frame(stratum = c("A", "B"), statistic = c(1.5, 2)))
  expect_error(vantrel:::tidy.vn_htest(tab, strata = TRUE), "the result has no strata")
  expect_error(vantrel:::tidy.vn_htest(tab, strata = NA), "'strata' must be TRUE or FALSE")
  expect_error(vantrel:::tidy.vn_htest(tab, conf.int = TRUE), "unused argument\\(s\\): conf.int")
  expect_error(vantrel:::tidy.vn_htest(tab, str = TRUE), "'str' must be written in full")
})

test_that("tidy() and glance() give tibbles where tibble is installed", {
  skip_if_not_installed("tibble")
  tab <- vn_table_test(unclass(occupationalStatus), B = 99, seed = 5)
  expect_s3_class(vantrel:::tidy.vn_htest(tab), "tbl_df")
  expect_s3_class(vantrel:::glance.vn_htest(tab), "tbl_df")
  expect_false(inherits(as.data.frame(tab), "tbl_df"))
})

test_that("a p-value that is a bound says so in glance() and summary()", {
  men <- unclass(UCBAdmissions[, "Male", 1:3])
  women <- unclass(UCBAdmissions[, "Female", 1:3])
  res <- suppressWarnings(vn_two_table_test(men, women, method = "chain", n_samples = 1e4,
                                            seed = 3))
  expect_true(vantrel:::glance.vn_htest(res)$p.value.bound)
  out <- capture.output(summary(res))
  expect_match(out, sprintf("^p-value < %s, a bound, not an estimate",
                            format(res$p.value, digits = 4)), all = FALSE, fixed = FALSE)
  expect_false(any(grepl("^p-value = ", out)))
})

test_that("coin's accessors pvalue(), midpvalue() and statistic() answer for every result", {
  lin <- vn_table_test(~ cyl + gear, data = mtcars, statistic = "linear", B = 99, seed = 2)
  net <- vn_network_test(iris[1:4], iris$Species, B = 99, seed = 1)
  for (res in list(lin, net, vn_pvalue(2, qnorm(ppoints(100))))) {
    expect_identical(pvalue(res), unname(res$p.value))
    expect_identical(midpvalue(res), unname(res$mid.p.value))
    expect_identical(statistic(res), unname(res$statistic))
  }
  expect_identical(statistic(lin, type = "linear"), lin$linear[["T"]])
  expect_identical(statistic(lin, type = "centered"), lin$linear[["T"]] - lin$linear[["E T"]])
  expect_identical(statistic(lin, type = "standardized"), unname(lin$statistic))
  expect_error(statistic(net, type = "linear"), "applies to the linear-by-linear statistic only")
  expect_error(pvalue(lm(mpg ~ wt, mtcars)), "not an object of class \"lm\"")
})

test_that("coin's generics and this package's answer for both packages' results", {
  skip_if_not_installed("coin")
  # coin loaded before or after vantrel, attached in either order
  script <- function(first, second) sprintf(paste(
    "suppressMessages({library(%s); library(%s)})",
    "r <- vn_table_test(~ cyl + gear, data = mtcars, statistic = 'linear', B = 99, seed = 2)",
    "it <- coin::lbl_test(ordered(gear) ~ ordered(cyl), data = mtcars)",
    "cat(pvalue(r) == r$p.value, midpvalue(r) == r$mid.p.value,",
    "    statistic(r, type = 'linear') == r$linear[['T']],",
    "    coin::pvalue(r) == r$p.value, vantrel::pvalue(it) == coin::pvalue(it),",
    "    pvalue(it) == coin::pvalue(it), statistic(it) == coin::statistic(it))",
    sep = "\n"), first, second)
  for (order in list(c("coin", "vantrel"), c("vantrel", "coin"))) {
    file <- tempfile(fileext = ".R")
    writeLines(script(order[1], order[2]), file)
    out <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(file)),
                   stdout = TRUE, stderr = TRUE,
                   env = paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep)))
    unlink(file)
    expect_identical(out[length(out)], paste(rep("TRUE", 7), collapse = " "),
                     label = paste(order, collapse = " then "))
  }
})

test_that("tidy() and glance() of generics and broom reach the package's methods", {
  skip_if_not_installed("generics")
  net <- vn_network_test(iris[1:4], iris$Species, B = 99, seed = 1)
  expect_identical(generics::tidy(net), vantrel:::tidy.vn_htest(net))
  expect_identical(generics::glance(net), vantrel:::glance.vn_htest(net))
  skip_if_not_installed("broom")
  # broom's own htest method would give one row without the mid-p-value
  expect_identical(nrow(broom::tidy(net)), 6L)
  expect_identical(broom::glance(net)$mid.p.value, net$mid.p.value)
})

test_that("summary() prints the test, its interval, the run and the units that pass", {
  net <- vn_network_test(iris[1:4], iris$Species, B = 199, seed = 1)
  s <- summary(net, n = 2)
  expect_s3_class(s, "summary.vn_htest")
  expect_identical(s$significant, c(raw = sum(net$units$p.value <= 0.05),
                                    Holm = sum(net$units$p.holm <= 0.05),
                                    BH = sum(net$units$p.BH <= 0.05)))
  out <- capture.output(print(s))
  expect_match(out, "^p-value = 0.005 \\(95% interval 0 to 0.01894\\), mid-p-value = 0.005$",
               all = FALSE)
  expect_match(out, "^199 replicates, seed 1$", all = FALSE)
  expect_match(out, do.call(sprintf, c(list(paste0(
    "^%d of 6 edges at p <= 0.05; after Holm's adjustment %d, after BH's %d$")),
    as.list(s$significant))), all = FALSE)
  expect_length(grep("^ *(Sepal|Petal)\\.", out), 2)
  lin <- vn_table_test(~ cyl + gear, data = mtcars, statistic = "linear", B = 99, seed = 2)
  expect_match(capture.output(summary(lin)), "^p-value \\(two.sided\\) = ", all = FALSE)
  two <- suppressWarnings(vn_two_table_test(diag(2) + 1, diag(2) + 2, seed = 1,
                                            n_samples = 100, burn_in = 10, method = "chain"))
  expect_match(capture.output(summary(two)), "^4 chains of 100 samples, seed 1$", all = FALSE)
  expect_error(summary(net, n = NA), "^'n' must be a whole number")
})

test_that("update() runs the test again with changed arguments", {
  tab <- unclass(occupationalStatus)
  # each case: a result, the changes, and the result of a direct call
  cases <- list(
    list(vn_table_test(tab, B = 99, seed = 5), list(B = 199),
         vn_table_test(tab, B = 199, seed = 5)),
    list(vn_table_test(~ cyl + gear, data = mtcars, B = 99, seed = 2), list(B = 199),
         vn_table_test(~ cyl + gear, data = mtcars, B = 199, seed = 2)),
    list(vn_multi_test(cyl + gear ~ am, data = mtcars, B = 99, seed = 1), list(seed = 3),
         vn_multi_test(cyl + gear ~ am, data = mtcars, B = 99, seed = 3)),
    list(vn_network_test(iris[1:4], iris$Species, B = 99, seed = 1), list(B = 199),
         vn_network_test(iris[1:4], iris$Species, B = 199, seed = 1)),
    list(vn_pvalue(2, qnorm(ppoints(99))), list(observed = 3), vn_pvalue(3, qnorm(ppoints(99)))))
  for (case in cases) {
    again <- do.call(update, c(list(case[[1]]), case[[2]]))
    expect_identical(without_call(again), without_call(case[[3]]))
    expect_identical(again$call, do.call(update, c(list(case[[1]]), case[[2]], evaluate = FALSE)))
  }
  # a formula call dispatches again to the formula method, a call in a function
  # keeps that function's arguments
  f <- update(cases[[2]][[1]], statistic = "linear")
  expect_identical(f$data.name, "cyl and gear")
  expect_identical(names(f$statistic), "Z")
  within <- function(d, b) vn_network_test(d, iris$Species, B = b, seed = 1)
  expect_identical(within(iris[1:4], 19)$call,
                   quote(vn_network_test(d, iris$Species, B = b, seed = 1)))
  two <- suppressWarnings(vn_two_table_test(diag(2) + 1, diag(2) + 2, seed = 1, n_samples = 100,
                                            burn_in = 10, method = "chain"))
  expect_identical(suppressWarnings(update(two, chains = 2))$chains, 2L)
})
