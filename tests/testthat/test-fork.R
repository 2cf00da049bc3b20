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
