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
})

# A copy of a seam function whose .C, instead of calling the routine, hands
# back the arguments with the outputs named in `outputs` changed by `leave`:
# what a routine that fails leaves in them.
with_outputs <- function(fun, outputs, leave) {
  fake <- new.env(parent = environment(fun))
  fake$.C <- function(.NAME, ..., NAOK, PACKAGE) {
    args <- list(...)
    args[outputs] <- lapply(args[outputs], leave)
    args
  }
  environment(fun) <- fake
  fun
}

test_that("each routine's outputs of a refused replicate scratch, NaN throughout, become an error", {
  # The routines write NaN into every double output the caller reads when a
  # thread's replicate scratch is refused, and leave every output as given
  # when their working memory at entry is refused.
  nan_throughout <- function(x) rep(NaN, length(x))
  routines <- list(
    list(fun = call_rc_null, outputs = "null_stats", test = "the null sample of the table",
         args = list(c(2, 2), c(2, 2), 4, 2, 1:2, 1:2, 1)),
    list(fun = call_rc_test, outputs = "result", test = "the table test",
         args = list(c(2L, 0L, 0L, 2L), 2, 2, 4, 2, 1:2, 1:2, 1)),
    list(fun = call_multi, outputs = c("result", "stat_obs", "p_var"),
         test = "the multi-variable test",
         args = list(c(0L, 1L, 1L, 0L), 4, 1, 2, c(0L, 0L, 1L, 1L), 2, integer(4), 0, 0, 5, 1)),
    list(fun = call_multi, outputs = c("result", "stat_obs", "p_var"),  # no variables
         test = "the multi-variable test",
         args = list(integer(0), 4, 0, 2, c(0L, 0L, 1L, 1L), integer(0), integer(4), 0, 0, 5, 1)),
    list(fun = call_diffnet, outputs = c("result", "q_obs", "p_edge"), test = "the network test",
         args = list(c(1, 2, 4, 3, 5, 7, 2, 1, 4, 3, 6, 2, 5, 1, 3, 2, 1, 4), 6, 3, 2,
                     c(0L, 1L, 0L, 1L, 0L, 1L), integer(6), 0, 5, 1)),
    list(fun = call_sphere_maxquad, outputs = "max_q", test = "the quadratic-form maxima",
         args = list(c(diag(2)), c(diag(2)), 2, 1, 5, 1))
  )
  for (r in routines) {
    expect_no_error(do.call(r$fun, r$args))
    expect_error(do.call(with_outputs(r$fun, r$outputs, nan_throughout), r$args),
                 paste0("^", r$test, " could not obtain the working memory of its replicates ",
                        "\\(about [0-9.e+]+ [a-zA-Z]+ per thread\\); .*, or run on fewer threads ",
                        "\\(OMP_NUM_THREADS\\)$"))
    expect_error(do.call(with_outputs(r$fun, r$outputs, identity), r$args),
                 paste0("^", r$test, " could not obtain its working memory \\(about "))
    # check = FALSE hands back the outputs as the routine left them.
    raw <- do.call(with_outputs(r$fun, r$outputs, nan_throughout), c(r$args, check = FALSE))
    expect_true(all(is.nan(unlist(raw[r$outputs]))))
  }
  # The two-table chain answers refused memory with -1; the p-value summary
  # takes no memory, but an unwritten summary is still not a summary.
  two <- list(c(5L, 2L, 1L, 2L, 4L, 3L), c(3L, 3L, 2L, 1L, 2L, 5L), 2, 3, 100, 10, 1, c(0, 1),
              c(0, 1, 2), 0.05, 1)
  expect_no_error(do.call(call_rc_two, two))
  for (leave in list(function(x) replace(x, 1, -1), identity)) {
    expect_error(do.call(with_outputs(call_rc_two, "result", leave), two),
                 "^the two-table chain could not obtain its working memory \\(about .*n_samples")
  }
  expect_error(with_outputs(call_pvalue, "summary", identity)(1, c(0, 2)),
               "p-value summary could not be computed")
})

