test_that("vn_pvalue gives the summary of the compiled routine", {
  null <- c(5, 5 + 5e-13, 6, 4, 2.5, 7)
  res <- vn_pvalue(5, null)
  direct <- unname(call_pvalue(5, null)$summary)
  expect_s3_class(res, c("vn_htest", "htest"))
  expect_identical(c(res$p.value, res$mid.p.value, as.vector(res$p.value.ci)), direct)
  expect_identical(attr(res$p.value.ci, "conf.level"), 0.95)
  expect_identical(res$B, 6L)
  expect_identical(res$null.sample, null)
  # integer input is taken as double
  expect_identical(vn_pvalue(3L, 1:5)$p.value, vn_pvalue(3, c(1, 2, 3, 4, 5))$p.value)
})

test_that("the Wilson interval is that of prop.test without continuity correction", {
  for (case in list(c(0, 20), c(1, 20), c(7, 20), c(20, 20), c(3, 999), c(500, 1999), c(1, 1))) {
    k <- case[1]
    n <- case[2]
    # k null values above the observed 0, the others below it
    res <- vn_pvalue(0, c(rep(1, k), rep(-1, n - k)))
    expect_equal(as.vector(res$p.value.ci),
                 as.vector(suppressWarnings(prop.test(k, n, correct = FALSE))$conf.int), tolerance = 1e-12,
                 label = sprintf("interval for %d of %d", k, n))
    expect_identical(res$p.value, (k + 1) / (n + 1))
  }
})

test_that("the seed is drawn from R's generator when not given", {
  set.seed(1)
  drawn <- vantrel:::resolve_seed(NULL)
  expect_identical(drawn, seed_after(1))
  set.seed(99)
  draws <- replicate(200, vantrel:::resolve_seed(NULL))
  expect_type(draws, "integer")
  expect_false(anyNA(draws))
  expect_true(any(draws < 0) && any(draws > 0))
  for (s in list(0, -2147483647, 2147483647, 12345L, -7)) {
    expect_identical(vantrel:::resolve_seed(s), as.integer(s))
  }
})

test_that("observed value and null sample times any power of ten give the same summary", {
  null <- c(1, 2, 3, 3, 4, 5, 2.5, 3.5, 2.9999, 0.5)
  base <- vn_pvalue(3, null)
  keep <- c("p.value", "mid.p.value", "p.value.ci")
  expect_identical(base$p.value, 6 / 11)
  for (k in -12:12) {
    res <- vn_pvalue(3 * 10^k, null * 10^k)
    expect_identical(res[keep], base[keep], label = sprintf("scale 1e%d", k))
    expect_identical(res$null.sample, null * 10^k)
  }
  expect_identical(vn_pvalue(3e-13, c(1e-13, 2e-13, 4e-13))$p.value, 0.5)
  # an observed 0 is judged on the scale of the null sample
  expect_identical(vn_pvalue(0, c(-2e-13, 1e-13, 0, 3e-13))$p.value, 4 / 5)
})

test_that("the summary does not change when both sides are multiplied by a power of two", {
  # each case is an observed value and a null sample near it, some within the
  # tie tolerance of the routine on the scale [1, 2), some just outside it
  cases <- list(
    tie = list(1, 1 + 5e-13),
    ties_and_greater = list(1.5, c(1.5 + 6e-13, 1.5 - 4e-13, 1.5 + 3e-12, 1.4, 2)),
    negative = list(-1.25, c(-1.25 + 8e-13, -1.25 - 2e-12, 0, -3)),
    observed_zero = list(0, c(-1.5, 5e-13, 1, 0))
  )
  for (name in names(cases)) {
    obs <- cases[[name]][[1]]
    null <- cases[[name]][[2]]
    base <- vn_pvalue(obs, null)
    for (k in c(-1000, -40, -3, 3, 40, 1000)) {
      res <- vn_pvalue(obs * 2^k, null * 2^k)
      expect_identical(res[c("p.value", "mid.p.value", "p.value.ci")],
                       base[c("p.value", "mid.p.value", "p.value.ci")],
                       label = sprintf("%s times 2^%d", name, k))
    }
  }
  expect_identical(vn_pvalue(8, 8 * (1 + 5e-13))$mid.p.value, 0.75)
})
