# Long runs in chunks (R/chunks.R): exact pooling, identical results under
# every future plan, progress per chunk, Ctrl-C between chunks, memory.

run_chunks <- vantrel:::run_chunks
chunk_size_for <- vantrel:::chunk_size_for

# A 2 x 2 table with 70,000 units: 256 replicates per chunk.
big_tab <- matrix(c(20000L, 15000L, 17000L, 18000L), 2)
big_cells <- as.integer(t(big_tab))
# 40 variables on 200 observations (780 edges): 256 replicates per chunk.
set.seed(4)
net_x <- matrix(rnorm(200 * 40), 200)
net_g <- rep(1:3, length.out = 200)

test_that("the plan depends only on B and the chunk size; B may pass 2^31 - 1", {
  expect_identical(chunk_size_for(sum(big_tab) + 4), 256L)
  expect_identical(chunk_size_for(1), 65536L)
  expect_identical(chunk_size_for(2^24 / 1000), 512L)
  plan <- run_chunks(3e9, 7L, function(b, seed) c(b, seed),
                     function(acc, value, k) rbind(acc, c(k, value)), chunk_size = 2^28)
  expect_identical(sum(plan[, 2]), 3e9)
  expect_true(all(plan[, 2] <= .Machine$integer.max))
  expect_identical(plan[, 1], as.double(0:11))
  expect_identical(as.integer(plan[, 3]), routine_seed(7L, 0:11))
})

test_that("a multi-chunk table test pools the direct calls exactly", {
  B <- 600
  res <- vn_table_test(big_tab, B = B, seed = 5, method = "shuffle")
  sizes <- c(256, 256, 88)
  seeds <- routine_seed(5, 0:2)
  null <- unlist(lapply(1:3, function(k) {
    call_rc_null(rowSums(big_tab), colSums(big_tab), sizes[k], 2, 1:2, 1:2, seeds[k])$null_stats
  }))
  expect_identical(vn_table_null(big_tab, B = B, seed = 5, method = "shuffle"), null)
  # the routine's own summary of the whole null sample, bit for bit
  direct <- call_pvalue(res$statistic, null)$summary
  expect_identical(c(res$p.value, res$mid.p.value, as.vector(res$p.value.ci)), unname(direct))
  expect_identical(res$max.null, max(null))
  first <- call_rc_test(big_cells, 2, 2, 256, 2, 1:2, 1:2, seeds[1])$result
  expect_identical(unname(res$statistic), first[["statistic"]])
})

test_that("a multi-chunk network test pools counts, largest values and unit p-values", {
  B <- 600
  res <- vn_network_test(net_x, net_g, B = B, seed = 9, null = "distribution")
  sizes <- c(256, 256, 88)
  chunks <- lapply(1:3, function(k) {
    # the routine sees every column centred and scaled
    call_diffnet(as.vector(standardize_columns(net_x)), 200, 40, 3, net_g - 1L, integer(200), 0,
                 sizes[k], routine_seed(9, k - 1))
  })
  # counts of each chunk from its summary: reach = p (b + 1) - 1, 2 greater + ties
  # = 2 mid-p (b + 1) - 2
  counts <- function(part) {
    sapply(1:3, function(k) {
      r <- chunks[[k]]$result
      reach <- round(r[[paste0(part, "_p_value")]] * (sizes[k] + 1)) - 1
      twice <- round(2 * r[[paste0(part, "_mid_p_value")]] * (sizes[k] + 1)) - 2
      c(twice - reach, 2 * reach - twice)
    })
  }
  for (part in c("sum", "max")) {
    n <- rowSums(counts(part))
    got <- if (part == "sum") res$p.value else res$max$p.value
    expect_identical(got, (n[2] + (n[1] + 1)) / (B + 1))
    got_mid <- if (part == "sum") res$mid.p.value else res$max$mid.p.value
    expect_identical(got_mid, (0.5 * n[2] + (n[1] + 1)) / (B + 1))
    # the interval of prop.test for the pooled proportion
    ci <- if (part == "sum") res$p.value.ci else res$max$p.value.ci
    expect_equal(as.vector(ci), prop.test(sum(n), B, correct = FALSE)$conf.int[1:2],
                 tolerance = 1e-12)
  }
  exceed <- Reduce(`+`, lapply(1:3, function(k) round(chunks[[k]]$p_edge * (sizes[k] + 1)) - 1))
  expect_identical(res$units$p.value, (exceed + 1) / (B + 1))
  expect_identical(res$units$statistic, chunks[[1]]$q_obs)
  expect_identical(res$max.null,
                   max(sapply(chunks, function(o) o$result[["largest_null_sum"]])))
})

test_that("a one-chunk run gives the routine's own summary through the pooling", {
  for (seed in c(1, -7, 2024)) {
    res <- vn_multi_test(data.frame(cyl = factor(mtcars$cyl), gear = factor(mtcars$gear)),
                         mtcars$am, B = 999, seed = seed)
    direct <- call_multi(c(as.integer(factor(mtcars$cyl)), as.integer(factor(mtcars$gear))) - 1L,
                         32, 2, 2, mtcars$am, c(3, 3), integer(32), 0, 0, 999,
                         routine_seed(seed))$result
    expect_identical(c(res$p.value, res$mid.p.value, as.vector(res$p.value.ci),
                       res$max$p.value, res$max$mid.p.value, as.vector(res$max$p.value.ci)),
                     unname(direct[c(paste0("sum_", vantrel:::pvalue_fields),
                                     paste0("max_", vantrel:::pvalue_fields))]))
  }
})

