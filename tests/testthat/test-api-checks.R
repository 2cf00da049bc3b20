# Bad input stops in R, before any compiled routine runs, with a message that
# names the argument at fault.

tab <- unclass(occupationalStatus)
f1 <- factor(c("a", "b", "a", "b"))
f2 <- factor(c("u", "u", "v", "v"))
grp <- iris$Species
num <- iris[1:4]
cat_data <- data.frame(cyl = factor(mtcars$cyl), gear = factor(mtcars$gear))
am <- mtcars$am

test_that("each class of bad input names its argument", {
  cases <- list(
    # missing values where they cannot be dropped (observations with missing
    # values are dropped: see test-api-formula.R)
    list(quote(vn_table_test(replace(tab, 3, NA), B = 10)), "'x' must not contain missing"),
    list(quote(vn_pvalue(NA_real_, 1:3)), "'observed' must not contain missing"),
    list(quote(vn_pvalue(1, c(1, NA))), "'null' must not contain missing"),
    # negative or non-integer counts
    list(quote(vn_table_test(replace(tab, 1, -1), B = 10)), "'x' must contain non-negative whole counts"),
    list(quote(vn_table_test(tab + 0.5, B = 10)), "'x' must contain non-negative whole counts"),
    list(quote(vn_table_test(matrix(c("1", "2", "3", "4"), 2), B = 10)), "'x' must contain non-negative whole counts"),
    list(quote(vn_two_table_test(tab, replace(tab, 2, 2.5))), "'x2' must contain non-negative whole counts"),
    # lengths that disagree
    list(quote(vn_table_test(f1, factor(c("u", "v")), B = 10)), "'y' must have one value per observation"),
    list(quote(vn_table_test(tab, row_scores = 1:3, B = 10)), "'row_scores' must be a numeric vector with one score per row"),
    list(quote(vn_table_test(tab, statistic = "linear", col_scores = 1:2, B = 10)), "'col_scores'.*per column"),
    list(quote(vn_multi_test(cat_data, am[-1], B = 10)), "'group' must have one value per observation \\(32\\)"),
    list(quote(vn_multi_test(list(a = f1, b = f1[-1]), f2, B = 10)), "'x': all variables must have the same length"),
    list(quote(vn_network_test(num, grp[-1], B = 10)), "'group' must have one value per observation"),
    list(quote(vn_network_test(num, grp, cluster = 1:10, B = 10)), "'cluster' must have one value per observation"),
    # too few rows, columns, levels or variables
    list(quote(vn_table_test(tab[1, , drop = FALSE], B = 10)), "'x' must have at least 2 rows and 2 columns"),
    list(quote(vn_table_test(matrix(1:3, 3), B = 10)), "'x' must have at least 2 rows and 2 columns"),
    list(quote(vn_table_test(factor(c("a", "a")), factor(c("u", "v")), B = 10)), "'x' must have at least 2 levels"),
    list(quote(vn_table_test(Titanic, B = 10)), "'x' must be a two-way or three-way table"),
    list(quote(vn_table_test(list(1:4), B = 10)), "'x' must be a table or matrix of counts"),
    list(quote(vn_table_test(1, B = 10)), "'x' must have at least 2 categories"),
    list(quote(vn_table_test(tab, f1, B = 10)), "'y' must be NULL"),
    list(quote(vn_two_table_test(tab[1:2, 1:2], tab[1:3, 1:2])), "'x2' must have the same dimensions as 'x1'"),
    list(quote(vn_two_table_test(tab[1, , drop = FALSE], tab[1, , drop = FALSE])), "'x1' must have at least 2 rows"),
    list(quote(vn_network_test(num[, 1, drop = FALSE], grp, B = 10)), "'x' must have at least 2 columns"),
    list(quote(vn_multi_test(list(), am, B = 10)), "'x' must hold at least one variable"),
    # groupings with too few or too many levels
    list(quote(vn_network_test(num, rep("a", 150), B = 10)), "'group' must have at least 2 levels"),
    list(quote(vn_network_test(num, factor(rep(1:75, 2)), B = 10)), "'group' must have at most 64 levels"),
    list(quote(vn_multi_test(cat_data, factor(rep("x", 32), levels = c("x", "y")), B = 10)), "'group' must have at least 2 levels"),
    # empty clusters
    list(quote(vn_network_test(num, grp, cluster = factor(rep(1:50, 3), levels = 1:51), B = 10)), "'cluster' has levels without observations \\(51\\)"),
    list(quote(vn_multi_test(cat_data, am, cluster = factor(1:32, levels = 0:32), B = 10)), "'cluster' has levels without observations"),
    # non-finite data, non-square or mismatched matrices
    list(quote(vn_network_test(replace(num, 1, list(replace(num[[1]], 5, Inf))), grp, B = 10)), "'x' must contain only finite values"),
    list(quote(vn_network_test(data.frame(a = 1:150, b = grp), grp, B = 10)), "'x' must have numeric columns only; not numeric: b"),
    list(quote(vn_pvalue(Inf, 1:3)), "'observed' must be a finite number"),
    list(quote(vn_pvalue(1, c(1, -Inf))), "'null' must contain only finite values"),
    list(quote(vn_pvalue(1, numeric(0))), "'null' must contain at least one value"),
    list(quote(vn_pvalue(1:2, 1:3)), "'observed' must be a single number"),
    list(quote(vn_maxquad(matrix(1:6, 2), B = 10)), "'forms': matrix 1 must be a square numeric matrix"),
    list(quote(vn_maxquad(list(diag(2), diag(3)), B = 10)), "'forms': matrix 2 must be 2 x 2"),
    list(quote(vn_maxquad(list(diag(2), matrix(c(1, 2, 0, 1), 2)), B = 10)), "'forms': matrix 2 must be symmetric"),
    list(quote(vn_maxquad(list(diag(c(1, NaN))), B = 10)), "'forms' must not contain missing"),
    list(quote(vn_maxquad(list(diag(2)), transform = diag(3), B = 10)), "'transform' must be 2 x 2"),
    list(quote(vn_maxquad(list(diag(2)), transform = matrix(1:6, 2), B = 10)), "'transform' must be a square numeric matrix"),
    list(quote(vn_maxquad(list(diag(2)), transform = diag(c(1, Inf)), B = 10)), "'transform' must contain only finite values"),
    list(quote(vn_maxquad(list(), B = 10)), "'forms' must be a non-empty list"),
    # B < 1 and seeds outside the 32-bit range
    list(quote(vn_table_test(tab, B = 0)), "'B' must be a whole number of at least 1"),
    list(quote(vn_table_null(tab, B = 2.5)), "'B' must be a whole number of at least 1"),
    list(quote(vn_multi_test(cat_data, am, B = -1)), "'B' must be a whole number"),
    list(quote(vn_network_test(num, grp, B = 2^54)), "'B' must be at most 2\\^53"),
    list(quote(vn_maxquad(list(diag(2)), B = NA)), "'B' must be a whole number"),
    list(quote(vn_table_test(tab, B = 10, seed = 2^31)), "'seed' must be NULL or a whole number between"),
    list(quote(vn_table_test(tab, B = 10, seed = -2^31)), "'seed' must be NULL or a whole number"),
    list(quote(vn_multi_test(cat_data, am, B = 10, seed = 1.5)), "'seed' must be NULL or a whole number"),
    list(quote(vn_network_test(num, grp, B = 10, seed = "1")), "'seed' must be NULL or a whole number"),
    list(quote(vn_maxquad(list(diag(2)), B = 10, seed = c(1, 2))), "'seed' must be NULL or a whole number"),
    list(quote(vn_two_table_test(tab, tab, seed = NA)), "'seed' must be NULL or a whole number"),
    # the chain's own settings
    list(quote(vn_two_table_test(tab, tab, n_samples = 0)), "'n_samples' must be a whole number of at least 1"),
    list(quote(vn_two_table_test(tab, tab, burn_in = -1)), "'burn_in' must be a whole number of at least 0"),
    list(quote(vn_two_table_test(tab, tab, thin = 0)), "'thin' must be a whole number of at least 1"),
    list(quote(vn_two_table_test(tab, tab, n_samples = 2e9, thin = 2)), "'burn_in' \\+ 'n_samples' \\* 'thin'"),
    list(quote(vn_two_table_test(tab, tab, alpha = 1.5)), "'alpha' must be a single number between 0 and 1"),
    list(quote(vn_two_table_test(tab, tab, row_scores = c(1:7, 8.5))), "'row_scores' must be whole numbers"),
    list(quote(vn_two_table_test(tab, tab, col_scores = rep(2, 8))), "'col_scores' must not all be equal"),
    list(quote(vn_two_table_test(tab, tab, col_scores = 1:8 * 1e5)), "'row_scores' and 'col_scores' are too large"),
    list(quote(vn_table_test(margin.table(HairEyeColor, 1:2), scores_from_names = TRUE, B = 10)), "'scores_from_names' is TRUE but the row names"),
    list(quote(vn_table_test(tab, scores_from_names = NA, B = 10)), "'scores_from_names' must be TRUE or FALSE"),
    list(quote(vn_table_test(tab, statistic = "fisher", B = 10)), "'statistic' must be one of \"pearson\", \"lr\""),
    list(quote(vn_table_test(tab, statistic = 2, B = 10)), "'statistic' must be one of"),
    list(quote(vn_table_null(tab, statistic = c("lr", "linear"), B = 10)), "'statistic' must be one of"),
    list(quote(vn_multi_test(cat_data, am, statistic = 1, B = 10)), "'statistic' must be one of \"pearson\", \"mean_score\""),
    list(quote(vn_table_test(tab, statistic = "linear", alternative = "up", B = 10)), "'alternative' must be one of \"two.sided\", \"less\", \"greater\""),
    list(quote(vn_table_test(tab, alternative = "less", B = 10)), "'alternative' = \"less\" applies to the linear-by-linear statistic only"),
    # scores whose products with the counts overflow
    list(quote(vn_table_test(tab, statistic = "mean_score", col_scores = c(0, 1, 1e200, 1:5), B = 10)), "'row_scores' and 'col_scores' are too large for these counts: the mean-score statistic overflows"),
    list(quote(vn_table_test(tab, statistic = "linear", row_scores = (1:8) * 1e160, col_scores = (1:8) * 1e160, B = 10)), "the linear-by-linear statistic overflows"),
    list(quote(vn_table_null(tab, statistic = "linear", row_scores = (1:8) * 1e306, B = 10)), "the linear-by-linear statistic overflows"),
    # cluster structures under which relabelling changes nothing
    list(quote(vn_multi_test(cat_data, am, cluster = rep(1, 32), B = 10)), "'cluster': relabelling whole clusters cannot change anything: one cluster holds every observation"),
    list(quote(vn_network_test(num, grp, cluster = rep(1:2, 75), B = 10)), "'cluster': every cluster holds observations of every group"),
    list(quote(vn_two_table_test(tab, tab, chains = 0)), "'chains' must be a whole number between 1 and 1000"),
    list(quote(vn_two_table_test(tab, tab, max_se = 0)), "'max_se' must be a single positive number"),
    list(quote(vn_maxquad(list(diag(2)), transform = matrix(0, 2, 2), B = 10)), "'transform' must not be all zero")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]], width.cutoff = 500L)[1])
  }
})

