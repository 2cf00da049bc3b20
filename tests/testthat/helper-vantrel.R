# The package's seam to its compiled routines (one function per registered
# routine, outputs by name) and the seed mixing, for direct calls in tests.
# Tests of the routines themselves call them with check = FALSE where they
# watch a refusal, and pass their own output arrays where they watch a
# sentinel of their choice.
for (fun in c("call_pvalue", "call_rc_null", "call_rc_test", "call_rc_two", "call_multi",
              "call_diffnet", "call_sphere_maxquad", "routine_seed")) {
  assign(fun, get(fun, envir = asNamespace("vantrel")))
}
rm(fun)

# Thread counts of the thread-invariance tests: 1 and 2, the most that CRAN's
# checks allow, and any further counts a developer asks for in the environment
# variable VANTREL_TEST_THREADS, e.g. VANTREL_TEST_THREADS=1,2,8.
test_threads <- function() {
  asked <- Sys.getenv("VANTREL_TEST_THREADS")
  extra <- if (nzchar(asked)) suppressWarnings(as.integer(strsplit(asked, ",")[[1]])) else integer()
  if (anyNA(extra) || any(extra < 1L)) {
    stop("VANTREL_TEST_THREADS must list thread counts separated by commas, e.g. 1,2,8")
  }
  sort(unique(c(1L, 2L, extra)))
}

# Evaluates `code` (a character string of R code whose value is the last
# expression) in a fresh R process whose OpenMP runtime runs at most `threads`
# threads (NULL: the OpenMP settings of this session's environment), with the
# libraries `libs`, and returns its value. The thread count must be set before
# the process starts, so it cannot be changed from inside this session. With
# `timeout` (seconds) the process, and every process it forked, is killed
# when it runs longer (where the timeout command exists), so that a hang
# fails instead of blocking the tests. With `address_space` (kB) the process
# runs under that limit (ulimit -v, through bash).
in_child_r <- function(code, threads, libs = .libPaths(), timeout = NULL, address_space = NULL) {
  script <- tempfile(fileext = ".R")
  out <- tempfile(fileext = ".rds")
  on.exit(unlink(c(script, out)), add = TRUE)
  writeLines(c(
    "suppressPackageStartupMessages(library(vantrel))",
    sprintf("value <- local({\n%s\n})", code),
    sprintf("saveRDS(value, %s)", deparse(out))
  ), script)
  lib_paths <- paste(libs, collapse = .Platform$path.sep)
  command <- file.path(R.home("bin"), "Rscript")
  args <- c("--vanilla", shQuote(script))
  if (!is.null(address_space)) {
    args <- c("-c", shQuote(sprintf('ulimit -v %.0f && exec "$0" "$@"', address_space)), command,
              args)
    command <- "bash"
  }
  timeout_command <- Sys.which("timeout")
  if (!is.null(timeout) && nzchar(timeout_command)) {
    # timeout runs the process in a process group of its own and kills the group
    args <- c("-s", "KILL", timeout, command, args)
    command <- timeout_command
  }
  status <- system2(command, args,
                    env = c(if (!is.null(threads)) sprintf(c("OMP_NUM_THREADS=%d",
                                                             "OMP_THREAD_LIMIT=%d"), threads),
                            sprintf("R_LIBS=%s", shQuote(lib_paths))),
                    stdout = FALSE, stderr = FALSE)
  if (!identical(status, 0L)) {
    stop("child R process failed with status ", status,
         if (identical(status, 137L)) " (killed: it ran out of time)")
  }
  readRDS(out)
}

# The same code under one thread and under several must give identical bits.
expect_thread_invariant <- function(code, threads = test_threads()) {
  values <- lapply(threads, function(t) in_child_r(code, t))
  for (k in seq_along(values)[-1]) {
    expect_identical(values[[k]], values[[1]],
                     label = sprintf("result with %d threads", threads[k]),
                     expected.label = sprintf("result with %d thread", threads[1]))
  }
  invisible(values[[1]])
}
