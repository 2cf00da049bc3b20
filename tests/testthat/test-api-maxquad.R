test_that("vn_maxquad agrees with a direct call of the compiled routine", {
  a1 <- matrix(c(2, 1, 0, 1, 3, 1, 0, 1, 1), 3)
  a2 <- diag(c(1, 4, 2))
  tr <- matrix(c(1, 0.5, 0, 0, 1, 0.3, 0.2, 0, 1), 3)
  res <- vn_maxquad(list(a1, a2), transform = tr, B = 300, seed = 21)
  direct <- call_sphere_maxquad(c(tr[1, ], tr[2, ], tr[3, ]), c(a1, a2), dim = 3, n_forms = 2,
                                n_rep = 300, seed = routine_seed(21))$max_q
  expect_identical(res, direct)
  # an array of forms and the default identity transform
  arr <- array(c(a1, a2), c(3, 3, 2))
  expect_identical(vn_maxquad(arr, B = 300, seed = 21), vn_maxquad(list(a1, a2), diag(3), B = 300, seed = 21))
  # a single matrix is one form
  expect_identical(vn_maxquad(a1, B = 50, seed = 2), vn_maxquad(list(a1), B = 50, seed = 2))
})

test_that("the transform acts on the normal vector as a matrix product", {
  forms <- list(diag(c(5, -1)), diag(c(2, 7)))
  # y = (z2, 0): the direction is always e1, so each form gives its [1, 1] entry
  tr <- matrix(c(0, 0, 1, 0), 2)
  expect_identical(unique(vn_maxquad(forms, transform = tr, B = 40, seed = 3)), 5)
  expect_identical(unique(vn_maxquad(forms, transform = t(tr), B = 40, seed = 3)), 7)
})

test_that("maxima of forms lie within their eigenvalues", {
  res <- vn_maxquad(list(diag(3), diag(c(1, 2, 3))), B = 500, seed = 1)
  expect_length(res, 500)
  expect_true(all(res >= 1 - 1e-12 & res <= 3 + 1e-12))
  expect_identical(unique(vn_maxquad(list(matrix(4)), B = 20, seed = 1)), 4)
})

test_that("seed = NULL takes the seed from set.seed()", {
  set.seed(31)
  a <- vn_maxquad(list(diag(4)), B = 25)
  expect_identical(a, vn_maxquad(list(diag(4)), B = 25, seed = seed_after(31)))
})

test_that("only the direction of the transform counts, at any scale", {
  for (scale in c(1e200, 1e-200, 1e-300)) {
    expect_equal(vn_maxquad(diag(3), transform = diag(3) * scale, B = 50, seed = 1), rep(1, 50),
                 tolerance = 1e-12, label = format(scale))
  }
  forms <- list(diag(c(1, 2, 3)), matrix(c(2, 1, 0, 1, 2, 1, 0, 1, 2), 3))
  tr <- matrix(c(1, 0.5, 0, 0, 1, 0.3, 0.2, 0, 1), 3)
  base <- vn_maxquad(forms, transform = tr, B = 200, seed = 4)
  expect_identical(vn_maxquad(forms, transform = tr * 2^600, B = 200, seed = 4), base)
  expect_equal(vn_maxquad(forms, transform = tr * 1e250, B = 200, seed = 4), base, tolerance = 1e-12)
})

test_that("forms of any magnitude give their maxima exactly, or a clear refusal", {
  forms <- list(matrix(c(1.25, 0.5, -0.25, 0.5, -1, 0.75, -0.25, 0.75, 0.5), 3), diag(c(0.5, 1, -1)))
  tr <- matrix(c(1, 0.5, 0, 0, 1, 0.3, 0.2, 0, 1), 3)
  base <- vn_maxquad(forms, transform = tr, B = 400, seed = 8)
  # the compiled routine on the forms as given, without any rescaling
  direct <- function(fs) {
    call_sphere_maxquad(as.vector(t(tr)), unlist(lapply(fs, function(a) as.vector(t(a)))),
                        dim = 3, n_forms = 2, n_rep = 400, seed = routine_seed(8))$max_q
  }
  for (k in c(-1000, -300, -2, 0, 3, 300, 1000, 1022)) {
    scaled <- lapply(forms, function(a) a * 2^k)
    res <- vn_maxquad(scaled, transform = tr, B = 400, seed = 8)
    label <- sprintf("forms times 2^%d", k)
    expect_identical(res, base * 2^k, label = label)
    expect_identical(res, direct(scaled), label = label)
  }
  # a form with huge negative values beside a small one: its unscaled sums
  # give Inf - Inf = NaN, which became the maximum; the largest is the
  # identity's 1
  v <- c(1, 1, 1, 1, 1, -1)
  mixed <- list(-1e308 * outer(v, v), diag(6))
  unscaled <- call_sphere_maxquad(diag(6), c(-1e308 * outer(v, v), diag(6)), dim = 6, n_forms = 2,
                                  n_rep = 3000, seed = routine_seed(5))$max_q
  res <- vn_maxquad(mixed, B = 3000, seed = 5)
  expect_true(anyNA(unscaled))
  expect_true(all(abs(res - 1) < 1e-12))
  expect_identical(res[!is.na(unscaled)], unscaled[!is.na(unscaled)])
  # maxima that no double holds are refused
  expect_error(vn_maxquad(matrix(1e308, 2, 2), B = 2000, seed = 1),
               "'forms' are too large: some maxima lie beyond the largest double")
  expect_error(vn_maxquad(matrix(c(-1.5e308, -0.9e308, -0.9e308, -1.5e308), 2), B = 200, seed = 1),
               "'forms' are too large")
})
