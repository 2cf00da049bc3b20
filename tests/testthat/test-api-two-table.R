# The swap chains, which method = "auto" leaves for tables too large for the
# exact law (test-api-two-table-exact.R tests that law).
chain_test <- function(x1, x2, ...) vn_two_table_test(x1, x2, ..., method = "chain")

t1 <- matrix(c(5, 2, 1, 2, 4, 3), 2, byrow = TRUE)
t2 <- matrix(c(3, 3, 2, 1, 2, 5), 2, byrow = TRUE)

chain <- function(seed, n_samples = 2000L) {
  call_rc_two(cells_by_row(t1), cells_by_row(t2), n_rows = 2, n_cols = 3, n_samples = n_samples,
              burn_in = 100, thin = 2, row_scores = c(0, 1), col_scores = c(0, 1, 2),
              alpha = 0.05, seed = seed)$result
}

test_that("each chain is a direct call of the swap chain with its own seed", {
  res <- suppressWarnings(chain_test(t1, t2, row_scores = c(0, 1), col_scores = c(0, 1, 2),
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
  one <- chain_test(t1, t2, row_scores = c(0, 1), col_scores = c(0, 1, 2), n_samples = 2000,
                    burn_in = 100, thin = 2, chains = 1, seed = 12345)
  expect_identical(one$chain.p.values, res$chain.p.values[1])
  expect_true(is.na(one$p.value.se))
  old <- options(mc.cores = 1L)
  on.exit(options(old))
  serial <- suppressWarnings(chain_test(t1, t2, row_scores = c(0, 1),
                                        col_scores = c(0, 1, 2), n_samples = 2000,
                                        burn_in = 100, thin = 2, chains = 3, seed = 12345))
  expect_identical(without_call(serial), without_call(res))
})

test_that("chains give the same result on a future plan of two workers", {
  skip_if_not_installed("future.apply")
  sequential <- chain_test(t1, t2, n_samples = 3000, chains = 3, max_se = 1, seed = 9)
  old_plan <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old_plan))
  expect_identical(chain_test(t1, t2, n_samples = 3000, chains = 3, max_se = 1, seed = 9),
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
  expect_warning(res <- chain_test(hair_m, hair_f, n_samples = 2000, burn_in = 100,
                                   thin = 1, seed = 1),
                 paste0("the 4 chains disagree.*Monte Carlo standard error.*run longer chains, ",
                        "for example n_samples = [0-9]+"))
  expect_gt(res$p.value.se, 0.01)
  expect_no_warning(chain_test(hair_m, hair_f, n_samples = 2000, burn_in = 100, thin = 1,
                               max_se = 1, seed = 1))
  out <- capture.output(print(res))
  expect_match(out, "^Chains: 4 of 2,100 iterations each, seed 1$", all = FALSE)
  expect_match(out, "^\\(2,000 samples after 100 burn-in, thinned by 1\\)$", all = FALSE)
  expect_match(out, "^Mid-p-values of the chains: (0\\.[0-9]+, ){3}0\\.[0-9]+$", all = FALSE)
  expect_match(out, "Monte Carlo standard error: 0\\.[0-9]+$", all = FALSE)
})

test_that("the chain's seed comes from set.seed() when not given", {
  set.seed(77)
  a <- chain_test(t1, t2, n_samples = 500, burn_in = 10, chains = 2, max_se = 1)
  expect_identical(a$seed, seed_after(77))
  b <- chain_test(t1, t2, n_samples = 500, burn_in = 10, chains = 2, max_se = 1,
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
  warned <- capture_warnings(res <- chain_test(x1, x2, col_scores = c(0, 1, 3),
                                               n_samples = 300, max_se = 1, seed = 1))
  expect_match(warned[1], "conditional on the sum table x1 \\+ x2")
  expect_match(warned[2], "'col_scores' is not equally spaced")
  expect_true(res$acceptance.rate > 0)
  expect_no_warning(chain_test(x1, x2, n_samples = 300, max_se = 1, seed = 1))
})

test_that("a chain that never moves says so", {
  # no other pair of tables has these margins and this T1 + T2
  lone1 <- matrix(c(1, 0, 0, 0, 1, 0), 3)
  lone2 <- matrix(c(1, 0, 0, 0, 0, 1), 3)
  expect_warning(res <- chain_test(lone1, lone2, n_samples = 50, seed = 1),
                 "chains accepted no move")
  expect_identical(res$acceptance.rate, 0)
  expect_identical(res$p.value, 0.5)
})

test_that("an observed T1 that no chain revisits gives a bound, not 0", {
  men <- unclass(UCBAdmissions[, "Male", 1:3])
  women <- unclass(UCBAdmissions[, "Female", 1:3])
  expect_warning(res <- chain_test(men, women, n_samples = 1e4, seed = 3),
                 "observed value was never revisited.*p < .* = 7.5e-05 \\+ .*3 / \\(40,000 samples")
  expect_identical(res$chain.p.values, rep(0, 4))
  expect_true(res$p.value.bound)
  # the rule of three for the values never recorded plus the rarely recorded ones
  expect_gt(res$p.value, 3 / 4e4)
  # above the exact mid-p-value of these two-row tables, 4.04e-7
  expect_gt(res$p.value, 4.04e-7)
  expect_match(printed(suppressWarnings(res)), "p-value < [0-9.e-]+, a bound, not an estimate")
  expect_false(grepl("p-value = ", printed(res)))
})

test_that("combined chains: interval from t, levels that no length resolves, chains stuck at 0", {
  runs <- function(p) lapply(p, function(v) c(mid_p_value = v, alpha_mass = 0, acceptance_rate = 1))
  # the interval has chains - 1 degrees of freedom
  p <- c(0.30, 0.34, 0.31, 0.36)
  ok <- combine_chains(runs(p), max_se = 1, n_samples = 100)
  half <- qt(0.975, 3) * sd(p) / 2
  expect_equal(as.vector(ok$interval), mean(p) + c(-half, half))
  expect_identical(attr(ok$interval, "df"), 3L)
  expect_false(ok$bound)
  # noise between chains asks for longer chains; levels say no length helps
  expect_warning(combine_chains(runs(p), max_se = 0.001, n_samples = 100),
                 "run longer chains, for example n_samples = [0-9]+")
  expect_warning(combine_chains(runs(c(0.2475, 0.7458, 0.2457, 0.7494)), 0.01, 100),
                 "fall on 2 separate levels \\(about 0.25, 0.75\\): longer chains do not help.*equal.*probability")
  expect_warning(combine_chains(runs(c(0.10, 0.1003, 0.50, 0.5004, 0.90, 0.9001)), 0.01, 100),
                 "fall on 3 separate levels")
  # two or three chains cannot tell levels from noise
  expect_warning(combine_chains(runs(c(0.25, 0.75)), 0.01, 100), "run longer chains")
  # a chain stuck at 0 is a floor, not an estimate
  expect_warning(some <- combine_chains(runs(c(0, 0.01, 0.02, 0.015)), 1, 100),
                 "1 of the 4 chains never recorded the observed T1")
  expect_identical(some$p, mean(c(0, 0.01, 0.02, 0.015)))
  expect_false(some$bound)
})

test_that("the two-table print-out gives the interval from t", {
  res <- chain_test(t1, t2, n_samples = 2000, max_se = 1, seed = 9)
  ci <- res$p.value.interval
  expect_equal(as.vector(ci), res$p.value + c(-1, 1) * qt(0.975, 3) * res$p.value.se)
  expect_match(printed(res), sprintf("95%% interval of the mean mid-p-value \\(t, 3 df\\): %s to %s",
                                     format(ci[1], digits = 4), format(ci[2], digits = 4)))
})

test_that("chains on two equally probable values are told apart from chains that are too short", {
  warned <- capture_warnings(res <- chain_test(matrix(c(1, 0, 0, 1), 2),
                                                       matrix(c(0, 1, 1, 0), 2), n_samples = 1e4,
                                                       seed = 1))
  expect_match(warned, "fall on 2 separate levels.*longer chains do not help", all = FALSE)
  expect_false(any(grepl("run longer chains", warned)))
  expect_identical(sort(round(res$chain.p.values, 1)), c(0.2, 0.2, 0.7, 0.7))
})

test_that("scores that are not equally spaced are pointed out", {
  # the chain reaches only part of the pairs with these margins and this sum,
  # and gives a small standard error over that part
  x1 <- matrix(c(0, 1, 3, 0, 1, 1, 0, 1, 3), 3, byrow = TRUE)
  x2 <- matrix(c(1, 3, 1, 1, 0, 3, 4, 5, 0), 3, byrow = TRUE)
  expect_warning(chain_test(x1, x2, row_scores = c(0, 1, 3), col_scores = c(0, 1, 3),
                            n_samples = 2000, max_se = 1, seed = 3),
                 "'row_scores' and 'col_scores' are not equally spaced.*spaced scores \\(such")
  expect_warning(chain_test(x1, x2, col_scores = c(0, 10, 50), n_samples = 2000,
                            max_se = 1, seed = 3),
                 "'col_scores' is not equally spaced")
  # equally spaced in any order, and with any step, is quiet
  expect_no_warning(chain_test(x1, x2, row_scores = c(3, 1, 2), col_scores = c(0, 5, 10),
                               n_samples = 2000, max_se = 1, seed = 3))
})
