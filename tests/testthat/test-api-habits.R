# What users of fisher.test(), mantelhaen.test() and chisq.test() write:
# conf.level and conf.int for the odds ratio's interval, the asymptotic
# p-value beside the permutation one, and simulate.p.value = TRUE.

test_that("conf.level and conf.int give the odds ratios' intervals of fisher.test() and mantelhaen.test()", {
  two <- matrix(c(12, 5, 3, 10), 2)
  strata <- UCBAdmissions[, , 1:4]
  cases <- list(
    list(x = two, B = 200, peer = function(...) fisher.test(two, ...)),
    list(x = strata, B = 50, peer = function(...) mantelhaen.test(strata, ...))
  )
  # drawn tables: the exact law of these strata takes seconds
  test <- function(...) vn_table_test(..., method = "tables", seed = 1)
  for (case in cases) {
    for (level in c(0.8, 0.99)) {
      res <- test(case$x, conf.level = level, B = case$B)
      expect_equal(res$conf.int, case$peer(conf.level = level)$conf.int, tolerance = 1e-6)
      expect_match(capture.output(print(res)), sprintf("^%s percent confidence interval:$",
                                                       100 * level), all = FALSE)
    }
    res <- test(case$x, conf.int = FALSE, B = case$B)
    expect_null(res$conf.int)
    expect_identical(res$estimate, test(case$x, B = case$B)$estimate)
    g <- vantrel:::glance.vn_htest(res)
    expect_identical(c(g$conf.low, g$conf.high), c(NA_real_, NA_real_))
  }
  # through the formula method too
  f <- vn_table_test(~ am + vs, data = mtcars, conf.level = 0.9, statistic = "linear")
  expect_equal(f$conf.int, fisher.test(table(mtcars$am, mtcars$vs), conf.level = 0.9)$conf.int,
               tolerance = 1e-6)
  for (bad in list(list(conf.level = 1), list(conf.level = c(0.9, 0.95)), list(conf.level = "0.9"))) {
    expect_error(do.call(vn_table_test, c(list(two), bad)),
                 "'conf.level' must be a single number between 0 and 1")
  }
  expect_error(vn_table_test(two, conf.int = NA), "'conf.int' must be TRUE or FALSE")
})

test_that("summary() and glance() give the asymptotic p-value of the observed statistic", {
  tab <- unclass(occupationalStatus)
  lin <- table(mtcars$cyl, mtcars$gear)
  cases <- list(
    list(res = vn_table_test(tab, B = 50, seed = 1),
         asymp = suppressWarnings(chisq.test(tab))$p.value, ref = "chi-squared with 49 df"),
    list(res = vn_table_test(tab, statistic = "lr", B = 50, seed = 1),
         asymp = pchisq(2 * sum(tab * log(tab / (outer(rowSums(tab), colSums(tab)) / sum(tab))),
                                na.rm = TRUE), 49, lower.tail = FALSE),
         ref = "chi-squared with 49 df"),
    # stratified: the sum of the strata's statistics and of their df
    list(res = vn_table_test(UCBAdmissions, B = 50, seed = 1, method = "tables"),
         asymp = pchisq(sum(apply(UCBAdmissions, 3, function(s) {
           chisq.test(s, correct = FALSE)$statistic
         })), 6, lower.tail = FALSE), ref = "chi-squared with 6 df"),
    list(res = vn_table_test(lin, statistic = "linear", B = 50, seed = 1),
         asymp = 2 * pnorm(-abs(sqrt(31) * cor(mtcars$cyl, mtcars$gear))),
         ref = "standard normal"),
    list(res = vn_table_test(lin, statistic = "linear", alternative = "less", B = 50, seed = 1),
         asymp = pnorm(-sqrt(31) * abs(cor(mtcars$cyl, mtcars$gear))), ref = "standard normal")
  )
  for (case in cases) {
    g <- vantrel:::glance.vn_htest(case$res)
    expect_equal(g$p.value.asymp, case$asymp, tolerance = 1e-10)
    expect_match(capture.output(summary(case$res)),
                 sprintf("^asymptotic p-value = %s \\(%s\\), for orientation$",
                         format(case$asymp, digits = 4), case$ref), all = FALSE)
  }
  # no asymptotic reference: NA, and no line
  none <- vn_table_test(tab, statistic = "probability", B = 50, seed = 1)
  expect_true(is.na(vantrel:::glance.vn_htest(none)$p.value.asymp))
  expect_no_match(capture.output(summary(none)), "asymptotic")
})

test_that("simulate.p.value = TRUE is refused with what to write instead", {
  two <- matrix(c(12, 5, 3, 10), 2)
  for (call in list(quote(vn_table_test(two, simulate.p.value = TRUE, B = 500)),
                    quote(vn_table_test(~ cyl + gear, data = mtcars, simulate.p.value = TRUE)),
                    quote(vn_table_null(two, simulate.p.value = TRUE)))) {
    expect_error(eval(call), paste0("unused argument\\(s\\): simulate.p.value; .*",
                                    "method = \"shuffle\" or method = \"tables\" with B = "))
  }
  expect_error(vn_multi_test(cyl + gear ~ am, data = mtcars, simulate.p.value = TRUE),
               "unused argument\\(s\\): simulate.p.value; .*B = gives the number of replicates")
  # other unused arguments get no such hint
  expect_error(vn_table_test(two, correct = FALSE), "^unused argument\\(s\\): correct$")
})
