# Formula interfaces and missing values: a formula with data gives the result
# of the default method on the variables it names, and incomplete
# observations are dropped and counted.

same <- c("statistic", "parameter", "p.value", "mid.p.value", "p.value.ci", "max", "units")

test_that("table formulas give the test of the two factors or of the counts", {
  via_formula <- vn_table_test(~ cyl + gear, data = mtcars, statistic = "lr", B = 99, seed = 4)
  direct <- vn_table_test(mtcars$cyl, mtcars$gear, statistic = "lr", B = 99, seed = 4)
  expect_identical(via_formula[same], direct[same])
  expect_identical(unclass(via_formula$observed),
                   unclass(table(cyl = mtcars$cyl, gear = mtcars$gear)))
  expect_identical(via_formula$data.name, "cyl and gear")
  expect_identical(via_formula$na.dropped, 0L)
  # Freq ~ a + b reads counts as xtabs does
  admissions <- as.data.frame(UCBAdmissions)
  counts <- vn_table_test(Freq ~ Admit + Dept, data = admissions, B = 99, seed = 4)
  tab <- xtabs(Freq ~ Admit + Dept, admissions)
  expect_identical(counts[same], vn_table_test(tab, B = 99, seed = 4)[same])
  expect_identical(dimnames(counts$observed), dimnames(tab))
  expect_identical(counts$data.name, "Admit and Dept (counts: Freq)")
  # subset acts as in model.frame; arguments of the default method flow through
  sub <- vn_table_test(Freq ~ Admit + Dept, data = admissions, subset = Gender == "Female",
                       statistic = "linear", B = 99, seed = 4)
  expect_identical(sub[same], vn_table_test(UCBAdmissions[, "Female", ], statistic = "linear",
                                            B = 99, seed = 4)[same])
})

test_that("multi-variable and network formulas put variables left and the grouping right", {
  m <- vn_multi_test(cyl + gear ~ am, data = mtcars, statistic = "mean_score", B = 99, seed = 2)
  d <- vn_multi_test(mtcars[c("cyl", "gear")], mtcars$am, statistic = "mean_score", B = 99,
                     seed = 2)
  expect_identical(m[same], d[same])
  expect_identical(m$data.name, "cyl and gear by am")
  # the cluster is a variable of data, taken with subset and na.action
  mc <- vn_multi_test(cyl + gear ~ am, data = mtcars, cluster = paste(am, carb), B = 99, seed = 2)
  dc <- vn_multi_test(mtcars[c("cyl", "gear")], mtcars$am,
                      cluster = paste(mtcars$am, mtcars$carb), B = 99, seed = 2)
  expect_identical(mc[same], dc[same])
  # "." leaves out the grouping and the cluster
  dot <- vn_multi_test(. ~ am, data = mtcars[c("cyl", "gear", "am", "carb")],
                       cluster = paste(am, carb), B = 99, seed = 2)
  expect_identical(dot[same], mc[same])
  net <- vn_network_test(. ~ Species, data = iris, B = 99, seed = 3)
  expect_identical(net[same], vn_network_test(iris[1:4], iris$Species, B = 99, seed = 3)[same])
  expect_identical(net$data.name,
                   paste(toString(names(iris)[1:4]), "(4 variables) by Species"))
  two <- vn_network_test(Sepal.Length + log(Petal.Width) ~ Species, data = iris,
                         subset = Sepal.Width > 2.5, B = 99, seed = 3)
  keep <- iris$Sepal.Width > 2.5
  expect_identical(two[same],
                   vn_network_test(cbind(Sepal.Length = iris$Sepal.Length[keep],
                                         "log(Petal.Width)" = log(iris$Petal.Width[keep])),
                                   iris$Species[keep], B = 99, seed = 3)[same])
  # a matrix on the left holds the variables as columns
  mat <- vn_network_test(cbind(Sepal.Length, Petal.Length, Petal.Width) ~ Species, data = iris,
                         B = 99, seed = 3)
  expect_identical(mat$variables, c("Sepal.Length", "Petal.Length", "Petal.Width"))
})

