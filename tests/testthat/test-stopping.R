# B = "auto": runs in stages of whole chunks that stop once the p-values'
# Wilson intervals are clear of alpha.

set.seed(12)
stop_x <- matrix(rnorm(120 * 8), 120)
stop_x[, 2] <- stop_x[, 1] * c(0.2, 0.9)[rep(1:2, 60)] + rnorm(120)
stop_g <- rep(1:2, 60)
weak_tab <- matrix(c(12L, 9L, 7L, 8L, 11L, 13L), 2)

# Each test under a stopping rule, and the fixed-B call that must give the same
# result with the replicates the rule used.
stopping_cases <- list(
  shuffle = function(B) vn_table_test(weak_tab, B = B, seed = 5, method = "shuffle"),
  tables_linear = function(B) vn_table_test(weak_tab, B = B, seed = 5, method = "tables",
                                            statistic = "linear", alternative = "greater"),
  strata = function(B) vn_table_test(UCBAdmissions, B = B, seed = 5, statistic = "linear",
                                     method = "tables"),
  multi = function(B) vn_multi_test(mtcars[c("cyl", "gear", "carb")], mtcars$am, B = B, seed = 5),
  network = function(B) vn_network_test(stop_x, stop_g, B = B, seed = 5)
)
compared <- c("statistic", "p.value", "mid.p.value", "p.value.ci", "max", "units")

test_that("a stopped run is the fixed-B run with the replicates it used, on any plan", {
  local_budget(2e6)
  rule <- vn_auto_B(min = 100, max = 3000)
  for (name in names(stopping_cases)) {
    run <- stopping_cases[[name]]
    r <- run(rule)
    expect_lte(r$B, 3000)
    expect_identical(r$stop.rule$alpha, 0.05)
    decided <- r$stop.rule$decision
    ci <- rbind(r$p.value.ci, r[["max"]]$p.value.ci)
    if (is.na(decided)) {
      expect_identical(r$B, 3000L, label = name)
    } else if (decided == "below") {
      expect_true(all(ci[, 2] < 0.05), label = name)
    } else if (decided == "above") {
      expect_true(all(ci[, 1] > 0.05), label = name)
    }
    fixed <- run(r$B)
    expect_identical(r[compared], fixed[compared], label = name)
    expect_null(fixed$stop.rule)
  }
  on_plan <- function() {
    lapply(stopping_cases[c("shuffle", "network")], function(run) run(rule)[c(compared, "B")])
  }
  sequential <- on_plan()
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  expect_identical(on_plan(), sequential)
})

test_that("the run stops at the first stage whose intervals are clear of alpha", {
  local_budget(2e4)
  # A strong association is clear at the first stage, a p-value near alpha
  # runs to the maximum undecided.
  strong <- vn_table_test(matrix(c(30L, 5L, 5L, 30L), 2), B = vn_auto_B(min = 100, max = 2000),
                          seed = 1, method = "shuffle")
  expect_identical(strong$stop.rule$decision, "below")
  expect_lt(strong$B, 400)
  near <- vn_table_test(matrix(c(12L, 6L, 6L, 12L), 2), B = vn_auto_B(alpha = 0.1, max = 5000),
                        seed = 1, method = "shuffle")
  expect_true(near$p.value.ci[1] < 0.1 && near$p.value.ci[2] > 0.1)
  expect_identical(near$B, 5000L)
  expect_identical(near$stop.rule$decision, NA_character_)
  expect_output(print(near), "no decision on alpha = 0.1 after 5,000 replicates")
  expect_output(print(strong), "clearly below alpha = 0.05 after")
  expect_output(print(summary(near)), "no decision on alpha = 0.1 after 5,000 replicates")
  defaults <- vn_table_test(weak_tab, B = "auto", seed = 2, method = "shuffle")$stop.rule
  expect_identical(defaults[c("alpha", "max", "min")], unclass(vn_auto_B()))
})

# Null data: the stopped test rejects at alpha as often as the fixed-B test,
# within binomial error. VANTREL_SLOW_TESTS=true runs ten times as many tables.
test_that("stopping keeps the test's size", {
  n_sets <- if (identical(Sys.getenv("VANTREL_SLOW_TESTS"), "true")) 2500 else 250
  set.seed(20)
  sets <- lapply(seq_len(n_sets), function(i) {
    list(x = sample(1:2, 40, TRUE), y = sample(1:3, 40, TRUE, prob = c(0.2, 0.3, 0.5)))
  })
  fixed <- vapply(seq_along(sets), function(i) {
    vn_table_test(sets[[i]]$x, sets[[i]]$y, B = 4000, seed = i, method = "shuffle")$p.value
  }, 0)
  local_budget(3e4)
  rule <- vn_auto_B(min = 200, max = 4000)
  auto <- vapply(seq_along(sets), function(i) {
    vn_table_test(sets[[i]]$x, sets[[i]]$y, B = rule, seed = i, method = "shuffle")$p.value
  }, 0)
  rate <- c(fixed = mean(fixed <= 0.05), auto = mean(auto <= 0.05))
  expect_lte(abs(rate[["auto"]] - rate[["fixed"]]),
             qnorm(0.995) * sqrt(2 * rate[["fixed"]] * (1 - rate[["fixed"]]) / n_sets))
  expect_lte(rate[["auto"]], qbinom(0.995, n_sets, 0.05) / n_sets)
})

test_that("a stopping rule is refused where there is no p-value, and checked", {
  expect_error(vn_table_null(weak_tab, B = "auto"), "'B' must be a whole number here")
  expect_error(vn_maxquad(list(diag(2)), B = "auto"), "a null sample has no p-value")
  expect_error(vn_table_test(weak_tab, B = "many"), "whole number of at least 1 or \"auto\"")
  expect_error(vn_auto_B(alpha = 1), "'alpha' must be a number between 0 and 1")
  expect_error(vn_auto_B(min = 0), "'min' must be a whole number")
  expect_error(vn_auto_B(max = 10, min = 100), "'max' must be at least 'min'")
  # names are not completed, as in every other function
  expect_error(vn_auto_B(alp = 0.1), "^argument 'alp' must be written in full \\('alpha'\\)")
  expect_error(vn_auto_B(ma = 5000), "^argument 'ma' must be written in full \\('max'\\)")
  expect_error(vn_auto_B(mi = 10), "^argument 'mi' must be written in full \\('min'\\)")
})
