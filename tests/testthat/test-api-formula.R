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
  forms <- "the accepted forms are '~ a \\+ b'.*'counts ~ a \\+ b \\| s'$"
  cases <- list(
    list(quote(vn_table_test(~ cyl, data = mtcars)), paste("'formula' ~cyl: without a left side it needs two variables, not 1;", forms)),
    list(quote(vn_table_test(~ cyl + gear + am, data = mtcars)), "two variables, not 3"),
    list(quote(vn_table_test(~ cyl * gear, data = mtcars)), "'cyl \\* gear' is not a variable"),
    # '|' in the wrong place, strata repeated or more than one: nothing is dropped
    list(quote(vn_table_test(~ cyl | gear + am, data = mtcars)), paste("'formula' ~cyl \\| gear \\+ am: without a left side it needs two variables before '\\|', not 1;", forms)),
    list(quote(vn_table_test(~ cyl + (gear | am), data = mtcars)), "'gear \\| am' is not a variable \\('\\|' must come last"),
    list(quote(vn_table_test(~ cyl + gear | am + gear, data = mtcars)), "gear appears more than once"),
    list(quote(vn_table_test(~ cyl + gear | am + vs, data = mtcars)), "must be one variable, not 2 \\(am, vs\\).*interaction\\(am, vs\\)"),
    list(quote(vn_table_test(gear ~ cyl + am + vs, data = mtcars)), "one variable \\(a response\\) or two \\(counts\\) on the right, not 3"),
    list(quote(vn_table_test(cyl ~ cyl, data = mtcars)), "cyl appears more than once"),
    list(quote(vn_multi_test(cyl ~ am + vs, data = mtcars)), "right side of 'formula' must name one grouping"),
    list(quote(vn_multi_test(~ am, data = mtcars)), "'y1 \\+ y2 \\+ \\.\\.\\. ~ group'"),
    list(quote(vn_multi_test(cyl + gear ~ am | vs, data = mtcars)), "'\\|' \\(strata\\) is not accepted by vn_multi_test\\(\\)"),
    list(quote(vn_network_test(mpg + hp ~ am | vs, data = mtcars)), "'\\|' \\(strata\\) is not accepted by vn_network_test\\(\\)"),
    list(quote(vn_network_test(mpg:hp ~ am, data = mtcars)), "joined by '\\+' only"),
    list(quote(vn_table_test(~ cyl + gear, data = mtcars, B = 9, sed = 1)), "unused argument\\(s\\): sed"),
    list(quote(vn_network_test(iris[1:4], iris$Species, NULL, 9, 1, 5)), "unused argument\\(s\\): \\(unnamed\\)"),
    list(quote(vn_table_test(~ Month + cut(Ozone, 3), data = airquality, na.action = na.fail)), "missing values"),
    # special terms of model formulas are not variables, wherever they stand
    list(quote(vn_table_test(~ cyl + offset(mpg), data = mtcars, B = 9)), paste("'formula' ~cyl \\+ offset\\(mpg\\): 'offset\\(mpg\\)' is a special term of model formulas \\(offset\\(\\)\\), not a variable;", forms)),
    list(quote(vn_table_test(offset(gear) ~ cyl, data = mtcars, B = 9)), "'offset\\(gear\\)' is a special term"),
    list(quote(vn_table_test(~ cyl + gear | strata(am), data = mtcars, B = 9)), "'strata\\(am\\)' is a special term"),
    list(quote(vn_table_test(gear ~ cyl + Error(am), data = mtcars, B = 9)), "'Error\\(am\\)' is a special term"),
    list(quote(vn_multi_test(cyl + offset(gear) ~ am, data = mtcars, B = 9)), "^'formula': 'offset\\(gear\\)' is a special term"),
    list(quote(vn_network_test(mpg + hp ~ offset(am), data = mtcars, B = 9)), "^'formula': 'offset\\(am\\)' is a special term"),
    # a term of several columns is not one variable
    list(quote(vn_table_test(~ cyl + poly(mpg, 2), data = mtcars, B = 9)), "'poly\\(mpg, 2\\)' has 2 columns, not one value per observation")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]], width.cutoff = 500L)[1])
  }
})

