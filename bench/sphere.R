# Replicates per second of C_vn_sphere_maxquad for n = 20 dimensions and
# K = 10 forms, under 1 and 2 OpenMP threads, against the same simulation in
# plain R: normal draws, the matrix product with the transform, scaling to
# unit length and the K quadratic forms, vectorised over replicates (and, for
# reference, a loop over replicates).
#
#   R_LIBS=/tmp/vn-build-<name>/lib Rscript bench/sphere.R
#
# Each measurement runs in a child R process started with OMP_NUM_THREADS set,
# since the thread count cannot change inside a running process.

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))),
                 "common.R"))

n <- 20L
k <- 10L

setup <- function() {
  set.seed(1)
  transform <- matrix(rnorm(n * n), n)
  forms <- lapply(seq_len(k), function(i) crossprod(matrix(rnorm(n * n), n)) / n)
  list(transform = transform, forms = forms)
}

package_run <- function(inp, b, seed = 17L) {
  asNamespace("vantrel")$call_sphere_maxquad(t(inp$transform), unlist(lapply(inp$forms, t)), n,
                                             k, b, seed)$max_q
}

plain_vectorised <- function(inp, b) {
  z <- matrix(rnorm(b * n), b, n)
  y <- z %*% t(inp$transform)
  y <- y / sqrt(rowSums(y * y))
  q <- lapply(inp$forms, function(a) rowSums((y %*% t(a)) * y))
  do.call(pmax, q)
}

plain_loop <- function(inp, b) {
  out <- numeric(b)
  for (r in seq_len(b)) {
    y <- inp$transform %*% rnorm(n)
    y <- y / sqrt(sum(y * y))
    out[r] <- max(vapply(inp$forms, function(a) sum(y * (a %*% y)), numeric(1)))
  }
  out
}

worker <- function(what) {
  inp <- setup()
  switch(what,
    package = bench_rate(function(b) package_run(inp, b), 400000L),
    vectorised = bench_rate(function(b) plain_vectorised(inp, b), 400000L),
    loop = bench_rate(function(b) plain_loop(inp, b), 20000L, times = 2L))
}

bench_serve_worker(worker)

pkg1 <- bench_child("package", 1L)
pkg2 <- bench_child("package", 2L)
vec <- bench_child("vectorised", 1L)
loop <- bench_child("loop", 1L)

cat(sprintf("n = %d, K = %d; replicates per second (mean of the maxima)\n", n, k))
row <- function(label, x) cat(sprintf("  %-34s %12.0f   (%.4f)\n", label, x[1], x[2]))
row("vantrel, 1 thread", pkg1)
row("vantrel, 2 threads", pkg2)
row("plain R, vectorised over replicates", vec)
row("plain R, loop over replicates", loop)
cat("ratios\n")
cat(sprintf("  vantrel 1 thread / plain R vectorised  %8.1f\n", pkg1[1] / vec[1]))
cat(sprintf("  vantrel 2 threads / plain R vectorised %8.1f\n", pkg2[1] / vec[1]))
cat(sprintf("  vantrel 1 thread / plain R loop        %8.1f\n", pkg1[1] / loop[1]))
cat(sprintf("  vantrel 2 threads / plain R loop       %8.1f\n", pkg2[1] / loop[1]))
cat(sprintf("  vantrel 2 threads / 1 thread           %8.2f\n", pkg2[1] / pkg1[1]))
