t1 <- matrix(c(5, 2, 1, 2, 4, 3), 2, byrow = TRUE)
t2 <- matrix(c(3, 3, 2, 1, 2, 5), 2, byrow = TRUE)

chain <- function(seed, n_samples = 2000L) {
  call_rc_two(cells_by_row(t1), cells_by_row(t2), n_rows = 2, n_cols = 3, n_samples = n_samples,
              burn_in = 100, thin = 2, row_scores = c(0, 1), col_scores = c(0, 1, 2),
              alpha = 0.05, seed = seed)$result
}

test_that("each chain is a direct call of the swap chain with its own seed", {
  res <- suppressWarnings(vn_two_table_test(t1, t2, row_scores = c(0, 1), col_scores = c(0, 1, 2),
                                            n_samples = 2000, burn_in = 100, thin = 2,
                                            alpha = 0.05, chains = 3, seed = 12345))
  seeds <- vapply(0:2, function(k) routine_seed(12345L, k), integer(1))
  expect_identical(res$chain.seeds, seeds)
  direct <- lapply(seeds, chain)
  expect_identical(res$chain.p.values, vapply(direct, `[[`, 0, 1))
  expect_identical(res$p.value, mean(res$chain.p.values))
  expect_identical(res$mid.p.value, res$p.value)
  # T1 = row 2 of t1 (2, 4, 3) by column scores 0, 1, 2 = 10, plus t2's 12 = 22;
  # 100 burn-in + 2000 samples thinned by 2 = 4100 iterations per chain
  expect_identical(res$p.value.se, sd(res$chain.p.values) / sqrt(3))
  expect_identical(res$alpha.mass, mean(vapply(direct, `[[`, 0, 2)))
  expect_identical(res$acceptance.rate, mean(vapply(direct, `[[`, 0, 5)))
  expect_identical(unname(c(res$statistic, res$parameter)), c(10, 22))
  expect_identical(res$iterations, 4100)
  # with the routine seed 12345 itself the chain makes 426 moves in 4100 iterations
  raw <- chain(12345L)
  expect_equal(raw[["mid_p_value"]], 0.8405)
  expect_equal(raw[["alpha_mass"]], 0.08)
  expect_identical(raw[["acceptance_rate"]], 426 / 4100)
  expect_s3_class(res, c("vn_htest", "htest"))
  # chain k does not depend on how many chains run, nor on how they are spread
  one <- vn_two_table_test(t1, t2, row_scores = c(0, 1), col_scores = c(0, 1, 2), n_samples = 2000,
                           burn_in = 100, thin = 2, chains = 1, seed = 12345)
  expect_identical(one$chain.p.values, res$chain.p.values[1])
  expect_true(is.na(one$p.value.se))
  old <- options(mc.cores = 1L)
  on.exit(options(old))
  serial <- suppressWarnings(vn_two_table_test(t1, t2, row_scores = c(0, 1),
                                               col_scores = c(0, 1, 2), n_samples = 2000,
                                               burn_in = 100, thin = 2, chains = 3, seed = 12345))
  expect_identical(without_call(serial), without_call(res))
})

test_that("chains give the same result on a future plan of two workers", {
  skip_if_not_installed("future.apply")
  sequential <- vn_two_table_test(t1, t2, n_samples = 3000, chains = 3, max_se = 1, seed = 9)
  old_plan <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old_plan))
  expect_identical(vn_two_table_test(t1, t2, n_samples = 3000, chains = 3, max_se = 1, seed = 9),
                   sequential)
})

test_that("chain seeds differ between chains and between nearby seeds", {
  seeds <- outer(c(0L, 1L, -1L, 2L, 42L), 0:7, Vectorize(routine_seed))
  expect_false(anyDuplicated(as.vector(seeds)) > 0)
  expect_false(anyNA(seeds))
})

test_that("chains that disagree say what to do, and the print-out shows them", {
  hair_m <- HairEyeColor[, , "Male"]
  hair_f <- HairEyeColor[, , "Female"]
  expect_warning(res <- vn_two_table_test(hair_m, hair_f, n_samples = 2000, burn_in = 100,
                                          thin = 1, seed = 1),
                 "the 4 chains disagree.*Monte Carlo standard error.*run longer chains, for example n_samples = [0-9]+")
  expect_gt(res$p.value.se, 0.01)
  expect_no_warning(vn_two_table_test(hair_m, hair_f, n_samples = 2000, burn_in = 100, thin = 1,
                                      max_se = 1, seed = 1))
  out <- capture.output(print(res))
  expect_match(out, "^Chains: 4 of 2,100 iterations each, seed 1$", all = FALSE)
  expect_match(out, "^\\(2,000 samples after 100 burn-in, thinned by 1\\)$", all = FALSE)
  expect_match(out, "^Mid-p-values of the chains: (0\\.[0-9]+, ){3}0\\.[0-9]+$", all = FALSE)
  expect_match(out, "Monte Carlo standard error: 0\\.[0-9]+$", all = FALSE)
})

test_that("the chain's seed comes from set.seed() when not given", {
  set.seed(77)
  a <- vn_two_table_test(t1, t2, n_samples = 500, burn_in = 10, chains = 2, max_se = 1)
  expect_identical(a$seed, seed_after(77))
  b <- vn_two_table_test(t1, t2, n_samples = 500, burn_in = 10, chains = 2, max_se = 1,
                         seed = seed_after(77))
  expect_identical(without_call(a), without_call(b))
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
                                          max_se = 1, seed = 1),
                 "conditional on the sum table x1 \\+ x2")
  expect_true(res$acceptance.rate > 0)
  expect_no_warning(vn_two_table_test(x1, x2, n_samples = 300, max_se = 1, seed = 1))
})

test_that("a chain that never moves says so", {
  z <- matrix(0L, 2, 3)
  expect_warning(res <- vn_two_table_test(z, z, n_samples = 50, seed = 1), "chains accepted no move")
  expect_identical(res$acceptance.rate, 0)
  expect_identical(res$p.value, 0.5)
})
