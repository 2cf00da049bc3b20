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