test_that("formulas of the wrong shape and unknown arguments are refused", {
  cases <- list(
    list(quote(vn_table_test(~ cyl, data = mtcars)), "'~ a \\+ b' or 'counts ~ a \\+ b'"),
    list(quote(vn_table_test(~ cyl + gear + am, data = mtcars)), "'~ a \\+ b'"),
    list(quote(vn_table_test(~ cyl * gear, data = mtcars)), "'~ a \\+ b'"),
    list(quote(vn_multi_test(cyl ~ am + vs, data = mtcars)), "right side of 'formula' must name one grouping"),
    list(quote(vn_multi_test(~ am, data = mtcars)), "'y1 \\+ y2 \\+ \\.\\.\\. ~ group'"),
    list(quote(vn_network_test(mpg:hp ~ am, data = mtcars)), "joined by '\\+' only"),
    list(quote(vn_table_test(~ cyl + gear, data = mtcars, B = 9, sed = 1)), "unused argument\\(s\\): sed"),
    list(quote(vn_network_test(iris[1:4], iris$Species, NULL, 9, 1, 5)), "unused argument\\(s\\): \\(unnamed\\)"),
    list(quote(vn_table_test(~ Month + cut(Ozone, 3), data = airquality, na.action = na.fail)), "missing values")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]], width.cutoff = 500L)[1])
  }
})

test_that("incomplete observations are dropped, counted and reported", {
  ozone <- cut(airquality$Ozone, 3)
  month <- airquality$Month
  ok <- !is.na(ozone)
  res <- vn_table_test(month, ozone, B = 99, seed = 6)
  expect_identical(res[same], vn_table_test(month[ok], ozone[ok], B = 99, seed = 6)[same])
  expect_identical(res$na.dropped, 37L)
  expect_match(capture.output(print(res)), "^37 observations with missing values dropped$",
               all = FALSE)
  f <- vn_table_test(~ Month + cut(Ozone, 3), data = airquality, B = 99, seed = 6)
  expect_identical(f[same], res[same])
  expect_identical(f$na.dropped, 37L)
  # with na.pass the default method drops them and the count is the same
  expect_identical(vn_table_test(~ Month + cut(Ozone, 3), data = airquality,
                                 na.action = na.pass, B = 99, seed = 6)$na.dropped, 37L)
  # the multi-variable test: a missing variable value, group or cluster drops the observation
  cars <- data.frame(cyl = factor(mtcars$cyl), gear = factor(mtcars$gear))
  cars$cyl[2] <- NA
  am <- replace(mtcars$am, 5, NA)
  cl <- replace(seq_len(32), 9, NA)
  keep <- -c(2, 5, 9)
  m <- vn_multi_test(cars, am, cluster = cl, B = 99, seed = 1)
  expect_identical(m[same], vn_multi_test(cars[keep, ], am[keep], cluster = cl[keep], B = 99,
                                          seed = 1)[same])
  expect_identical(m$na.dropped, 3L)
  # the network test: a row with a missing value is dropped
  flowers <- iris[1:4]
  flowers[c(3, 80), 2] <- NA
  n <- vn_network_test(flowers, iris$Species, B = 99, seed = 1)
  expect_identical(n[same], vn_network_test(flowers[-c(3, 80), ], iris$Species[-c(3, 80)],
                                            B = 99, seed = 1)[same])
  expect_identical(n$na.dropped, 2L)
  expect_identical(vn_network_test(iris[1:4], iris$Species, B = 9, seed = 1)$na.dropped, 0L)
  expect_error(vn_table_test(factor(c("a", "b", NA)), factor(c(NA, NA, "u"))),
               "every observation has a missing value")
})

test_that("missing counts stay an error, whatever the na.action", {
  tab <- unclass(occupationalStatus)
  expect_error(vn_table_test(replace(tab, 3, NA), B = 9), "'x' must not contain missing")
  admissions <- as.data.frame(UCBAdmissions[, , "A"])
  admissions$Freq[2] <- NA
  expect_error(vn_table_test(Freq ~ Admit + Gender, data = admissions, B = 9),
               "'Freq' must not contain missing")
  expect_error(vn_table_test(Freq ~ Admit + Gender, data = admissions, na.action = na.omit, B = 9),
               "'Freq' must not contain missing")
})