test_that("argument names are matched in full, never completed into another argument", {
  tab <- unclass(occupationalStatus)
  cases <- list(
    list(quote(vn_table_test(tab, stat = "lr")), "'stat' must be written in full \\('statistic'\\)"),
    list(quote(vn_table_test(~ cyl + gear, data = mtcars, stat = "lr")), "'stat' .*'statistic'"),
    list(quote(vn_table_test(~ cyl + gear, dat = mtcars)), "'dat' must be written in full \\('data'\\)"),
    list(quote(vn_table_null(tab, scores_from = TRUE)), "'scores_from' .*'scores_from_names'"),
    list(quote(vn_multi_test(cyl + gear ~ am, data = mtcars, clus = carb)), "'clus' .*'cluster'"),
    list(quote(vn_multi_test(mtcars["cyl"], mtcars$am, B = 9, se = 1)), "'se' .*'seed'"),
    list(quote(vn_network_test(iris[1:4], iris$Species, gr = 1)), "'gr' .*'group'"),
    list(quote(vn_pvalue(obs = 1, null = 1:3)), "'obs' .*'observed'"),
    list(quote(vn_two_table_test(tab, tab, chain = 2)), "'chain' .*'chains'"),
    list(quote(vn_maxquad(diag(2), trans = diag(2))), "'trans' .*'transform'"),
    # after `...` R would not complete it; the message names what it begins
    list(quote(vn_table_test(tab, sc = list())), "'sc' .*\\('scores_from_names' or 'scores'\\)"),
    list(quote(vn_multi_test(mtcars["cyl"], mtcars$am, thr = 1)), "'thr' .*'threads'"))
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]], width.cutoff = 500L)[1])
  }
})

test_that("coin's formulas y ~ x and y ~ x | s test the response by the groups", {
  same_test <- function(a, b) expect_identical(a[same], b[same])
  res <- vn_table_test(gear ~ cyl, data = mtcars, statistic = "linear", B = 99, seed = 3)
  same_test(res, vn_table_test(mtcars$cyl, mtcars$gear, statistic = "linear", B = 99, seed = 3))
  expect_identical(names(dimnames(res$observed)), c("cyl", "gear"))
  expect_identical(res$data.name, "gear by cyl")
  strat <- vn_table_test(gear ~ cyl | am, data = mtcars, statistic = "linear", B = 99, seed = 3)
  same_test(strat, vn_table_test(mtcars$cyl, mtcars$gear, strata = mtcars$am,
                                 statistic = "linear", B = 99, seed = 3))
  expect_identical(strat$data.name, "gear by cyl, stratified by am")
  skip_if_not_installed("coin")
  # the standardized statistic of coin's lbl_test, written the same way
  cars <- transform(mtcars, gear = ordered(gear), cyl = ordered(cyl), am = factor(am))
  expect_equal(unname(res$statistic),
               unname(coin::statistic(coin::lbl_test(gear ~ cyl, data = cars))), tolerance = 1e-12)
  expect_equal(unname(strat$statistic),
               unname(coin::statistic(coin::lbl_test(gear ~ cyl | am, data = cars))),
               tolerance = 1e-12)
})

test_that("a numeric response with many values is pointed out: counts go left of two variables", {
  admissions <- as.data.frame(UCBAdmissions)
  expect_warning(vn_table_test(Freq ~ Admit, data = admissions, B = 9, seed = 1),
                 "'Freq' is numeric with 23 distinct values .* as in 'Freq ~ Admit \\+ b'")
})

test_that("long-form counts are checked one by one, before cells are summed", {
  d <- data.frame(a = c("x", "y", "x", "y", "x"), b = c("u", "u", "v", "v", "v"),
                  s = c(1, 1, 1, 1, 2), w = c(10, 4, 3, 9, 0))
  # -2 and 2 in one cell, or 9.5 and 0.5, add up to a valid count
  cases <- list(list(c(10, 4, 3, 9, -2), "'w' must hold non-negative whole counts: -2 in row 5"),
                list(c(10, 4, 3, 9.5, 0.5), "'w' .*: 9.5, 0.5 in rows 4, 5"),
                list(c(10, 4, 3, Inf, 1), "'w' .*: Inf in row 4"))
  for (case in cases) {
    d$w <- case[[1]]
    expect_error(vn_table_test(w ~ a + b, data = d, B = 9), case[[2]])
    expect_error(vn_table_test(w ~ a + b | s, data = d, B = 9), case[[2]])
  }
  d$w <- letters[1:5]
  expect_error(vn_table_test(w ~ a + b, data = d, B = 9), "'w', the left side .* numeric vector")
  # rows are named as in data, also after subset
  d$w <- c(10, 4, -3, 9, 1)
  expect_error(vn_table_test(w ~ a + b, data = d, subset = a == "x", B = 9), "in row 3")
})

