t1 <- matrix(c(5, 2, 1, 2, 4, 3), 2, byrow = TRUE)
t2 <- matrix(c(3, 3, 2, 1, 2, 5), 2, byrow = TRUE)

test_that("the two-table test agrees with a direct call of the chain", {
  res <- vn_two_table_test(t1, t2, row_scores = c(0, 1), col_scores = c(0, 1, 2),
                           n_samples = 2000, burn_in = 100, thin = 2, alpha = 0.05, seed = 12345)
  direct <- call_rc_two(cells_by_row(t1), cells_by_row(t2), n_rows = 2, n_cols = 3,
                        n_samples = 2000, burn_in = 100, thin = 2, row_scores = c(0, 1),
                        col_scores = c(0, 1, 2), alpha = 0.05, seed = routine_seed(12345))$result
  expect_identical(unname(c(res$p.value, res$alpha.mass, res$statistic, res$parameter,
                            res$acceptance.rate)), unname(direct))
  expect_identical(res$mid.p.value, res$p.value)
  # T1 = 10 and T1 + T2 = 22 whatever the seed; with the routine seed 12345
  # itself the chain makes 426 moves in 4100 iterations
  expect_identical(unname(res$statistic), 10)
  expect_identical(unname(res$parameter), 22)
  raw <- call_rc_two(cells_by_row(t1), cells_by_row(t2), 2, 3, 2000, 100, 2, c(0, 1), c(0, 1, 2),
                     0.05, seed = 12345)$result
  expect_equal(raw[["mid_p_value"]], 0.8405)
  expect_equal(raw[["alpha_mass"]], 0.08)
  expect_identical(raw[["acceptance_rate"]], 426 / 4100)
  expect_s3_class(res, c("vn_htest", "htest"))
})

test_that("the chain's seed comes from set.seed() when not given", {
  set.seed(77)
  a <- vn_two_table_test(t1, t2, n_samples = 500, burn_in = 10)
  expect_identical(a$seed, seed_after(77))
  b <- vn_two_table_test(t1, t2, n_samples = 500, burn_in = 10, seed = seed_after(77))
  expect_identical(a, b)
})

test_that("tables whose swaps must mirror each other are flagged", {
  fixed <- vantrel:::sum_table_fixed
  cases <- list(
    list(c(0, 1), c(0, 1, 3), TRUE),       # column differences 1, 3, 2: one pair each
    list(c(1, 2), c(1, 2), TRUE),          # a 2 x 2 table
    list(c(0, 1), c(0, 1, 2), FALSE),      # difference 1 twice
    list(c(1, 2, 3), c(0, 1, 3), FALSE),   # row difference 1 twice
    list(c(0, 1, 3), c(0, 2, 7), TRUE),    # differences 1, 3, 2 times 2, 7, 5: all distinct
    list(c(0, 1, 3), c(0, 2, 6), FALSE),   # 1 x 6 = 3 x 2
    list(c(1, 1, 2), c(0, 1, 3), FALSE)    # a zero row difference: moves that keep T1
  )
  for (case in cases) {
    expect_identical(fixed(case[[1]], case[[2]]), case[[3]],
                     label = paste(deparse(case[[1]]), deparse(case[[2]])))
  }
  x1 <- matrix(c(3, 2, 4, 1, 5, 2), 2)
  x2 <- matrix(c(2, 3, 1, 4, 2, 5), 2)
  expect_warning(res <- vn_two_table_test(x1, x2, col_scores = c(0, 1, 3), n_samples = 300,
                                          seed = 1),
                 "conditional on the sum table x1 \\+ x2")
  expect_true(res$acceptance.rate > 0)
  expect_no_warning(vn_two_table_test(x1, x2, n_samples = 300, seed = 1))
})

test_that("a chain that never moves says so", {
  z <- matrix(0L, 2, 3)
  expect_warning(res <- vn_two_table_test(z, z, n_samples = 50, seed = 1), "accepted no move")
  expect_identical(res$acceptance.rate, 0)
  expect_identical(res$p.value, 0.5)
})