test_that("errors come from R, without the call, before any random draw", {
  set.seed(10)
  before <- .Random.seed
  err <- tryCatch(vn_table_test(tab, B = 0), error = identity)
  expect_null(conditionCall(err))
  expect_identical(.Random.seed, before)
})

test_that("clusters that mix groups are refused", {
  cl <- rep(1:16, each = 2)  # pairs of cars, some with both transmissions
  expect_error(vn_multi_test(cat_data, am, cluster = cl, B = 5, seed = 1),
               "'cluster'.*different groups.*not among the relabellings")
  expect_error(vn_network_test(num, grp, cluster = rep(1:75, 2), B = 5, seed = 1),
               "'cluster': 75 cluster\\(s\\) hold observations of different groups")
})

test_that("groups too small to have a correlation are pointed out", {
  g <- rep(c("a", "b", "c"), c(100, 47, 3))
  expect_warning(vn_network_test(num, g, B = 5, seed = 1), "'group': level\\(s\\) c have 3 or fewer")
})

test_that("options that the package reads are checked, and named when wrong", {
  old <- options(mc.cores = NULL)
  on.exit(options(old))
  # NA is what as.integer(Sys.getenv("SLURM_CPUS_PER_TASK")) gives when unset
  for (bad in list(NA, NA_integer_, "2", 0, 1.5, c(2, 2))) {
    options(mc.cores = bad)
    expect_error(vn_two_table_test(tab, tab, n_samples = 50, burn_in = 0, chains = 2, seed = 1),
                 "^option 'mc.cores' must be a single whole number of at least 1, not ",
                 label = deparse(bad))
  }
  options(mc.cores = 1L)
  expect_s3_class(vn_two_table_test(tab, tab, n_samples = 50, burn_in = 0, chains = 2, seed = 1,
                                    max_se = 1), "vn_htest")
})