test_that("coin's scores = list(name = values) gives the scores of that variable", {
  same_test <- function(a, b) expect_identical(a[same], b[same])
  f <- vn_table_test(~ cyl + gear, data = mtcars, statistic = "linear",
                     scores = list(gear = c(3, 4, 6)), B = 99, seed = 1)
  same_test(f, vn_table_test(~ cyl + gear, data = mtcars, statistic = "linear",
                             col_scores = c(3, 4, 6), B = 99, seed = 1))
  same_test(vn_table_test(gear ~ cyl | am, data = mtcars, statistic = "linear",
                          scores = list(cyl = c(1, 2, 4)), B = 99, seed = 1),
            vn_table_test(gear ~ cyl | am, data = mtcars, statistic = "linear",
                          row_scores = c(1, 2, 4), B = 99, seed = 1))
  # by the names of a table's dimensions, and of the factors as written
  same_test(vn_table_test(UCBAdmissions, statistic = "linear", scores = list(Gender = 2:1),
                          B = 99, seed = 1),
            vn_table_test(UCBAdmissions, statistic = "linear", col_scores = 2:1, B = 99, seed = 1))
  cyl <- mtcars$cyl
  same_test(vn_table_test(cyl, mtcars$gear, statistic = "mean_score",
                          scores = list(cyl = 1:3, "mtcars$gear" = c(1, 5, 6)), B = 99, seed = 1),
            vn_table_test(cyl, mtcars$gear, statistic = "mean_score", row_scores = 1:3,
                          col_scores = c(1, 5, 6), B = 99, seed = 1))
  expect_identical(vn_table_null(UCBAdmissions, statistic = "linear", scores = list(Gender = 2:1),
                                 B = 20, seed = 1),
                   vn_table_null(UCBAdmissions, statistic = "linear", col_scores = 2:1, B = 20,
                                 seed = 1))
  cases <- list(
    list(quote(vn_table_test(~ cyl + gear, data = mtcars, scores = list(gea = 1:3))),
         "'scores' names 'gea', which is not a variable of the table; its variables are 'cyl' \\(rows\\) and 'gear' \\(columns\\)$"),
    list(quote(vn_table_test(~ cyl + gear, data = mtcars, scores = list(gear = 1:3), col_scores = 1:3)),
         "by 'scores' or by 'col_scores', not both"),
    list(quote(vn_table_test(mtcars$cyl, mtcars$gear, scores = list(gear = 1:3), row_scores = 1:3)),
         "by 'scores' or by 'row_scores', not both"),
    list(quote(vn_table_test(matrix(1:4, 2), scores = list(a = 1:2))),
         "its variables are unnamed: use 'row_scores' and 'col_scores'"),
    list(quote(vn_table_test(~ cyl + gear, data = mtcars, scores = c(gear = 1))),
         "'scores' must be a list of scores named by variable"),
    list(quote(vn_table_test(~ cyl + gear, data = mtcars, statistic = "linear", scores = list(gear = 1:2))),
         "'col_scores' must be a numeric vector with one score per column \\(3\\)"))
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]], width.cutoff = 500L)[1])
  }
})

test_that("a data frame holds observations, as table() reads it; counts are pointed out", {
  same_test <- function(a, b) expect_identical(a[same], b[same])
  cars <- mtcars[c("cyl", "gear")]
  res <- vn_table_test(cars, B = 99, seed = 1)
  same_test(res, vn_table_test(mtcars$cyl, mtcars$gear, B = 99, seed = 1))
  expect_identical(dim(res$observed), c(3L, 3L))
  expect_identical(res$data.name, "cyl and gear")
  # a third column holds the strata, and vn_table_null reads it alike
  same_test(vn_table_test(mtcars[c("cyl", "gear", "am")], B = 99, seed = 1),
            vn_table_test(mtcars$cyl, mtcars$gear, strata = mtcars$am, B = 99, seed = 1))
  expect_identical(vn_table_null(cars, B = 20, seed = 1),
                   vn_table_null(mtcars$cyl, mtcars$gear, B = 20, seed = 1))
  # two columns of counts are still observations, with a message on passing counts
  counts <- data.frame(yes = c(10, 3, 7), no = c(2, 9, 4))
  expect_message(vn_table_test(counts, B = 9, seed = 1),
                 "'counts' is read as observations.*pass as.matrix\\(counts\\)")
  expect_no_message(vn_table_test(cars, B = 9, seed = 1))
  cases <- list(
    list(quote(vn_table_test(as.data.frame(UCBAdmissions), B = 9)),
         "4 columns: a data frame holds observations.*use the formula Freq ~ Admit \\+ Gender \\| Dept"),
    list(quote(vn_table_test(mtcars[1:4], B = 9)), "4 columns: .*choose the columns"),
    list(quote(vn_table_test(cars, mtcars$am, B = 9)), "'y' must be NULL when 'x' is a data frame"),
    list(quote(vn_table_test(mtcars[c("cyl", "gear", "am")], strata = mtcars$vs)),
         "'strata' must be NULL when .* three columns"))
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]], width.cutoff = 500L)[1])
  }
})

