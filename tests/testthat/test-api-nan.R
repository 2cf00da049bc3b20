# NaN in the observations is a missing value like NA: the observation is
# dropped and counted, never kept as a category of its own.

test_that("NaN drops the observation as NA does, in every test and interface", {
  v <- rep(1:3, 20)
  g <- rep(1:2, each = 30)
  cars <- data.frame(cyl = mtcars$cyl, gear = mtcars$gear, am = mtcars$am)
  flowers <- iris
  with_missing <- function(x, at, value) replace(x, at, value)
  # each case is a call with `miss` standing for the missing value
  cases <- list(
    multi_variable = quote(vn_multi_test(data.frame(v = with_missing(v, c(2, 5), miss)), g, B = 50, seed = 1)),
    multi_complex = quote(vn_multi_test(list(v = with_missing(v + 0i, 7, miss)), g, B = 50, seed = 1)),
    multi_group = quote(vn_multi_test(data.frame(v = v), with_missing(g, 4, miss), B = 50, seed = 1)),
    multi_cluster = quote(vn_multi_test(data.frame(v = v), g, cluster = with_missing(rep(1:30, each = 2), 9, miss), B = 50, seed = 1)),
    multi_formula = quote(vn_multi_test(cyl + gear ~ am, data = transform(cars, cyl = with_missing(cyl, 3, miss)), B = 50, seed = 1)),
    multi_formula_na_pass = quote(vn_multi_test(cyl + gear ~ am, data = transform(cars, gear = with_missing(gear, 3, miss)), na.action = na.pass, B = 50, seed = 1)),
    network = quote(vn_network_test(with_missing(as.matrix(iris[1:4]), 7, miss), iris$Species, B = 20, seed = 1)),
    network_group = quote(vn_network_test(iris[1:4], with_missing(as.integer(iris$Species), 60, miss), B = 20, seed = 1)),
    network_formula = quote(vn_network_test(Sepal.Length + Sepal.Width ~ Species, data = transform(flowers, Sepal.Width = with_missing(Sepal.Width, 9, miss)), B = 20, seed = 1)),
    table = quote(vn_table_test(with_missing(cars$cyl, 2, miss), cars$gear, B = 50, seed = 1)),
    table_formula = quote(vn_table_test(~ cyl + gear, data = transform(cars, gear = with_missing(gear, 5, miss)), B = 50, seed = 1))
  )
  keep <- c("statistic", "p.value", "units", "na.dropped", "observed")
  for (name in names(cases)) {
    with_nan <- eval(cases[[name]], list(miss = NaN))
    with_na <- eval(cases[[name]], list(miss = NA))
    expect_gt(with_nan$na.dropped, 0L)
    expect_identical(with_nan[intersect(keep, names(with_nan))],
                     with_na[intersect(keep, names(with_na))], label = name)
  }
  # the example of the report: three levels, two observations dropped
  res <- vn_multi_test(data.frame(v = replace(v, c(2, 5), NaN)), g, B = 50, seed = 1)
  expect_identical(res$units$levels, 3L)
  expect_identical(res$na.dropped, 2L)
})
