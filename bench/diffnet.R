# Replicates per second of C_vn_diffnet for N = 300 observations, P = 100
# variables (4950 edges) and G = 3 groups, under 1 and 2 OpenMP threads,
# against the same permutation test written in plain R: cor() per group,
# atanh() of the clamped correlations, the heterogeneity Q of every edge, its
# sum and maximum and the per-edge exceedance counts.
#
#   R_LIBS=/tmp/vn-build-<name>/lib Rscript bench/diffnet.R
#
# Each measurement runs in a child R process started with OMP_NUM_THREADS set,
# since the thread count cannot change inside a running process.

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))),
                 "common.R"))

n <- 300L
p <- 100L
g <- 3L

setup <- function() {
  set.seed(1)
  x <- matrix(rnorm(n * p), n, p)
  labels <- rep(seq_len(g) - 1L, length.out = n)
  # Some structure that differs between groups.
  x[labels == 1L, 2] <- x[labels == 1L, 1] + 0.5 * x[labels == 1L, 2]
  list(x = x, labels = labels)
}

package_run <- function(inp, b, seed = 5L) {
  e <- p * (p - 1L) / 2L
  out <- asNamespace("vantrel")$call_diffnet(inp$x, n, p, g, inp$labels, integer(n), 0L, b, seed)
  out$result[["observed_sum"]]
}

plain_run <- function(inp, b) {
  upper <- upper.tri(diag(p))
  q_of <- function(labels) {
    z <- matrix(0, sum(upper), g)
    w <- numeric(g)
    for (k in seq_len(g)) {
      in_k <- labels == k - 1L
      w[k] <- max(sum(in_k) - 3, 0)
      r <- cor(inp$x[in_k, , drop = FALSE])[upper]
      z[, k] <- atanh(pmin(pmax(r, -0.999999), 0.999999))
    }
    z_bar <- drop(z %*% w) / sum(w)
    drop((z - z_bar)^2 %*% w)
  }
  q_obs <- q_of(inp$labels)
  null_sum <- null_max <- numeric(b)
  exceed <- integer(length(q_obs))
  for (r in seq_len(b)) {
    q <- q_of(sample(inp$labels))
    null_sum[r] <- sum(q)
    null_max[r] <- max(q)
    exceed <- exceed + (q >= q_obs - 1e-12)
  }
  sum(q_obs)
}

worker <- function(what) {
  inp <- setup()
  switch(what,
    package = bench_rate(function(b) package_run(inp, b), 4000L),
    plain = bench_rate(function(b) plain_run(inp, b), 150L))
}

bench_serve_worker(worker)

pkg1 <- bench_child("package", 1L)
pkg2 <- bench_child("package", 2L)
plain <- bench_child("plain", 1L)

cat(sprintf("N = %d, P = %d (%d edges), G = %d; replicates per second (observed sum of Q)\n",
            n, p, p * (p - 1L) / 2L, g))
row <- function(label, x) cat(sprintf("  %-36s %10.1f   (%.6f)\n", label, x[1], x[2]))
row("vantrel, 1 thread", pkg1)
row("vantrel, 2 threads", pkg2)
row("plain R, cor() and atanh() per group", plain)
cat("ratios\n")
cat(sprintf("  vantrel 1 thread / plain R   %8.1f\n", pkg1[1] / plain[1]))
cat(sprintf("  vantrel 2 threads / plain R  %8.1f\n", pkg2[1] / plain[1]))
cat(sprintf("  vantrel 2 threads / 1 thread %8.2f\n", pkg2[1] / pkg1[1]))
