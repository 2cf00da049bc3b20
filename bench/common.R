# Shared by the R benchmarks: best-of timing, and worker runs of the calling
# script in child R processes started with OMP_NUM_THREADS set (the thread
# count cannot change inside a running process). A benchmark sources this
# file, defines worker(what) returning numbers, calls bench_serve_worker(),
# and then collects results with bench_child(what, threads).

bench_script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))

# Best of `times` runs of f(b), as replicates per second, and summary() of
# f's value.
bench_rate <- function(f, b, times = 3L, summary = mean) {
  best <- Inf
  for (i in seq_len(times)) {
    gc()
    elapsed <- system.time(value <- f(b))[["elapsed"]]
    best <- min(best, elapsed)
  }
  c(rate = b / best, summary(value))
}

# When the script was started as a worker (--worker what), prints
# worker(what) and ends the process; the package is loaded for "package".
bench_serve_worker <- function(worker) {
  args <- commandArgs(trailingOnly = TRUE)
  if (length(args) == 2L && args[1] == "--worker") {
    if (args[2] == "package") suppressPackageStartupMessages(library(vantrel))
    cat(format(worker(args[2]), digits = 15), "\n")
    quit(save = "no")
  }
}

bench_child <- function(what, threads) {
  lib_paths <- paste(.libPaths(), collapse = .Platform$path.sep)
  out <- system2(file.path(R.home("bin"), "Rscript"),
                 c("--vanilla", shQuote(bench_script), "--worker", what),
                 env = c(sprintf("OMP_NUM_THREADS=%d", threads),
                         sprintf("R_LIBS=%s", shQuote(lib_paths))),
                 stdout = TRUE)
  as.numeric(strsplit(trimws(out[length(out)]), " +")[[1]])
}

# Elapsed seconds of one evaluation of expr (in the caller's frame). A call of
# a few milliseconds is near the timer's resolution, so quick calls are
# timed in batches of 4, 16, ... calls until a batch takes at least
# `at_least` seconds. Each batch starts after a garbage collection, so that
# no contender pays for the garbage of the one before.
bench_elapsed <- function(expr, at_least = 0.2) {
  e <- substitute(expr)
  env <- parent.frame()
  calls <- 1
  repeat {
    seconds <- system.time(for (i in seq_len(calls)) eval(e, env), gcFirst = TRUE)[["elapsed"]]
    if (seconds >= at_least || calls >= 256) return(seconds / calls)
    calls <- calls * 4
  }
}
