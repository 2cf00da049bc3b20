# Ties are judged on the scale of the statistic: a relabelling that gives the
# same statistic sums the same terms in another order, and the rounding
# differences of those sums grow with the statistic.

test_that("a variable whose every relabelling gives the same statistic has p = 1", {
  # One level per observation: every relabelling gives X-squared = 2n, up to
  # rounding differences of about 1e-11 (n = 2000) and 4e-10 (n = 20000).
  for (n in c(2000L, 20000L)) {
    res <- vn_multi_test(list(id = factor(seq_len(n))), rep(1:3, length.out = n), B = 200,
                         seed = 1)
    expect_equal(unname(res$statistic), 2 * n, tolerance = 1e-12)
    expect_identical(res$p.value, 1, label = sprintf("p-value of the sum at n = %d", n))
    expect_identical(res$max$p.value, 1, label = sprintf("p-value of the maximum at n = %d", n))
    expect_identical(res$units$p.value, 1, label = sprintf("p-value of the variable at n = %d", n))
  }
})

test_that("the tie tolerance is absolute at unit scale and relative above it", {
  summary_of <- function(observed, null) {
    unname(call_pvalue(observed, null)$summary)
  }
  # (greater + ties + 1) / (n + 1) and the mid-p-value with half the ties.
  expect_identical(summary_of(5, 5 + c(5e-13, 2e-12, -2e-12))[1:2], c(3, 2.5) / 4)
  expect_identical(summary_of(4000, 4000 + c(1.2e-11, -1.2e-11, 1e-9, -1e-9))[1:2],
                   c(4, 3) / 5)
  expect_identical(summary_of(1e6, 1e6 + c(5e-8, 2e-7, -2e-7))[1:2], c(3, 2.5) / 4)
})
