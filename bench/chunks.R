# Long runs in chunks, in one run of this script:
# 1. the network test at P = 300 variables (44,850 edges), N = 200, three
#    groups: B = 1024 replicates in chunks over plan(multisession, workers = 2),
#    each worker on one thread, against one process with two threads;
# 2. the overhead of chunking: vn_network_test at B = 2000 (16 chunks of 128, the last 80)
#    against a single call of the routine with the same B, both on two threads;
# 3. the cost of the sequential path for a small test: vn_table_test at
#    B = 2000 against the routine called directly through the seam.
#
#   R_LIBS=<library> Rscript bench/chunks.R
#
# Child processes set their thread counts (OMP_NUM_THREADS is read at start).

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))),
                 "common.R"))

n <- 200L
p <- 300L

network_input <- function() {
  set.seed(1)
  list(x = matrix(rnorm(n * p), n, p), g = rep(1:3, length.out = n))
}

best_of <- function(f, times = 3L) {
  min(vapply(seq_len(times), function(i) system.time(f())[["elapsed"]], numeric(1)))
}

worker <- function(what) {
  suppressPackageStartupMessages(library(vantrel))
  inp <- network_input()
  ns <- asNamespace("vantrel")
  switch(what,
    # one process, threads from the environment
    one_process = best_of(function() vn_network_test(inp$x, inp$g, B = 1024, seed = 1), 2L),
    multisession = {
      future::plan(future::multisession, workers = 2)
      on.exit(future::plan(future::sequential))
      vn_network_test(inp$x, inp$g, B = 512, seed = 1)  # start the workers
      best_of(function() vn_network_test(inp$x, inp$g, B = 1024, seed = 1), 2L)
    },
    overhead = {
      # alternating, best of five each, against the noise of a shared machine
      chunked <- single <- Inf
      for (i in 1:5) {
        chunked <- min(chunked, best_of(function() {
          vn_network_test(inp$x, inp$g, B = 2000, seed = 1)
        }, 1L))
        single <- min(single, best_of(function() {
          ns$call_diffnet(inp$x, n, p, 3L, inp$g - 1L, integer(n), 0L, 2000L, ns$routine_seed(1))
        }, 1L))
      }
      c(chunked, single)
    },
    sequential_path = {
      tab <- unclass(occupationalStatus)
      cells <- as.integer(t(tab))
      per_call <- function(f) best_of(function() for (i in 1:50) f(), 5L) / 50
      wrapper <- per_call(function() vn_table_test(tab, B = 2000, seed = 1))
      direct <- per_call(function() {
        ns$call_rc_test(cells, 8L, 8L, 2000L, 2L, as.double(1:8), as.double(1:8),
                        ns$routine_seed(1))
      })
      c(wrapper, direct, isNamespaceLoaded("future"))
    })
}
bench_serve_worker(worker)

cat(sprintf("vantrel network test, P = %d, N = %d, B = 1024\n", p, n))
t_threads <- bench_child("one_process", 2)
t_sessions <- bench_child("multisession", 1)
cat(sprintf("  one process, 2 threads:                  %7.2f s\n", t_threads))
cat(sprintf("  plan(multisession, workers = 2), 1 each: %7.2f s  ratio %5.2f\n", t_sessions,
            t_sessions / t_threads))
o <- bench_child("overhead", 2)
cat(sprintf("B = 2000 on 2 threads: 16 chunks %.2f s, one call %.2f s, overhead %.1f%%\n",
            o[1], o[2], 100 * (o[1] / o[2] - 1)))
s <- bench_child("sequential_path", 2)
cat(sprintf("vn_table_test(occupationalStatus, B = 2000): %.2f ms, routine alone %.2f ms, ratio %.3f; future loaded: %s\n",
            1000 * s[1], 1000 * s[2], s[1] / s[2], as.logical(s[3])))
