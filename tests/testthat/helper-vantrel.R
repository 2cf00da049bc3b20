# The package's seam to its compiled routines (one function per registered
# routine, outputs by name) and the seed mixing, for direct calls in tests.
for (fun in c("call_pvalue", "call_rc_null", "call_rc_test", "call_rc_two", "call_multi",
              "call_diffnet", "call_sphere_maxquad", "routine_seed")) {
  assign(fun, get(fun, envir = asNamespace("vantrel")))
}
rm(fun)

# Raw .C for the tests of the routines themselves, which pass arguments that
# break the routines' preconditions and watch caller-filled sentinels.
vn_call <- function(name, ...) {
  .C(name, ..., NAOK = TRUE, PACKAGE = "vantrel")
}

# Evaluates `code` (a character string of R code whose value is the last
# expression) in a fresh R process started with OMP_NUM_THREADS = threads,
# and returns its value. The thread count must be set before the process
# starts, so it cannot be changed from inside this session.
in_child_r <- function(code, threads) {
  script <- tempfile(fileext = ".R")
  out <- tempfile(fileext = ".rds")
  on.exit(unlink(c(script, out)), add = TRUE)
  writeLines(c(
    "suppressPackageStartupMessages(library(vantrel))",
    sprintf("value <- local({\n%s\n})", code),
    sprintf("saveRDS(value, %s)", deparse(out))
  ), script)
  lib_paths <- paste(.libPaths(), collapse = .Platform$path.sep)
  status <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(script)),
                    env = c(sprintf("OMP_NUM_THREADS=%d", threads),
                            sprintf("R_LIBS=%s", shQuote(lib_paths))),
                    stdout = FALSE, stderr = FALSE)
  if (!identical(status, 0L)) stop("child R process failed with status ", status)
  readRDS(out)
}

# The same code under one thread and under several must give identical bits.
expect_thread_invariant <- function(code, threads = c(1L, 2L, 5L)) {
  values <- lapply(threads, function(t) in_child_r(code, t))
  for (k in seq_along(values)[-1]) {
    expect_identical(values[[k]], values[[1]],
                     label = sprintf("result with %d threads", threads[k]),
                     expected.label = sprintf("result with %d thread", threads[1]))
  }
  invisible(values[[1]])
}
