# Maxima of quadratic forms at random unit directions. Matrices are given here
# as R matrices and passed by rows, the layout the routine reads. `...` takes
# the seam's check and max_q, for the tests that watch the raw output.
maxquad <- function(transform, forms, n_rep, seed = 1L, dim = NROW(transform),
                    n_forms = length(forms), ...) {
  by_rows <- function(m) as.double(t(m))
  call_sphere_maxquad(by_rows(transform), unlist(lapply(forms, by_rows)), dim, n_forms, n_rep,
                      seed, ...)$max_q
}

test_that("no replicates write nothing; no dimension or no form gives zeros", {
  expect_identical(maxquad(diag(2), list(diag(2)), 0L, max_q = c(-9, -8)), c(-9, -8))
  expect_identical(maxquad(diag(2), list(diag(2)), -3L, max_q = -7), -7)

  cases <- list(
    list(dim = 0L, n_forms = 2L, transform = matrix(0, 0, 0), forms = list()),
    list(dim = -1L, n_forms = 2L, transform = matrix(0, 0, 0), forms = list()),
    list(dim = 3L, n_forms = 0L, transform = diag(3), forms = list()),
    list(dim = 3L, n_forms = -4L, transform = diag(3), forms = list())
  )
  for (case in cases) {
    out <- maxquad(case$transform, case$forms, 6L, dim = case$dim, n_forms = case$n_forms)
    expect_identical(out, rep(0, 6), label = sprintf("dim %d, n_forms %d", case$dim, case$n_forms))
  }
})

test_that("a zero transform leaves the direction zero and every form 0", {
  forms <- list(matrix(c(-2, 1, 0, 1, 5, 3, 0, 3, -1), 3), diag(c(4, -4, 1)))
  expect_identical(maxquad(matrix(0, 3, 3), forms, 7L), rep(0, 7))
})

test_that("in one dimension every form is its single entry exactly", {
  cases <- list(
    list(transform = 2.5, forms = c(3, -2, 7, 5), want = 7),
    list(transform = -0.3, forms = c(-3, -1.5, -8), want = -1.5),
    list(transform = 1e-150, forms = c(0.1, 0.7, 0.3), want = 0.7)
  )
  for (case in cases) {
    out <- maxquad(matrix(case$transform), as.list(case$forms), 25L, seed = 4L)
    expect_identical(out, rep(case$want, 25))
  }
})

test_that("forms are evaluated at a unit direction of transform times z", {
  set.seed(11)
  transform <- matrix(rnorm(16), 4)
  scales <- c(2, 9, 4)
  weights <- c(0.5, 3, -1, 2)
  forms <- c(list(diag(4)), lapply(scales, function(c) c * diag(4)), list(diag(weights)))
  one <- function(k) maxquad(transform, forms[k], 200L, seed = 8L)

  # The identity gives y'y = 1 and multiples of it their factor, up to the
  # last bits; the largest multiple wins, whatever its place among the forms.
  expect_lte(max(abs(one(1) - 1)), 8 * .Machine$double.eps)
  expect_lte(max(abs(maxquad(transform, forms[2:4], 200L, seed = 8L) - 9)), 72 * .Machine$double.eps)
  # A diagonal form is a weighted mean of its diagonal.
  diagonal <- one(5)
  expect_true(all(diagonal >= min(weights) & diagonal <= max(weights)))
  expect_gt(diff(range(diagonal)), 1)

  # The transform is read by rows: its row k holds the coefficients of y[k].
  # Here y = (z[2], 0), so the form picking y[1]^2 is 1 and y[2]^2 is 0.
  shift <- matrix(c(0, 0, 1, 0), 2)
  expect_identical(maxquad(shift, list(diag(c(1, 0))), 30L), rep(1, 30))
  expect_identical(maxquad(shift, list(diag(c(0, 1))), 30L), rep(0, 30))
})

test_that("a NaN first form stays the maximum; a later NaN never replaces it", {
  forms <- list(diag(c(NaN, 1)), diag(2))
  # Maxima NaN throughout are what a refused replicate scratch leaves too, so
  # the seam cannot tell them apart: the exported function refuses NaN forms.
  expect_true(all(is.nan(maxquad(diag(2), forms, 5L, check = FALSE))))
  expect_error(maxquad(diag(2), forms, 5L), "working memory of its replicates")
  out <- maxquad(diag(2), rev(forms), 5L)
  expect_false(anyNA(out))
  expect_lte(max(abs(out - 1)), 4 * .Machine$double.eps)
})

test_that("replicate r depends only on the seed and r", {
  forms <- list(matrix(c(1, 2, 2, -1), 2), diag(c(0.5, 2)))
  long <- maxquad(matrix(c(1, 0.4, 0, 1), 2), forms, 40L, seed = 3L)
  expect_identical(maxquad(matrix(c(1, 0.4, 0, 1), 2), forms, 15L, seed = 3L), long[1:15])
  expect_identical(maxquad(matrix(c(1, 0.4, 0, 1), 2), forms, 40L, seed = 3L), long)
  other <- maxquad(matrix(c(1, 0.4, 0, 1), 2), forms, 40L, seed = -3L)
  expect_false(any(other == long))
  expect_equal(length(unique(long)), 40)
})

test_that("results are identical under one thread and several", {
  values <- expect_thread_invariant('
    set.seed(5)
    n <- 6L; k <- 4L; b <- 37L
    vantrel:::call_sphere_maxquad(rnorm(n * n), rnorm(k * n * n), n, k, b, 77L)$max_q
  ')
  expect_length(values, 37)
  expect_false(anyNA(values))
})

test_that("uniform directions give y[1]^2 ~ Beta(1/2, (n - 1)/2)", {
  # n = 5, identity transform, one form picking y[1]^2: Beta(1/2, 2). The
  # Kolmogorov-Smirnov distance of 20,000 draws from the right law is below
  # 0.015 with probability above 0.999; the close alternative Beta(1/2, 3/2)
  # lies about 0.08 away, which the same check rejects.
  n <- 5L
  pick <- matrix(0, n, n)
  pick[1, 1] <- 1
  draws <- maxquad(diag(n), list(pick), 20000L, seed = 2718L)
  expect_true(all(draws >= 0 & draws <= 1))
  right <- suppressWarnings(ks.test(draws, "pbeta", 0.5, 2))
  wrong <- suppressWarnings(ks.test(draws, "pbeta", 0.5, 1.5))
  expect_lt(right$statistic, 0.015)
  expect_gt(right$p.value, 1e-3)
  expect_gt(wrong$statistic, 0.05)
  expect_lt(wrong$p.value, 1e-10)

  # A stretched transform: with y = (2 z[1], z[2], ..., z[5]) before scaling,
  # x = y[1]^2 gives x / (1 - x) = 4 z[1]^2 / chi^2_4, an F(1, 4) variable.
  stretch <- diag(c(2, 1, 1, 1, 1))
  tilted <- maxquad(stretch, list(pick), 20000L, seed = 31L)
  p_tilted <- function(x) pf(x / (1 - x), 1, 4)
  expect_gt(suppressWarnings(ks.test(tilted, p_tilted))$p.value, 1e-3)
  expect_lt(suppressWarnings(ks.test(tilted, "pbeta", 0.5, 2))$p.value, 1e-10)
})