test_that("formula methods name unused arguments without evaluating them", {
  d <- data.frame(a = rep(1:2, 10), b = rep(1:2, each = 10), x = rnorm(20), y = rnorm(20))
  cases <- list(
    quote(vn_table_test(~ a + b, data = d, weights = no_such_object)),
    quote(vn_table_test(d$a, d$b, weights = no_such_object)),
    quote(vn_multi_test(a ~ b, data = d, weights = no_such_object, B = 10)),
    quote(vn_network_test(x + y ~ b, data = d, weights = no_such_object, B = 10))
  )
  for (case in cases) {
    expect_error(eval(case), "^unused argument\\(s\\): weights$", label = deparse(case))
  }
})

test_that("data.name stays one line, whatever was passed", {
  m <- matrix(rnorm(2e5), 2e4)
  g <- rep(1:2, 1e4)
  results <- list(do.call(vn_network_test, list(m, g, B = 5, seed = 1)),
                  do.call(vn_multi_test, list(data.frame(v = rep(1:3, length.out = 2e4)), g, B = 5, seed = 1)),
                  do.call(vn_table_test, list(rep(1:3, length.out = 2e4), g, B = 5, seed = 1)))
  for (r in results) {
    expect_length(r$data.name, 1L)
    expect_lte(nchar(r$data.name), 130L)
    expect_length(grep("\n", capture.output(print(r))), 0L)
  }
  expect_match(results[[1]]$data.name, "^structure\\(c\\(.*\\.\\.\\. by c\\(1L, 2L.*\\.\\.\\.$")
  # a short expression is kept whole
  expect_identical(vn_network_test(m, g, B = 5, seed = 1)$data.name, "m by g")
})

test_that("two tables whose counts are too large together name the counts", {
  half <- matrix(c(5e8, 5e8, 2.5e8, 2.5e8), 2)
  expect_error(vn_two_table_test(half, half),
               "^the counts of 'x1' and 'x2' are too large: they add up to 3000000000, and with the default scores 1, ..., 2 and 1, ..., 2")
  # with scores given, the scores are named
  expect_error(vn_two_table_test(half / 10, half / 10, row_scores = c(0, 1000)),
               "^'row_scores' and 'col_scores' are too large for these counts")
})
