# Replicates per second of the multi-variable test (C_vn_multi) for
# N = 10,000 observations, K = 50 variables of 2 to 6 levels and 3 groups,
# relabelling single observations and whole clusters (1,000 clusters), under
# 1 and 2 threads, against the same test written in plain R (table() per
# variable, sample() for the relabelling).
#
# Run with the package installed, e.g.
#   R_LIBS=/tmp/vn-build-multi/lib Rscript bench/multi.R
# Thread counts are set per child process through OMP_NUM_THREADS.

suppressPackageStartupMessages(library(vantrel))

make_data <- function(n = 10000L, k = 50L, groups = 3L, clusters = 1000L) {
  set.seed(20240601)
  n_levels <- rep_len(2:6, k)
  codes <- unlist(lapply(n_levels, function(l) sample.int(l, n, replace = TRUE) - 1L))
  cluster_ids <- sample(rep_len(seq_len(clusters) - 1L, n))
  cluster_group <- sample.int(groups, clusters, replace = TRUE) - 1L
  list(n = n, k = k, groups = groups, n_levels = n_levels, codes = codes,
       labels = cluster_group[cluster_ids + 1L], cluster_ids = cluster_ids,
       clusters = clusters)
}

run_package <- function(d, n_clusters, n_rep, seed = 7L) {
  asNamespace("vantrel")$call_multi(d$codes, d$n, d$k, d$groups, d$labels, d$n_levels,
                                    d$cluster_ids, n_clusters, 0L, n_rep, seed)
}

# The same test in plain R: Pearson chi-square per variable from table().
peer_stats <- function(d, labels) {
  g <- factor(labels, levels = seq_len(d$groups) - 1L)
  sizes <- tabulate(labels + 1L, d$groups)
  vapply(seq_len(d$k), function(k) {
    x <- d$codes[(k - 1L) * d$n + seq_len(d$n)]
    tab <- table(g, factor(x, levels = seq_len(d$n_levels[k]) - 1L))
    e <- outer(sizes, colSums(tab)) / d$n
    keep <- e > 0
    sum((tab[keep] - e[keep])^2 / e[keep])
  }, numeric(1))
}

run_peer <- function(d, n_clusters, n_rep) {
  obs <- peer_stats(d, d$labels)
  cluster_labels <- integer(d$clusters)
  cluster_labels[d$cluster_ids + 1L] <- d$labels
  exceed <- integer(d$k)
  for (r in seq_len(n_rep)) {
    lab <- if (n_clusters > 0) sample(cluster_labels)[d$cluster_ids + 1L] else sample(d$labels)
    exceed <- exceed + (peer_stats(d, lab) >= obs - 1e-12)
  }
  list(stat_obs = obs, p_var = (exceed + 1) / (n_rep + 1))
}

# Replicates per second of elapsed time and per second of processor time
# (all threads), from the fastest of `times` runs: other work on the shared
# machine only slows a run down.
rate <- function(fun, n_rep, times = 3L) {
  runs <- vapply(seq_len(times), function(i) {
    t <- system.time(fun(n_rep))
    c(t[["elapsed"]], t[["user.self"]] + t[["sys.self"]])
  }, numeric(2))
  best <- runs[, which.min(runs[1, ])]
  n_rep / best
}

child <- function(args) {
  d <- make_data()
  n_clusters <- if (args[2] == "clusters") d$clusters else 0L
  value <- if (args[1] == "package") {
    run_package(d, n_clusters, 50L)  # warm-up
    rate(function(b) run_package(d, n_clusters, b), 4000L)
  } else {
    rate(function(b) run_peer(d, n_clusters, b), 20L, times = 2L)
  }
  cat(format(value, digits = 6), "\n")
}

in_child <- function(what, mode, threads) {
  out <- system2(file.path(R.home("bin"), "Rscript"),
                 c("--vanilla", shQuote(script_path), what, mode),
                 env = c(sprintf("OMP_NUM_THREADS=%d", threads),
                         sprintf("R_LIBS=%s", paste(.libPaths(), collapse = ":"))),
                 stdout = TRUE)
  as.numeric(strsplit(trimws(out[length(out)]), " +")[[1]])
}

args <- commandArgs(trailingOnly = TRUE)
script_path <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
if (length(args) == 2L) {
  child(args)
} else {
  d <- make_data()
  # The peer computes the same observed statistics.
  pkg <- run_package(d, 0L, 0L)
  stopifnot(isTRUE(all.equal(pkg$stat_obs, run_peer(d, 0L, 0L)$stat_obs, tolerance = 1e-12)))

  cat(sprintf("N = %d, K = %d (levels 2 to 6), %d groups; clusters: %d\n",
              d$n, d$k, d$groups, d$clusters))
  cat(sprintf("%-9s %10s %10s %9s %14s %9s %11s\n", "mode", "1 thread", "2 threads",
              "speed-up", "CPU s/rep 2:1", "plain R", "vs plain R"))
  for (mode in c("plain", "clusters")) {
    one <- in_child("package", mode, 1L)
    two <- in_child("package", mode, 2L)
    peer <- in_child("peer", mode, 1L)
    cat(sprintf("%-9s %10.1f %10.1f %9.2f %14.2f %9.2f %10.0fx\n", mode, one[1], two[1],
                two[1] / one[1], one[2] / two[2], peer[1], one[1] / peer[1]))
  }
  # How much of two cores this machine, shared with other work, offers now:
  # the same busy loop in one process and in two forked ones at once.
  spin <- function() { x <- 0; for (i in 1:2e7) x <- x + i; x }
  one_spin <- system.time(spin())[["elapsed"]]
  two_spins <- system.time(parallel::mclapply(1:2, function(i) spin(), mc.cores = 2L))[["elapsed"]]
  cat(sprintf("Cores available to two busy processes right now: %.2f of 2\n",
              2 * one_spin / two_spins))
  cat("Replicates per second (elapsed), fastest of several runs. 'CPU s/rep 2:1' is the\n",
      "processor time per replicate with 2 threads over that with 1 (1.00: no parallel\n",
      "overhead). 'vs plain R' compares 1 thread with plain R.\n", sep = "")
}