test_that("update() changes the formula as for model fits", {
  same_test <- function(a, b) expect_identical(a[same], b[same])
  res <- vn_table_test(~ cyl + gear, data = mtcars, B = 99, seed = 1)
  expect_identical(formula(res), ~ cyl + gear, ignore_formula_env = TRUE)
  more <- update(res, . ~ ., B = 199)
  same_test(more, vn_table_test(~ cyl + gear, data = mtcars, B = 199, seed = 1))
  same_test(update(res, formula = ~ cyl + carb),
            vn_table_test(~ cyl + carb, data = mtcars, B = 99, seed = 1))
  same_test(update(res, . ~ . - gear + carb), update(res, formula = ~ cyl + carb))
  # strata are kept by `. ~ .` and changed after '|'
  strat <- vn_table_test(~ cyl + gear | am, data = mtcars, B = 99, seed = 1)
  updated <- function(...) deparse(update(strat, ..., evaluate = FALSE)$formula)
  expect_identical(updated(. ~ .), "~cyl + gear | am")
  expect_identical(updated(~ . | vs), "~cyl + gear | vs")
  expect_identical(updated(~ cyl + carb), "~cyl + carb")
  # a formula held in a variable, and the response and counts forms
  f <- gear ~ cyl
  same_test(update(vn_table_test(f, data = mtcars, B = 99, seed = 1), . ~ am),
            vn_table_test(gear ~ am, data = mtcars, B = 99, seed = 1))
  m <- vn_multi_test(cyl + gear ~ am, data = mtcars, B = 99, seed = 1)
  same_test(update(m, . ~ vs), vn_multi_test(cyl + gear ~ vs, data = mtcars, B = 99, seed = 1))
  tab <- vn_table_test(occupationalStatus, B = 99, seed = 1)
  expect_error(update(tab, . ~ .), "'formula.': this result was not made from a formula")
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
               "every observation has a missing value in one of 'factor")
  # strata missing throughout are named as written
  d <- data.frame(a = c("x", "y", "x", "y"), b = c("u", "u", "v", "v"), s = NA)
  expect_error(vn_table_test(~ a + b | s, data = d), "'s' is missing throughout")
  expect_error(vn_table_test(d$a, d$b, strata = d$s),
               "'strata' \\(d\\$s\\) is missing \\(NA\\) for every one of the 4 observations")
})

test_that("a call that leaves no observation says so, and why", {
  d <- data.frame(a = c("x", "y", "x", "y"), b = c("u", "u", "v", "v"), z = 1:4)
  f <- transform(d, a = factor(a), b = factor(b))
  a <- character(0)
  cases <- list(
    list(quote(vn_table_test(~ a + b, data = d[0, ])), "'data' \\(d\\[0, \\]\\) has no rows"),
    # factors keep their levels, but there is still nothing to count
    list(quote(vn_table_test(~ a + b, data = f[0, ])), "'data' \\(f\\[0, \\]\\) has no rows"),
    list(quote(vn_table_test(Freq ~ a + b, data = data.frame(a = a, b = a, Freq = numeric(0)))),
         "'data' \\(.*\\) has no rows"),
    list(quote(vn_table_test(~ a + b, data = d, subset = z > 10)),
         "'subset' \\(z > 10\\) selects none of the 4 observations"),
    list(quote(vn_multi_test(z ~ a, data = d, subset = z > 10)),
         "'subset' \\(z > 10\\) selects none of the 4 observations"),
    list(quote(vn_table_test(d[0, c("a", "b")])), "'d\\[0, c\\(\"a\", \"b\"\\)\\]' has no rows"),
    list(quote(vn_table_test(f$a[0], f$b[0])), "'f\\$a\\[0\\]' and 'f\\$b\\[0\\]' are empty"),
    list(quote(vn_table_test(~ a + b, data = transform(d, a = NA))),
         "every observation has a missing value \\('a' is missing throughout\\)"))
  for (case in cases) {
    expect_error(eval(case[[1]]), paste0("^no observation is left: ", case[[2]], "$"),
                 label = deparse(case[[1]], width.cutoff = 500L)[1])
  }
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
