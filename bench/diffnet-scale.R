# The network test at many variables: nanoseconds per edge and observation of
# one replicate of C_vn_diffnet at P = 200, 1000, 2000 and 5000 (N = 100
# observations, two groups of 50), on one thread and two, for two builds side
# by side, against R's crossprod() of the two groups (the same cross-products)
# with the BLAS R was built with and, when given, with OpenBLAS; then the
# working memory of one call at the largest P, the time of B = 1000
# replicates there and a plain R implementation of the same test.
#
#   Rscript bench/diffnet-scale.R OLD_LIBRARY NEW_LIBRARY [OPENBLAS_LIBBLAS]
#
# OPENBLAS_LIBBLAS is the libblas.so.3 of an OpenBLAS (for instance the
# contents of Debian's libopenblas0-pthread unpacked with dpkg -x): only the
# worker process that times crossprod() with it loads it (LD_PRELOAD, with
# OPENBLAS_NUM_THREADS=1); nothing else on the machine changes.
# VANTREL_BENCH_P=200,1000 chooses other sizes; VANTREL_BENCH_ROUNDS the
# number of rounds (3).
#
# Every measurement runs in a persistent worker process (one per build, one
# per BLAS). The machine may be shared: the rounds are paired, the builds
# take turns within each round (in alternating order), and each ratio is the
# median over the rounds of the ratio within a round. A replicate's time is
# the time of a call with b + 1 replicates less that of a call with 1, both
# in the same round, so that the observed pass and the copies that .C makes
# are not counted.

args <- commandArgs(trailingOnly = TRUE)
if (length(args) < 2) stop("usage: Rscript bench/diffnet-scale.R OLD_LIBRARY NEW_LIBRARY [OPENBLAS_LIBBLAS]")
old_lib <- normalizePath(args[1])
new_lib <- normalizePath(args[2])
openblas <- if (length(args) >= 3) normalizePath(args[3]) else ""
sizes <- as.integer(strsplit(Sys.getenv("VANTREL_BENCH_P", "200,1000,2000,5000"), ",")[[1]])
rounds <- as.integer(Sys.getenv("VANTREL_BENCH_ROUNDS", "3"))
n <- 100L
g <- 2L

# --- In the workers --------------------------------------------------------

worker_setup <- function(lib, n, g) {
  if (nzchar(lib)) suppressPackageStartupMessages(library(vantrel, lib.loc = lib))
  data_for <<- function(p) {
    set.seed(p)
    list(x = matrix(rnorm(n * p), n), labels = rep(seq_len(g) - 1L, length.out = n))
  }
  # Seconds of one call of C_vn_diffnet with b replicates on `threads`
  # threads: elapsed, and the processor time of all threads of the process.
  seconds <- function(t) c(elapsed = t[["elapsed"]], cpu = t[["user.self"]] + t[["sys.self"]])
  time_call <<- function(p, b, threads) {
    d <- data_for(p)
    e <- p * (p - 1) / 2
    RhpcBLASctl::omp_set_num_threads(threads)
    gc()
    seconds(system.time(.C("C_vn_diffnet", d$x, n, p, g, d$labels, integer(n), 0L,
                           as.integer(b), 1L, double(12), double(e), double(e),
                           PACKAGE = "vantrel")))
  }
  # Seconds of crossprod() of each group's data, repeated b times.
  time_crossprod <<- function(p, b) {
    d <- data_for(p)
    parts <- lapply(seq_len(g) - 1L, function(k) d$x[d$labels == k, , drop = FALSE])
    gc()
    seconds(system.time(for (r in seq_len(b)) for (m in parts) crossprod(m)))
  }
  # The growth of the process's peak resident memory (MB) during one call, and
  # the MB of the two per-edge outputs (which .C copies once more). Run in a
  # fresh process, whose heap holds no freed memory that the call could reuse.
  peak_call <<- function(p, b, threads) {
    d <- data_for(p)
    e <- p * (p - 1) / 2
    RhpcBLASctl::omp_set_num_threads(threads)
    q <- double(e); pe <- double(e)
    hwm <- function() {
      s <- readLines("/proc/self/status")
      as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", grep("^VmHWM", s, value = TRUE))) / 1024
    }
    gc()
    before <- hwm()
    .C("C_vn_diffnet", d$x, n, p, g, d$labels, integer(n), 0L, as.integer(b), 1L,
       double(12), q, pe, PACKAGE = "vantrel")
    c(growth = hwm() - before, outputs = 2 * 8 * e / 2^20)
  }
  # The same test in plain R: cor() per group, Fisher z of the clamped
  # correlations, Q of every edge, its sum and maximum and the exceedances;
  # seconds for b relabellings.
  time_plain <<- function(p, b) {
    d <- data_for(p)
    upper <- upper.tri(diag(p))
    q_of <- function(labels) {
      z <- matrix(0, sum(upper), g)
      w <- numeric(g)
      for (k in seq_len(g)) {
        in_k <- labels == k - 1L
        w[k] <- max(sum(in_k) - 3, 0)
        z[, k] <- atanh(pmin(pmax(cor(d$x[in_k, , drop = FALSE])[upper], -0.999999), 0.999999))
      }
      z_bar <- drop(z %*% w) / sum(w)
      drop((z - z_bar)^2 %*% w)
    }
    q_obs <- q_of(d$labels)
    gc()
    seconds(system.time({
      exceed <- integer(length(q_obs))
      for (r in seq_len(b)) {
        q <- q_of(sample(d$labels))
        s <- c(sum(q), max(q))
        exceed <- exceed + (q >= q_obs - 1e-12)
      }
    }))
  }
  TRUE
}