test_that("a replicate scratch that the system refuses gives NaN throughout and an error", {
  # A child process on one thread lowers its own address-space limit to what
  # it holds plus a room, and bisects the room for one in which the table
  # routines obtain their entry memory (the labels of every unit) but not the
  # scratch of their replicates (a copy of the column labels). The table of
  # 4e7 units makes every array of the routines an mmap of its own, which
  # comes back to the system when the routine returns.
  skip_on_cran()
  skip_if_not(file.exists("/proc/self/status"), "reads the address space from Linux's /proc")
  skip_if(!nzchar(Sys.which("prlimit")), "needs prlimit to limit the address space")
  # AddressSanitizer (tools/sanitize-r-tests) takes its own memory from the
  # same address space and reports the limit's refusals as its own failures.
  skip_if(grepl("libasan", Sys.getenv("LD_PRELOAD"), fixed = TRUE),
          "the AddressSanitizer runtime fails under an address-space limit")
  value <- in_child_r('
    held <- function() {
      line <- grep("^VmSize:", readLines("/proc/self/status"), value = TRUE)
      as.double(gsub("[^0-9]", "", line)) * 1024
    }
    limit <- function(bytes) {
      system2("prlimit", c("--pid", Sys.getpid(), paste0("--as=", bytes, ":")),
              stdout = FALSE, stderr = FALSE) == 0
    }
    if (!limit("unlimited")) return("prlimit refused")
    # The up-front memory check would refuse these calls under the limit
    # before the routines try: switched off to reach the routines\' own refusal.
    assignInNamespace("memory_limits", function(...) c(option = Inf), "vantrel")
    under <- function(room, run) {
      limit(sprintf("%.0f", held() + room))
      on.exit(if (!limit("unlimited")) stop("could not lift the limit"))
      tryCatch(run(), error = function(e) conditionMessage(e))
    }
    n <- 4e7
    # The first value of run() that judge() calls "scratch", or NULL.
    find_scratch <- function(run, judge) {
      lo <- 0
      hi <- 8 * n
      for (step in 1:12) {
        room <- (lo + hi) / 2
        value <- under(room, run)
        outcome <- judge(value)
        if (outcome == "scratch") return(value)
        if (outcome == "not_run") lo <- room else if (outcome == "done") hi <- room else break
      }
      NULL
    }
    raw <- function(x) {
      if (is.character(x)) "error"
      else if (all(is.nan(x))) "scratch"
      else if (all(is.na(x))) "not_run"
      else if (!anyNA(x)) "done"
      else "mixed"
    }
    message <- function(x) {
      if (!is.character(x)) "done"
      else if (grepl("working memory of its replicates", x)) "scratch"
      else if (grepl("could not obtain its working memory", x)) "not_run"
      else "other"
    }
    seam <- asNamespace("vantrel")
    tab <- matrix(c(n / 4, n / 4, 0, n / 2), 2)
    list(
      null = find_scratch(function() {
        seam$call_rc_null(rowSums(tab), colSums(tab), 2, 2, 1:2, 1:2, 1, check = FALSE)$null_stats
      }, raw),
      test = find_scratch(function() {
        seam$call_rc_test(t(tab), 2, 2, 2, 2, 1:2, 1:2, 1, check = FALSE)$result
      }, raw),
      vn_table_test = find_scratch(function() {
        vn_table_test(tab, B = 2, seed = 1, method = "shuffle")
      }, message),
      vn_table_null = find_scratch(function() {
        vn_table_null(tab, B = 2, seed = 1, method = "shuffle")
      }, message),
      unlimited = vn_table_null(tab, B = 2, seed = 1, method = "shuffle"),
      entry_refused = under(n, function() vn_table_test(tab, B = 2, seed = 1, method = "shuffle")))
  ', threads = 1)
  skip_if(identical(value, "prlimit refused"), "prlimit cannot limit this process")
  # Every element that the caller reads is NaN, which the seam reads as such.
  expect_identical(value$null, rep(NaN, 2))
  expect_identical(unname(value$test), rep(NaN, 6))
  expect_identical(vantrel:::routine_outcome(value$null, never_nan = FALSE), "scratch")
  expect_identical(vantrel:::routine_outcome(value$test[c("p_value", "mid_p_value")],
                                             never_nan = TRUE), "scratch")
  expect_match(value$vn_table_test, paste0(
    "^the table test could not obtain the working memory of its replicates \\(about 40 MB per ",
    "thread\\); each replicate shuffles the 40000000 units of the table: use a table with a ",
    "smaller total, or run on fewer threads \\(OMP_NUM_THREADS\\)$"))
  expect_match(value$vn_table_null, "^the null sample of the table could not obtain the working memory of its replicates")
  # With less room than the labels take they are refused at entry; with no
  # limit the same call runs.
  expect_match(value$entry_refused,
               "^the table test could not obtain its working memory \\(about .*smaller B")
  expect_length(value$unlimited, 2)
  expect_false(anyNA(value$unlimited))
})

test_that("a refused allocation becomes an error, not a p-value of 0", {
  skip_if(Sys.which("bash") == "", "needs bash for ulimit")
  # The child inherits a preloaded AddressSanitizer runtime
  # (tools/sanitize-r-tests), which cannot reserve its shadow memory under
  # the address-space limit.
  skip_if(grepl("libasan", Sys.getenv("LD_PRELOAD"), fixed = TRUE),
          "the AddressSanitizer runtime does not start under an address-space limit")
  # 4 GB of address space: the table's 2^31 units need 2 GB of column labels
  # for the call and another 2 GB for each thread's copy of them.
  out <- in_child_r('
    big <- matrix(c(.Machine$integer.max - 5, 1, 1, 1, 1, 1), 2)
    # (its few tables with these margins would give "auto" an exact p-value)
    run <- function() tryCatch({
      vn_table_test(big, B = 10, seed = 1, method = "shuffle")
      "no error"
    },
    error = function(e) conditionMessage(e))
    first <- run()
    # without the up-front check, the routine refuses by itself
    assignInNamespace("memory_limits", function(...) c(option = Inf), "vantrel")
    c(first, run())
  ', threads = 1, address_space = 4000000)
  expect_match(out[1], paste0("^method = \"shuffle\" would need 8.59 GB of memory for the ",
                              "2147483647 units of the table, more than the .* left under ",
                              "this process's address-space limit \\(ulimit -v\\), and a ",
                              "smaller B does not change that; method = \"tables\" would need ",
                              "17.2 GB .*: use a table with a smaller total"))
  expect_match(out[2],
               "table test could not obtain (its|the) working memory.*table with a smaller total")
})
