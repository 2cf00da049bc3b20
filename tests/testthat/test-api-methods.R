test_that("results print as R's tests do, with the Monte Carlo details", {
  out <- capture.output(print(vn_table_test(unclass(occupationalStatus), B = 99, seed = 5)))
  expect_match(out, "Monte Carlo permutation test of independence", all = FALSE)
  expect_match(out, "^X-squared = [0-9.]+, p-value = 0\\.01$", all = FALSE)
  expect_match(out, "^Monte Carlo: 99 replicates, seed 5; mid-p-value = 0\\.01$", all = FALSE)
  expect_match(out, "^95% Wilson interval of the Monte Carlo p-value: 0 to 0\\.03", all = FALSE)
})

test_that("per-unit tables print sorted by p-value and cut to n rows", {
  res <- vn_network_test(iris[1:4], iris$Species, B = 99, seed = 1)
  out <- capture.output(print(res, n = 3))
  start <- grep("^Per edge, by p-value:", out)
  expect_length(start, 1)
  shown <- read.table(text = out[start + 1:4], header = TRUE)
  expect_identical(nrow(shown), 3L)
  expect_false(is.unsorted(shown$p.value))
  expect_match(out, "^\\.\\.\\. and 3 more$", all = FALSE)
  expect_match(out, "^Maximum over edges: max Q = ", all = FALSE)
  two <- capture.output(print(vn_two_table_test(matrix(c(5, 2, 1, 2, 4, 3), 2),
                                                matrix(c(3, 3, 2, 1, 2, 5), 2), seed = 1,
                                                n_samples = 500, max_se = 1)))
  expect_match(two, "^Acceptance rate: ", all = FALSE)
  expect_match(two, "^T1 = [0-9]+, T1 \\+ T2 = [0-9]+, p-value = ", all = FALSE)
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
  expect_invisible(plot(vn_multi_test(data.frame(cyl = factor(mtcars$cyl)), mtcars$am,
                                      B = 19, seed = 1), what = "p.value"))
  expect_error(plot(suppressWarnings(vn_two_table_test(diag(2) + 1, diag(2) + 2, seed = 1, n_samples = 10, burn_in = 10))),
               "no plot for the two-table comparison")
})