test_that("results are identical under sequential, multisession and multicore plans", {
  run_all <- function() {
    list(vn_table_test(big_tab, B = 600, seed = 3),
         vn_table_null(big_tab, B = 600, seed = 3),
         vn_table_test(big_tab, B = 600, seed = 3, method = "shuffle"),
         vn_network_test(net_x, net_g, B = 600, seed = 3)[c("statistic", "p.value", "max", "units")],
         vn_maxquad(list(diag(2), diag(c(1, 2))), B = 70000, seed = 3))
  }
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  sequential <- run_all()
  future::plan(future::multisession, workers = 2)
  expect_identical(run_all(), sequential)
  future::plan(future::sequential)
  # Forked workers of a parent whose compiled code has already run on two
  # threads: the OpenMP thread pool does not survive a fork, and the library's
  # fork guard runs the children on one thread. A child R process on two
  # threads runs everything itself, then again under plan(multicore), within
  # a time limit so that a hang fails the test.
  skip_on_os("windows")
  child <- in_child_r(paste(
    "if (!future::supportsMulticore()) return('no multicore')",
    "tasks <- function() if (dir.exists('/proc/self/task')) length(dir('/proc/self/task')) else NA",
    sprintf("big_tab <- %s; set.seed(4)", deparse(big_tab)),
    "net_x <- matrix(rnorm(200 * 40), 200); net_g <- rep(1:3, length.out = 200)",
    sprintf("run_all <- %s", paste(deparse(run_all), collapse = "\n")),
    "before <- tasks()",
    "parent <- run_all()",
    "threads_started <- tasks() - before",
    "future::plan(future::multicore, workers = 2)",
    "list(parent = parent, threads_started = threads_started,",
    "     multicore = inherits(future::plan('next'), 'multicore') && future::nbrOfWorkers() == 2,",
    "     forked = run_all())", sep = "\n"), threads = 2, timeout = 60)
  skip_if(identical(child, "no multicore"), "forked workers are not supported here")
  expect_identical(child$parent, sequential)
  # OpenMP keeps the second thread of the parent's regions alive after them.
  if (!is.na(child$threads_started)) expect_gte(child$threads_started, 1)
  expect_true(child$multicore)
  expect_identical(child$forked, sequential)
})

test_that("one progress step is signalled per chunk", {
  old <- options(progressr.enable = TRUE)
  on.exit(options(old))
  loadNamespace("progressr")
  steps <- function(expr) {
    n <- 0
    withCallingHandlers(expr, progression = function(cond) {
      if (identical(cond$type, "update")) n <<- n + cond$amount
    })
    n
  }
  expect_identical(steps(vn_table_test(big_tab, B = 600, seed = 1, method = "shuffle")), 3)
  expect_identical(steps(vn_table_test(big_tab, B = 256, seed = 1, method = "shuffle")), 1)
  expect_identical(steps(vn_maxquad(diag(3), B = 70000, seed = 1)), 2)
})

test_that("a kept sample that cannot fit stops up front, naming its memory", {
  withr_limit <- options(vantrel.memory_limit = 1e9)
  on.exit(options(withr_limit))
  expect_error(vn_table_null(big_tab, B = 3e9, seed = 1),
               "null sample of B = 3000000000 values would need 24 GB of memory.*smaller B")
  expect_error(vn_maxquad(diag(2), B = 2e8, seed = 1), "would need 1.6 GB")
})

test_that("Ctrl-C stops a long run within 2 seconds", {
  skip_on_os("windows")
  script <- tempfile(fileext = ".R")
  started <- tempfile()
  done <- tempfile()
  on.exit(unlink(c(script, started, done)))
  writeLines(c(
    "library(vantrel)",
    sprintf("writeLines('go', %s)", deparse(started)),
    "r <- tryCatch(vn_table_test(matrix(c(90000L, 60000L, 70000L, 80000L), 2), B = 1e7, seed = 1,",
    "                            method = 'shuffle'),",
    "              interrupt = function(e) 'interrupted')",
    sprintf("writeLines(as.character(r)[1], %s)", deparse(done))
  ), script)
  lib_paths <- paste(.libPaths(), collapse = .Platform$path.sep)
  pid <- as.integer(system(sprintf("R_LIBS=%s OMP_NUM_THREADS=2 %s --vanilla %s > /dev/null 2>&1 & echo $!",
                                   shQuote(lib_paths), file.path(R.home("bin"), "Rscript"),
                                   shQuote(script)), intern = TRUE))
  on.exit(tools::pskill(pid, tools::SIGKILL), add = TRUE)
  for (i in 1:300) if (!file.exists(started)) Sys.sleep(0.1)
  Sys.sleep(1)  # well inside the run
  expect_false(file.exists(done))
  sent <- Sys.time()
  tools::pskill(pid, tools::SIGINT)
  while (!file.exists(done) && Sys.time() - sent < 10) Sys.sleep(0.05)
  waited <- as.double(Sys.time() - sent, units = "secs")
  expect_true(file.exists(done))
  expect_identical(readLines(done), "interrupted")
  expect_lt(waited, 2)
})

test_that("a null sample longer than one call of the summary is taken in pieces", {
  set.seed(2)
  null <- c(round(rnorm(1000), 1), 0.3, 0.3)
  whole <- call_pvalue(0.3, null)$summary
  for (piece in c(7, 100, 1001)) {
    expect_identical(vantrel:::pvalue_summary(0.3, null, piece = piece), whole,
                     label = sprintf("pieces of %d", piece))
  }
})
