# Long runs under future plans, side by side in one run of this script, in
# paired rounds that alternate the contenders (medians of the per-round
# ratios, against the noise of a shared machine):
#
# 1. a network test (200 x 150, 3 groups, B = 24000: about 20 s on one
#    thread) sequentially on one thread, in this process on two threads
#    (options(vantrel.threads = 1) and 2), and under plan(multisession,
#    workers = 2) with one thread per worker; with a Slurm template
#    (VANTREL_BENCH_SLURM_TEMPLATE) also under batchtools_slurm with 2
#    workers. Goals: multisession at least 1.6 times as fast as one thread,
#    and no slower than one process with two threads; Slurm faster than one
#    thread.
# 2. cheap tests (each under a second): a 5 x 6 table (B = 2e5), a
#    multi-variable test (500 x 20, B = 2e4) and a kept table null
#    (B = 1e5), sequentially and under plan(multisession, workers = 2).
#    Goal: at most 20% slower under the parallel plan (they run in this
#    process there too).
#
# Every result under a parallel plan is compared with identical() against
# the sequential one.
#
#   R_LIBS=<library> Rscript bench/plans.R [rounds]
#
# Needs RhpcBLASctl (thread counts from R); Slurm also needs
# future.batchtools and a running Slurm (tools/slurm-check sets one up).

suppressPackageStartupMessages({
  library(vantrel)
  library(future)
})
if (!requireNamespace("RhpcBLASctl", quietly = TRUE)) stop("bench/plans.R needs RhpcBLASctl")
args <- commandArgs(trailingOnly = TRUE)
rounds <- if (length(args) >= 1L) as.integer(args[1]) else 3L
template <- Sys.getenv("VANTREL_BENCH_SLURM_TEMPLATE")

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))),
                 "plan-cases.R"))
network <- function() network_test(24000)
cheap <- function() lapply(cheap_tests, function(f) f())

# Seconds of one call of f under the setting `setting`, and its value.
timed <- function(f, setting) {
  setting()
  gc()
  elapsed <- system.time(value <- f())[["elapsed"]]
  list(seconds = elapsed, value = value)
}

one_thread <- function() { plan(sequential); options(vantrel.threads = 1) }
two_threads <- function() { plan(sequential); options(vantrel.threads = 2) }
multisession2 <- function() {
  options(vantrel.threads = NULL)
  if (!inherits(plan("next"), "multisession")) plan(multisession, workers = 2)
}
slurm2 <- function() {
  options(vantrel.threads = NULL)
  if (!inherits(plan("next"), "batchtools_slurm")) {
    plan(future.batchtools::batchtools_slurm, workers = 2, template = template,
         resources = list(ncpus = 1))
  }
}

settings <- list(one_thread = one_thread, two_threads = two_threads,
                 multisession = multisession2)
if (nzchar(template)) settings$slurm <- slurm2

# Start the multisession workers before timing.
multisession2()
invisible(value(future(NULL)))

# Times of f under each setting, rounds in alternating order; the values of
# the first round are compared with that of `reference`.
run_rounds <- function(f, settings, reference) {
  times <- matrix(NA_real_, rounds, length(settings), dimnames = list(NULL, names(settings)))
  values <- list()
  for (r in seq_len(rounds)) {
    order <- if (r %% 2L == 1L) seq_along(settings) else rev(seq_along(settings))
    for (i in order) {
      out <- timed(f, settings[[i]])
      times[r, i] <- out$seconds
      if (r == 1L) values[[names(settings)[i]]] <- out$value
    }
  }
  list(times = times, same = vapply(values, identical, TRUE, values[[reference]]))
}

# Medians of the times, then one line per ratio whose two settings ran:
# rows are c(label, numerator, denominator, goal).
report <- function(res, reference, rows) {
  print(round(apply(res$times, 2, stats::median), 2))
  for (row in rows) {
    if (!all(row[2:3] %in% colnames(res$times))) next
    cat(sprintf("  %-34s %.2f  (goal: %s)\n", row[1],
                stats::median(res$times[, row[2]] / res$times[, row[3]]), row[4]))
  }
  cat(sprintf("  identical to %s: %s\n", reference,
              paste(names(res$same), res$same, collapse = ", ")))
}

cat(sprintf("network test 200 x 150, B = 24000; %d paired rounds\n", rounds))
report(run_rounds(network, settings, "one_thread"), "one_thread", list(
  c("one thread / two threads", "one_thread", "two_threads", "none, threads from R"),
  c("one thread / multisession (2 x 1)", "one_thread", "multisession", "at least 1.6"),
  c("two threads / multisession", "two_threads", "multisession", "at least 1"),
  c("one thread / Slurm (2 workers)", "one_thread", "slurm", "above 1")))

cheap_settings <- list(sequential = function() { plan(sequential); options(vantrel.threads = NULL) },
                       multisession = multisession2)
if (nzchar(template)) cheap_settings$slurm <- slurm2
cat(sprintf("\ncheap tests (5 x 6 table, multi-variable, kept null); %d paired rounds\n", rounds))
report(run_rounds(cheap, cheap_settings, "sequential"), "sequential", list(
  c("multisession / sequential", "multisession", "sequential", "at most 1.2"),
  c("Slurm / sequential", "slurm", "sequential", "at most 1.2")))
plan(sequential)
