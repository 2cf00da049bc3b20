# A forked child (parallel::mclapply, future's multicore plan) of a process
# whose OpenMP runtime already ran a parallel region on two threads must not
# wait forever for the parent's thread pool, and must return the parent's
# bits. The scenario runs in a child R process under `timeout`, which kills the
# whole process group (forked workers included), so that a hang fails the
# test instead of blocking the suite.

test_that("forked workers finish and return the parent's bits for every replicate routine", {
  skip_on_os("windows")
  timeout <- Sys.which("timeout")
  skip_if(!nzchar(timeout), "no timeout command")

  script <- tempfile(fileext = ".R")
  out <- tempfile(fileext = ".rds")
  on.exit(unlink(c(script, out)), add = TRUE)
  writeLines(c(
    "suppressPackageStartupMessages(library(vantrel))",
    "set.seed(3)",
    "x <- matrix(rnorm(60 * 4), 60)",
    "g <- rep(1:3, 20)",
    "calls <- list(",
    "  table = function() vn_table_test(matrix(c(10, 2, 3, 12), 2), B = 2000, seed = 1),",
    "  multi = function() vn_multi_test(data.frame(a = factor(rep(1:4, 15))), g, B = 500,",
    "                                   seed = 1),",
    "  network = function() vn_network_test(x, g, B = 200, seed = 1),",
    "  maxquad = function() vn_maxquad(list(diag(3), diag(c(1, 2, 3))), B = 500, seed = 1)",
    ")",
    "value <- lapply(calls, function(f) {",
    "  parent <- f()",
    "  children <- parallel::mclapply(1:2, function(i) f(), mc.cores = 2)",
    "  vapply(children, identical, TRUE, parent)",
    "})",
    sprintf("saveRDS(value, %s)", deparse(out))
  ), script)
  lib_paths <- paste(.libPaths(), collapse = .Platform$path.sep)
  status <- system2(timeout, c("-s", "KILL", "60", file.path(R.home("bin"), "Rscript"),
                               "--vanilla", shQuote(script)),
                    env = c("OMP_NUM_THREADS=2", sprintf("R_LIBS=%s", shQuote(lib_paths))),
                    stdout = FALSE, stderr = FALSE)
  expect_identical(status, 0L, label = "exit status of the R process that forks (137: killed)")
  skip_if(!file.exists(out))
  value <- readRDS(out)
  for (routine in names(value)) {
    expect_identical(value[[routine]], c(TRUE, TRUE),
                     label = sprintf("forked results of %s equal to the parent's", routine))
  }
})

test_that("forked children that ask for threads run on one thread, say so once, and finish", {
  skip_on_os("windows")
  skip_if_not_installed("RhpcBLASctl")
  # After a threaded call in the parent, children of mclapply() and of future's
  # multicore plan ask for two threads through `threads = 2` or the inherited
  # option; each runs every function that reaches the compiled routines (the
  # two-table test's chains are themselves forked) and must return the
  # parent's bits, with one message per child process. Before, the children
  # waited forever in the OpenMP runtime.
  value <- in_child_r('
    set.seed(3)
    x <- matrix(rnorm(200 * 40), 200)
    g <- rep(1:4, 50)
    m <- matrix(c(10, 2, 3, 12, 5, 7), 2)
    calls <- list(
      network = function(...) vn_network_test(x, g, B = 2000, seed = 1, ...)$p.value,
      table = function(...) vn_table_test(m, B = 2000, seed = 1, method = "shuffle", ...),
      table_null = function(...) vn_table_null(m, B = 500, seed = 1, ...),
      strata = function(...) vn_table_test(HairEyeColor, B = 500, seed = 1, ...),
      multi = function(...) vn_multi_test(data.frame(a = factor(x[, 1] > 0)), g, B = 500,
                                          seed = 1, ...),
      maxquad = function(...) vn_maxquad(list(diag(3), diag(c(1, 2, 3))), B = 500, seed = 1, ...),
      two_table = function(...) vn_two_table_test(HairEyeColor[, , 1], HairEyeColor[, , 2],
                                                  n_samples = 2000, seed = 1),
      pvalue = function(...) vn_pvalue(1, c(0.5, 2, 3)))
    without_call <- function(r) { if (is.list(r)) r$call <- NULL; r }
    run_all <- function(...) {
      said <- character(0)
      values <- withCallingHandlers(lapply(calls, function(f) f(...)), message = function(m) {
        said <<- c(said, conditionMessage(m))
        invokeRestart("muffleMessage")
      })
      list(values = values, said = said)
    }
    parent <- run_all(threads = 2)$values
    forked <- function(run) {
      lapply(run, function(child) {
        list(same = vapply(names(parent), function(k) {
          # the call that made a result is the one thing allowed to differ
          identical(without_call(child$values[[k]]), without_call(parent[[k]]))
        }, TRUE), said = child$said)
      })
    }
    by_argument <- parallel::mclapply(1:2, function(i) run_all(threads = 2), mc.cores = 2)
    options(vantrel.threads = 2)
    by_option <- parallel::mclapply(1:2, function(i) run_all(), mc.cores = 2)
    options(vantrel.threads = NULL)
    future::plan(future::multicore, workers = 2)
    by_future <- list(future::value(future::future(run_all(threads = 2))))
    future::plan(future::sequential)
    c(forked(by_argument), forked(by_option), forked(by_future))
  ', threads = 2, timeout = 120)
  for (child in value) {
    expect_true(all(child$same), label = paste("same bits as the parent for",
                                               paste(names(which(!child$same)), collapse = ", ")))
    expect_length(child$said, 1L)
    expect_match(child$said, "^vantrel runs on one thread in this forked process, not the 2 that")
  }
  expect_length(value, 5L)
})
