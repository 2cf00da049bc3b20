pvalue <- function(observed, null) call_pvalue(observed, null)$summary

test_that("summaries of observed values against null samples are exact", {
  cases <- list(
    list(obs = 5, null = c(5, 5 + 5e-13, 6, 4),
         want = c(0.8, 0.6, 0.30064184258240184, 0.9544127391902995)),
    list(obs = 1, null = rep(0, 99), want = c(0.01, 0.01, 0, 0.03735321206782739)),
    list(obs = 1, null = rep(0, 999), want = c(0.001, 0.001, 0, 0.0038305744012733026)),
    list(obs = 6, null = c(5, 7, 6), want = c(0.75, 0.625, 0.2076596008020477, 0.9385080552796037))
  )
  for (case in cases) {
    expect_identical(unname(pvalue(case$obs, case$null)), case$want)
  }
})

test_that("an empty null sample gives 1, 1, NaN, NaN and reads nothing", {
  out <- call_pvalue(2.5, double(0), summary = rep(-9, 4))$summary
  expect_identical(out[c("p_value", "mid_p_value")], c(p_value = 1, mid_p_value = 1))
  expect_true(all(is.nan(out[c("ci_lower", "ci_upper")])))
})

test_that("the tie tolerance is absolute", {
  expect_identical(pvalue(5, 5)[["mid_p_value"]], 0.75)            # a tie
  expect_identical(pvalue(5, 5 + 2e-12)[["mid_p_value"]], 1)       # greater
  expect_identical(pvalue(1e6, c(1e6, 1e6 + 2e-12))[["mid_p_value"]], 2 / 3)
  expect_identical(pvalue(5, NaN)[["p_value"]], 0.5)               # NaN counts for nothing
})
