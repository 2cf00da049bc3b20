# The noncentral hypergeometric law of the first cell of a 2 x 2 table, as
# odds_ratio_exact() evaluates it at many odds ratios psi: on the support s
# (whole numbers lo:hi), the weights exp(d - max(d)) with
# d = log dhyper(s) + log(psi) * s, divided by their sum.
#
# d is concave in s (the hypergeometric law is log-concave), so the weights
# that are not exactly 0 in double precision (d - max(d) above about -745)
# lie in one run of s around the mode. tilted_law(support, m, n, k)
# returns a function of psi that gives that run (s) and its weights (p),
# found from the mode without computing the others: the same values, in
# the same order of operations, as over the whole support, where the others
# are exact zeros that add nothing to any sum. The log-densities are
# computed once for each point that a run reaches. A support of at most
# `whole_below` points is always taken whole.
tilted_law <- function(support, m, n, k, whole_below = 4096L) {
  lo <- support[1L]
  size <- length(support)
  if (size <= whole_below) {
    logdc <- stats::dhyper(support, m, n, k, log = TRUE)
    return(function(psi) {
      d <- logdc + log(psi) * support
      d <- exp(d - max(d))
      list(s = support, p = d / sum(d))
    })
  }
  # the log-densities in blocks of `block` points, each computed when a run
  # first reaches it
  block <- 1024L
  blocks <- vector("list", (size - 1L) %/% block + 1L)
  log_density <- function(i) {
    first <- (i[1L] - 1L) %/% block + 1L
    last <- (i[length(i)] - 1L) %/% block + 1L
    for (b in first:last) {
      if (is.null(blocks[[b]])) {
        at <- ((b - 1L) * block + 1L):min(size, b * block)
        blocks[[b]] <<- stats::dhyper(support[at], m, n, k, log = TRUE)
      }
    }
    unlist(blocks[first:last], use.names = FALSE)[i - (first - 1L) * block]
  }
  function(psi) {
    lp <- log(psi)
    # the mode of the law: where the ratio of consecutive probabilities,
    # psi (m - s) (k - s) / ((s + 1) (n - k + s + 1)), crosses 1
    mode <- tilted_mode(psi, m, n, k, lo, support[size])
    centre <- min(size, max(1, mode - lo + 1))
    v <- 1 / sum(1 / (c(mode, k - mode, m - mode, n - k + mode) + 0.5))
    if (!is.finite(v)) v <- size^2
    half <- ceiling(40 * sqrt(v)) + 40
    repeat {
      first <- max(1, centre - half)
      last <- min(size, centre + half)
      i <- first:last
      d <- log_density(i) + lp * support[i]
      top <- max(d)
      at <- which.max(d)
      inner_first <- first > 1 && (at == 1L || d[1L] > top - 750)
      inner_last <- last < size && (at == length(i) || d[length(i)] > top - 750)
      if (!is.finite(top)) {
        i <- seq_len(size)
        d <- log_density(i) + lp * support
        break
      }
      if (!inner_first && !inner_last) break
      half <- 2 * half
    }
    d <- exp(d - max(d))
    list(s = support[i], p = d / sum(d))
  }
}

# The mode of the first cell's law at odds ratio psi (a real number between
# lo and hi): the root in [lo, hi] of
# psi (m - s) (k - s) = (s + 1) (n - k + s + 1).
tilted_mode <- function(psi, m, n, k, lo, hi) {
  m <- as.double(m)
  n <- as.double(n)
  k <- as.double(k)
  a <- psi - 1
  b <- -(psi * (m + k) + (n - k + 2))
  cc <- psi * m * k - (n - k + 1)
  root <- if (abs(a) < 1e-12) -cc / b else {
    disc <- sqrt(max(0, b * b - 4 * a * cc))
    # the root of the smaller magnitude, computed without cancellation
    q <- -(b + sign(b) * disc) / 2
    r1 <- q / a
    r2 <- cc / q
    if (r1 >= lo - 1 && r1 <= hi + 1) r1 else r2
  }
  if (!is.finite(root)) root <- if (psi > 1) hi else lo
  min(hi, max(lo, round(root)))
}