# The worker inherits env from this process's environment at its start (a
# library to preload must be there before the worker's R starts).
start_worker <- function(lib, env = character()) {
  saved <- Sys.getenv(names(env), unset = NA)
  if (length(env)) do.call(Sys.setenv, as.list(env))
  cl <- parallel::makePSOCKcluster(1)
  for (v in names(env)) {
    if (is.na(saved[[v]])) Sys.unsetenv(v) else do.call(Sys.setenv, as.list(saved[v]))
  }
  parallel::clusterCall(cl, worker_setup, lib, n, g)
  cl
}
on_worker <- function(cl, f, ...) parallel::clusterCall(cl, f, ...)[[1]]

workers <- list(old = start_worker(old_lib), new = start_worker(new_lib),
                reference_blas = start_worker(""))
if (nzchar(openblas)) {
  workers$openblas <- start_worker("", c(LD_PRELOAD = openblas, OPENBLAS_NUM_THREADS = "1"))
  maps <- on_worker(workers$openblas, function() readLines("/proc/self/maps"))
  if (!any(grepl("openblas", maps))) stop("the OpenBLAS worker did not load ", openblas)
}
on.exit(for (cl in workers) parallel::stopCluster(cl))

# Replicates per call: a few seconds of the old build's work at each P.
reps_for <- function(p) max(2L, as.integer(round(1e9 / (p * (p - 1) / 2 * n))))

# --- Paired rounds ---------------------------------------------------------

results <- list()
for (p in sizes) {
  e <- p * (p - 1) / 2
  b <- reps_for(p)
  per <- array(NA_real_, c(rounds, 2, 2, 2),
               list(NULL, c("old", "new"), c("t1", "t2"), c("elapsed", "cpu")))
  for (k in seq_len(rounds)) {
    order <- if (k %% 2) c("old", "new") else c("new", "old")
    for (threads in 1:2) {
      for (build in order) {
        t1 <- on_worker(workers[[build]], function(p, b, t) time_call(p, b, t), p, 1L, threads)
        tb <- on_worker(workers[[build]], function(p, b, t) time_call(p, b, t), p, b + 1L, threads)
        per[k, build, threads, ] <- pmax(tb - t1, 0) / b
      }
    }
  }
  blas <- sapply(intersect(c("reference_blas", "openblas"), names(workers)), function(w) {
    bb <- max(1L, as.integer(round(2e8 / (e * n))))
    median(replicate(rounds, on_worker(workers[[w]], function(p, b) time_crossprod(p, b), p,
                                       bb)[["cpu"]])) / bb
  })
  results[[as.character(p)]] <- list(per = per, blas = blas)
}

ns <- function(seconds, p) seconds / (p * (p - 1) / 2 * n) * 1e9
cat(sprintf("N = %d (%d groups), one replicate, median of %d paired rounds
", n, g, rounds))
cat("ns per edge and observation on one thread, from processor time (waiting for a shared\n",
    "processor not counted); crossprod() of the two groups likewise\n", sep = "")
cat(sprintf("%6s %9s %9s %8s %10s %10s %9s\n", "P", "old", "new", "old/new", "crossprod",
            "openblas", "new/ob"))
for (p in sizes) {
  r <- results[[as.character(p)]]
  old1 <- r$per[, "old", "t1", "cpu"]; new1 <- r$per[, "new", "t1", "cpu"]
  ob <- if ("openblas" %in% names(r$blas)) ns(r$blas[["openblas"]], p) else NA
  cat(sprintf("%6d %9.3f %9.3f %8.2f %10.3f %10.3f %9.2f\n", p, ns(median(old1), p),
              ns(median(new1), p), median(old1 / new1), ns(r$blas[["reference_blas"]], p), ob,
              ns(median(new1), p) / ob))
}
cat("elapsed ns per edge and observation on 1 and 2 threads, and 1 -> 2 threads\n")
for (p in sizes) {
  el <- results[[as.character(p)]]$per[, , , "elapsed", drop = FALSE]
  cat(sprintf("  P = %5d   old %.3f / %.3f (%.2fx)   new %.3f / %.3f (%.2fx)\n", p,
              ns(median(el[, "old", "t1", 1]), p), ns(median(el[, "old", "t2", 1]), p),
              median(el[, "old", "t1", 1] / el[, "old", "t2", 1]),
              ns(median(el[, "new", "t1", 1]), p), ns(median(el[, "new", "t2", 1]), p),
              median(el[, "new", "t1", 1] / el[, "new", "t2", 1])))
}

# --- The largest P: memory, B = 1000, plain R -----------------------------

p <- max(sizes)
for (threads in 1:2) {
  fresh <- start_worker(new_lib)
  m <- on_worker(fresh, function(p, b, t) peak_call(p, b, t), p, 2L, threads)
  parallel::stopCluster(fresh)
  cat(sprintf("P = %d, %d thread(s): peak memory grew by %.0f MB during the call, of which %.0f MB are the copies .C makes of the two per-edge outputs: %.0f MB of working memory\n",
              p, threads, m[["growth"]], m[["outputs"]], m[["growth"]] - m[["outputs"]]))
}
r <- results[[as.character(p)]]$per
one <- median(r[, "new", "t1", "cpu"])
two <- median(r[, "new", "t2", "elapsed"])
plain_b <- 1L
plain <- on_worker(workers$reference_blas, function(p, b) time_plain(p, b), p,
                   plain_b)[["cpu"]] / plain_b
cat(sprintf("P = %d, B = 1000, from the replicate times above: new %.0f s on 1 thread (processor time), %.0f s elapsed on 2; plain R (cor(), Fisher z, relabelled groups; %d relabelling timed) %.0f s: %.1fx the new build's time on 1 thread\n",
            p, 1000 * one, 1000 * two, plain_b, 1000 * plain, plain / one))
