test_that("the first cell's law over its run of non-zero weights is the law over the whole support", {
  law_of <- vantrel:::tilted_law
  # margins (first column, second column, first row) of tables of 10^4 to
  # 2 * 10^6 units; odds ratios from the far left of the support to its far right
  cases <- list(c(5000, 5000, 5000), c(219557 + 219554, 195240 + 365649, 219557 + 195240),
                c(1000003, 2000005, 1000008), c(30, 400000, 200000))
  for (case in cases) {
    m <- case[1]
    n <- case[2]
    k <- case[3]
    support <- max(0, k - n):min(k, m)
    windowed <- law_of(support, m, n, k, whole_below = 0L)
    whole <- law_of(support, m, n, k, whole_below = Inf)
    for (psi in c(1e-12, 0.01, 0.7, 1, 1.3, 40, 1e12)) {
      w <- windowed(psi)
      full <- whole(psi)
      label <- sprintf("m %.0f n %.0f k %.0f psi %g", m, n, k, psi)
      # the weights left out are exact zeros, and sums over the run are the
      # sums over the whole support
      expect_true(all(full$p[!(support %in% w$s)] == 0), label = label)
      expect_identical(w$p, full$p[support %in% w$s], label = label)
      expect_identical(sum(w$s * w$p), sum(support * full$p), label = label)
    }
    # the run is a small part of a large support
    if (length(support) > 1000) expect_lt(length(windowed(1)$s), length(support) / 2)
  }
})
