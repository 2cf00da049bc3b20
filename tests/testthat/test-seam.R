# The seam to the compiled routines (R/routines.R): outputs by name, refused
# work turned into errors; and the seed mixing of R/checks.R.

mul32 <- vantrel:::mul32
xor32 <- vantrel:::xor32

# The mixing undone step by step, to show that it is one to one.
unmix <- function(s) {
  inverse <- function(c) {
    x <- c
    for (i in 1:5) x <- mul32(x, (2 - mul32(c, x)) %% 2^32)
    x
  }
  v <- as.double(s) %% 2^32
  v <- xor32(v, v %/% 65536)
  v <- mul32(v, inverse(3266489909))
  v <- xor32(xor32(v, v %/% 8192), v %/% 2^26)
  v <- mul32(v, inverse(2246822507))
  v <- xor32(v, v %/% 65536)
  u <- xor32(v, 1779033703)
  ifelse(u >= 2^31, u - 2^32, u)
}

test_that("the seed mixing is one to one on R's integers and has no fixed point at 0", {
  set.seed(1)
  seeds <- c(-2^20:2^20, sample(c(-1, 1), 2^18, TRUE) * sample.int(.Machine$integer.max, 2^18),
             -.Machine$integer.max, .Machine$integer.max)
  mixed <- routine_seed(seeds)
  expect_type(mixed, "integer")
  expect_false(anyNA(mixed))
  expect_identical(anyDuplicated(mixed[!duplicated(seeds)]), 0L)
  # each mixed seed gives back its seed, except the one sent around NA
  walked <- which(unmix(mixed) != seeds)
  expect_lte(length(walked), 1L)
  expect_true(routine_seed(0) != 0L)
  expect_true(all(routine_seed(c(0, 1, -1, 2, 3, 42)) != c(0, 1, -1, 2, 3, 42)))
  # chunk 0 is the routine seed itself; other chunks differ
  expect_identical(routine_seed(42, 0:3)[1], routine_seed(42))
  expect_identical(anyDuplicated(routine_seed(42, 0:999)), 0L)
})

test_that("the seed that would mix to NA gets the image of 0x80000000, which is no seed", {
  f <- function(u) vantrel:::fmix32(xor32(u, 1779033703))
  target <- f(2^31)
  expect_true(target != 2^31)
  to_na <- unmix(-2^31)
  expect_true(abs(to_na) <= .Machine$integer.max)
  expect_identical(f(to_na %% 2^32), 2^31)
  expect_identical(routine_seed(to_na), as.integer(target - if (target >= 2^31) 2^32 else 0))
})

test_that("replicates of the small seeds people type are independent", {
  forms <- lapply(1:20, function(k) {
    a <- matrix(0, 20, 20)
    a[k, k] <- 1
    a
  })
  B <- 40000
  for (seed in c(0, 1, -1, 2, 3, 42)) {
    m <- vn_maxquad(forms, B = B, seed = seed)
    r <- acf(m, lag.max = 8, plot = FALSE)$acf[-1]
    expect_true(all(abs(r) < 5 / sqrt(B)),
                label = sprintf("seed %d: autocorrelations %s", seed, paste(round(r, 3), collapse = " ")))
  }
})

test_that("the routines' outputs come back by name", {
  out <- call_rc_test(c(2L, 0L, 0L, 2L), n_rows = 2, n_cols = 2, n_rep = 6, type = 2,
                      row_scores = 1:2, col_scores = 1:2, seed = 1)
  expect_named(out$result, c("statistic", "p_value", "mid_p_value", "ci_lower", "ci_upper",
                             "max_null"))
  expect_named(call_pvalue(1, c(0, 2))$summary, c("p_value", "mid_p_value", "ci_lower", "ci_upper"))
  two <- call_rc_two(c(5L, 2L, 1L, 2L, 4L, 3L), c(3L, 3L, 2L, 1L, 2L, 5L), 2, 3, 100, 10, 1,
                     c(0, 1), c(0, 1, 2), 0.05, 1)
  expect_named(two$result, c("mid_p_value", "alpha_mass", "t1", "t1_plus_t2", "acceptance_rate"))
  multi <- call_multi(c(0L, 1L, 1L, 0L), 4, 1, 2, c(0L, 0L, 1L, 1L), 2, integer(4), 0, 0, 5, 1)
  expect_named(multi$result, vantrel:::combined_fields)
  expect_length(multi$p_var, 1)
})

test_that("outputs a routine left unwritten, or filled with NaN, become errors", {
  # Margins that break the routine's preconditions: it returns without writing.
  expect_error(call_rc_null(c(2, 2), c(2, 2), n_rep = 4, type = 2, row_scores = 1:2,
                            col_scores = 1:2, seed = 1, n_rows = -1),
               "could not obtain its working memory.*smaller B")
  raw <- call_rc_null(c(2, 2), c(2, 2), n_rep = 4, type = 2, row_scores = 1:2, col_scores = 1:2,
                      seed = 1, n_rows = -1, check = FALSE)
  expect_identical(raw$null_stats, rep(NA_real_, 4))
  expect_error(call_rc_test(c(1L, -1L, 2L, 3L), 2, 2, 3, 2, 1:2, 1:2, 1),
               "table test could not obtain its working memory")
  expect_error(call_multi(c(0L, 1L), 2, 1, 0, c(0L, 1L), 2, integer(2), 0, 0, 5, 1),
               "multi-variable test could not obtain its working memory.*fewer variables")
  expect_error(call_diffnet(rnorm(8), 4, 2, 1, c(0L, 0L, 0L, 0L), integer(4), 0, 5, 1),
               "network test could not obtain its working memory.*fewer variables")
  expect_error(call_rc_two(1:4, 1:4, 1, 4, 10, 0, 1, 1, 1:4, 0.05, 1),
               "two-table chain could not obtain its working memory")
  # A null array that is NaN throughout is read as refused replicate scratch.
  expect_error(call_rc_null(c(2, 2), c(2, 2), n_rep = 3, type = 0, row_scores = c(NaN, NaN),
                            col_scores = 1:2, seed = 1),
               "working memory of its replicates \\(about .* per thread\\)")
})

test_that("a refused allocation becomes an error, not a p-value of 0", {
  skip_if(Sys.which("bash") == "", "needs bash for ulimit")
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(
    "library(vantrel)",
    "big <- matrix(c(.Machine$integer.max - 3, 1, 1, 1), 2)",
    "msg <- tryCatch({ vn_table_test(big, B = 10, seed = 1); 'no error' },",
    "                error = function(e) conditionMessage(e))",
    "cat(msg)"
  ), script)
  lib_paths <- paste(.libPaths(), collapse = .Platform$path.sep)
  # 4 GB of address space: the table's 2^31 units need 2 GB of column labels
  # for the call and another 2 GB for each thread's copy of them.
  out <- suppressWarnings(system2("bash", c("-c", shQuote(sprintf(
    "ulimit -v 4000000; R_LIBS=%s OMP_NUM_THREADS=1 %s --vanilla %s", shQuote(lib_paths),
    file.path(R.home("bin"), "Rscript"), script))), stdout = TRUE, stderr = TRUE))
  expect_match(paste(out, collapse = "\n"),
               "table test could not obtain (its|the) working memory.*table with a smaller total")
})
