# Multi-variable association test through .C: observed statistics, the
# combined result, per-variable p-values, relabelling by clusters, threads and
# refused input.

# Calls C_vn_multi through the seam and returns the three outputs, the
# per-variable arrays at least one element long (so that a write with K = 0
# shows); check = FALSE where a test watches the routine refuse or K = 0.
# `codes` is a list of integer vectors (one per variable) or a flat vector; K
# defaults to length(n_levels).
multi_call <- function(codes, labels, n_levels, n_groups, cluster_ids = NULL,
                       n_clusters = 0L, ordinal = 0L, n_rep = 50L, seed = 1L,
                       n_obs = length(labels), n_vars = length(n_levels), check = TRUE) {
  if (is.null(cluster_ids)) cluster_ids <- integer(length(labels))
  units <- rep(NA_real_, max(length(n_levels), 1L))
  out <- call_multi(unlist(codes), n_obs, n_vars, n_groups, labels, n_levels, cluster_ids,
                    n_clusters, ordinal, n_rep, seed, check = check, stat_obs = units,
                    p_var = units)
  out[c("result", "stat_obs", "p_var")]
}

# What a refused call leaves: the seam's NA everywhere.
untouched <- function(n_vars = 1L) {
  list(result = setNames(rep(NA_real_, 12), vantrel:::combined_fields),
       stat_obs = rep(NA_real_, max(n_vars, 1L)), p_var = rep(NA_real_, max(n_vars, 1L)))
}

# Elements of the combined record.
observed_fields <- c("observed_sum", "observed_max")
largest_fields <- c("largest_null_sum", "largest_null_max")
sum_summary <- paste0("sum_", vantrel:::pvalue_fields)
max_summary <- paste0("max_", vantrel:::pvalue_fields)
p_values <- c("sum_p_value", "sum_mid_p_value", "max_p_value", "max_mid_p_value")

# The statistic of one variable, written out in the package's order of
# operations with plain double arithmetic (no sum(), which accumulates in
# extended precision), so that it can be compared bit for bit.
ref_stat <- function(codes, labels, n_groups, n_levels, ordinal,
                     sizes = tabulate(labels + 1L, n_groups)) {
  n <- length(codes)
  tab <- matrix(0L, n_groups, n_levels)
  for (i in seq_len(n)) {
    tab[labels[i] + 1L, codes[i] + 1L] <- tab[labels[i] + 1L, codes[i] + 1L] + 1L
  }
  if (ordinal == 0L) {
    x <- 0
    for (j in seq_len(n_levels)) {
      total <- 0
      for (g in seq_len(n_groups)) total <- total + tab[g, j]
      if (total <= 0) next
      for (g in seq_len(n_groups)) {
        e <- (sizes[g] * total) / n
        if (e <= 0) next
        d <- tab[g, j] - e
        x <- x + (d * d) / e
      }
    }
    return(x)
  }
  s <- 0
  for (g in seq_len(n_groups)) for (j in seq_len(n_levels)) s <- s + tab[g, j] * (j - 1)
  m <- s / n
  q <- 0
  for (g in seq_len(n_groups)) {
    if (sizes[g] <= 0) next
    sg <- 0
    for (j in seq_len(n_levels)) sg <- sg + tab[g, j] * (j - 1)
    e <- sg / sizes[g] - m
    q <- q + (sizes[g] * e) * e
  }
  q
}

ref_stats <- function(codes, labels, n_groups, n_levels, ordinal) {
  vapply(seq_along(n_levels), function(k) {
    ref_stat(codes[[k]], labels, n_groups, n_levels[k], ordinal)
  }, numeric(1))
}

sum_max <- function(x) {
  s <- 0
  for (v in x) s <- s + v
  c(s, x[which.max(x)])
}

random_fixture <- function(n, n_levels, n_groups, seed) {
  set.seed(seed)
  list(codes = lapply(n_levels, function(l) sample.int(l, n, replace = TRUE) - 1L),
       labels = sample.int(n_groups, n, replace = TRUE) - 1L,
       n_levels = n_levels, n_groups = n_groups)
}

test_that("two groups with separated levels give Pearson 4 and mean score 1", {
  for (case in list(list(ordinal = 0L, stat = 4), list(ordinal = 1L, stat = 1))) {
    out <- multi_call(c(0, 0, 1, 1), c(0, 0, 1, 1), 2L, 2L, ordinal = case$ordinal, n_rep = 60L)
    expect_identical(out$stat_obs, case$stat)
    expect_identical(unname(out$result[observed_fields]), c(case$stat, case$stat))
    # Four observations in groups of two: a replicate either separates the
    # levels again (the observed value) or mixes them (0).
    expect_true(all(out$result[largest_fields] %in% c(0, case$stat)))
    # With one variable, the exceedance p-value and the p-value of the sum
    # and of the maximum count the same replicates.
    expect_identical(out$p_var, out$result[["sum_p_value"]])
    expect_identical(unname(out$result[sum_summary]), unname(out$result[max_summary]))
    expect_gt(out$p_var, 1 / 61)
    expect_lt(out$p_var, 1)
  }
})

test_that("observed statistics match the statistic written out in R, bit for bit", {
  # Five levels with level 4 unused by most draws, four groups one of which
  # is empty, and N not a multiple of four.
  f <- random_fixture(203L, c(2L, 5L, 3L, 7L), 4L, seed = 11)
  f$labels[f$labels == 3L] <- 2L
  for (ordinal in 0:1) {
    out <- multi_call(f$codes, f$labels, f$n_levels, f$n_groups, ordinal = ordinal, n_rep = 20L)
    want <- ref_stats(f$codes, f$labels, f$n_groups, f$n_levels, ordinal)
    expect_identical(out$stat_obs, want)
    expect_identical(unname(out$result[observed_fields]), sum_max(want))
    expect_true(all(out$p_var > 0 & out$p_var <= 1))
  }
})

test_that("K = 0 compares 0 with B zeros and writes no per-variable output", {
  out <- multi_call(integer(0), c(0, 1, 1, 0, 1), integer(0), 2L, n_rep = 9L, check = FALSE)
  summary0 <- unname(call_pvalue(0, rep(0, 9))$summary)
  expect_identical(unname(out$result), c(0, 0, summary0, summary0, 0, 0))
  expect_identical(out$result[["sum_p_value"]], 1)
  expect_identical(out$stat_obs, NA_real_)
  expect_identical(out$p_var, NA_real_)
})

test_that("N = 0 gives statistics 0 and p-values 1", {
  for (ordinal in 0:1) {
    out <- multi_call(list(integer(0), integer(0)), integer(0), c(2L, 3L), 2L,
                      ordinal = ordinal, n_rep = 7L)
    expect_identical(out$stat_obs, c(0, 0))
    expect_identical(out$p_var, c(1, 1))
    expect_identical(unname(out$result[c(observed_fields, largest_fields)]), c(0, 0, 0, 0))
    expect_identical(out$result[["sum_p_value"]], 1)
  }
})

test_that("B = 0 writes everything from an empty null sample", {
  f <- random_fixture(30L, c(2L, 3L), 2L, seed = 3)
  out <- multi_call(f$codes, f$labels, f$n_levels, f$n_groups, n_rep = 0L)
  want <- ref_stats(f$codes, f$labels, f$n_groups, f$n_levels, 0L)
  expect_identical(out$stat_obs, want)
  expect_identical(unname(out$result[observed_fields]), sum_max(want))
  expect_identical(unname(out$result[p_values]), c(1, 1, 1, 1))
  expect_true(all(is.nan(out$result[setdiff(names(out$result), c(observed_fields, p_values))])))
  expect_identical(out$p_var, c(1, 1))
})

# Three clusters of sizes 2, 1 and 1 carrying the labels 0, 1 and 1: a
# replicate hands the labels {0, 1, 1} to the clusters in one of three ways,
# and when cluster 0 draws label 1 the groups have sizes 1 and 3 instead of 2
# and 2. With B = 1 the largest null sum and maximum of the result are that
# one replicate's sum and maximum, and the seed picks the replicate.
test_that("a single replicate relabels whole clusters and recounts the group sizes", {
  cluster_ids <- c(0L, 2L, 0L, 1L)
  labels <- c(0L, 1L, 0L, 1L)
  codes <- list(c(0L, 1L, 1L, 2L), c(1L, 0L, 1L, 0L))
  n_levels <- c(3L, 2L)
  assignments <- list(c(0L, 1L, 1L), c(1L, 0L, 1L), c(1L, 1L, 0L))
  for (ordinal in 0:1) {
    obs <- ref_stats(codes, labels, 2L, n_levels, ordinal)
    per_assignment <- lapply(assignments, function(a) {
      ref_stats(codes, a[cluster_ids + 1L], 2L, n_levels, ordinal)
    })
    # The fixture is sensitive to the group sizes: keeping the observed sizes
    # (2 and 2) after cluster 0 drew label 1 would give other statistics.
    stale <- vapply(1:2, function(k) {
      ref_stat(codes[[k]], assignments[[2]][cluster_ids + 1L], 2L, n_levels[k], ordinal,
               sizes = c(2L, 2L))
    }, numeric(1))
    expect_false(identical(stale, per_assignment[[2]]))

    seen <- integer(0)
    for (seed in 1:30) {
      out <- multi_call(codes, labels, n_levels, 2L, cluster_ids = cluster_ids,
                        n_clusters = 3L, ordinal = ordinal, n_rep = 1L, seed = seed)
      expect_identical(out$stat_obs, obs)
      hit <- which(vapply(per_assignment,
                          function(s) identical(sum_max(s), unname(out$result[largest_fields])),
                          logical(1)))
      expect_length(hit, 1)
      seen <- c(seen, hit[1])
      expect_identical(out$p_var,
                       ifelse(per_assignment[[hit[1]]] >= obs - 1e-12, 1, 0.5))
    }
    expect_setequal(seen, 1:3)
  }
})

test_that("observations of one cluster always share their permuted label", {
  # Clusters of two observations with level codes 0 and 1. Whole clusters
  # moving together leave every group with as many 0s as 1s, so every
  # replicate's statistic is exactly 0; one split cluster would break that.
  set.seed(5)
  n_clusters <- 40L
  cluster_ids <- sample(rep(seq_len(n_clusters) - 1L, each = 2L))
  codes <- integer(length(cluster_ids))
  for (c in seq_len(n_clusters) - 1L) codes[which(cluster_ids == c)] <- c(0L, 1L)
  cluster_group <- rep_len(0:2, n_clusters)
  labels <- cluster_group[cluster_ids + 1L]
  for (ordinal in 0:1) {
    by_cluster <- multi_call(list(codes), labels, 2L, 3L, cluster_ids = cluster_ids,
                             n_clusters = n_clusters, ordinal = ordinal, n_rep = 300L)
    expect_identical(by_cluster$stat_obs, 0)
    expect_identical(unname(by_cluster$result[largest_fields]), c(0, 0))
    expect_identical(by_cluster$p_var, 1)
    plain <- multi_call(list(codes), labels, 2L, 3L, ordinal = ordinal, n_rep = 300L)
    expect_gt(plain$result[["largest_null_sum"]], 0)
  }
})

test_that("singleton clusters give the plain relabelling for the same seed", {
  f <- random_fixture(157L, c(4L, 2L, 6L), 3L, seed = 8)
  n <- length(f$labels)
  for (ordinal in 0:1) {
    plain <- multi_call(f$codes, f$labels, f$n_levels, f$n_groups, ordinal = ordinal,
                        n_rep = 120L, seed = 99L)
    singletons <- multi_call(f$codes, f$labels, f$n_levels, f$n_groups,
                             cluster_ids = seq_len(n) - 1L, n_clusters = n,
                             ordinal = ordinal, n_rep = 120L, seed = 99L)
    expect_identical(singletons, plain)
    # A different seed gives a different null sample.
    other <- multi_call(f$codes, f$labels, f$n_levels, f$n_groups, ordinal = ordinal,
                        n_rep = 120L, seed = 100L)
    expect_false(identical(other$result, plain$result))
  }
})

test_that("a replicate below the observed value by less than 1e-12 counts as reaching it", {
  # Two clusters that are the two groups: a replicate keeps the labels or
  # swaps them, and the swap visits the groups in the other order, which
  # makes the Pearson statistic 4.4e-16 smaller.
  codes <- c(2L, 0L, 0L, 1L, 1L, 1L)
  labels <- c(0L, 0L, 1L, 1L, 1L, 1L)
  swapped <- ref_stat(codes, 1L - labels, 2L, 3L, 0L)
  observed <- ref_stat(codes, labels, 2L, 3L, 0L)
  expect_lt(swapped, observed)
  expect_lt(observed - swapped, 1e-12)
  saw_swap <- FALSE
  for (seed in 1:20) {
    out <- multi_call(list(codes), labels, 3L, 2L, cluster_ids = labels, n_clusters = 2L,
                      n_rep = 1L, seed = seed)
    expect_identical(out$stat_obs, observed)
    replicate_sum <- out$result[["largest_null_sum"]]
    expect_true(replicate_sum %in% c(observed, swapped))
    if (replicate_sum == swapped) saw_swap <- TRUE
    expect_identical(out$p_var, 1)
    expect_identical(out$result[["sum_p_value"]], 1)
  }
  expect_true(saw_swap)
})

test_that("outputs are identical under one thread and several", {
  expect_thread_invariant('
    set.seed(21)
    n <- 600L
    n_levels <- c(2L, 3L, 4L, 5L, 6L, 3L, 2L)
    codes <- unlist(lapply(n_levels, function(l) sample.int(l, n, replace = TRUE) - 1L))
    cluster_ids <- sample(rep_len(0:59, n))
    labels <- (cluster_ids %% 3L)
    call <- function(n_clusters, ordinal) {
      vantrel:::call_multi(codes, n, length(n_levels), 3L, labels, n_levels, cluster_ids,
                           n_clusters, ordinal, 301L, 17L)[c("result", "stat_obs", "p_var")]
    }
    list(call(0L, 0L), call(0L, 1L), call(60L, 0L), call(60L, 1L))
  ')
})

test_that("input the computation cannot use leaves every output untouched", {
  base <- list(codes = list(c(0L, 1L, 1L, 0L, 2L, 1L), c(1L, 0L, 1L, 1L, 0L, 0L)),
               labels = c(0L, 1L, 1L, 0L, 1L, 0L), n_levels = c(3L, 2L), n_groups = 2L,
               cluster_ids = c(0L, 1L, 2L, 0L, 1L, 2L), n_clusters = 3L, n_rep = 10L)
  with_change <- function(...) {
    change <- list(...)
    base[names(change)] <- change
    base
  }
  cases <- list(
    "code at n_levels" = with_change(codes = list(c(0L, 1L, 1L, 0L, 3L, 1L), base$codes[[2]])),
    "negative code" = with_change(codes = list(base$codes[[1]], c(1L, 0L, -1L, 1L, 0L, 0L))),
    "label at n_groups" = with_change(labels = c(0L, 1L, 2L, 0L, 1L, 0L)),
    "negative label" = with_change(labels = c(0L, 1L, 1L, -1L, 1L, 0L)),
    "cluster id at n_clusters" = with_change(cluster_ids = c(0L, 1L, 2L, 3L, 1L, 2L)),
    "negative cluster id" = with_change(cluster_ids = c(0L, 1L, 2L, -1L, 1L, 2L)),
    "cluster without observations" = with_change(n_clusters = 4L),
    "no groups" = with_change(n_groups = 0L),
    "variable without levels" = with_change(n_levels = c(3L, 0L)),
    "negative N" = with_change(n_obs = -6L),
    "negative K" = with_change(n_vars = -2L),
    "negative number of groups" = with_change(n_groups = -2L),
    "table size beyond 32 bits" = with_change(n_levels = c(3L, 2L^30), n_groups = 3L),
    "clusters with N = 0" = with_change(codes = list(integer(0), integer(0)),
                                       labels = integer(0), cluster_ids = integer(0),
                                       n_clusters = 1L),
    "negative B" = with_change(n_rep = -1L)
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    args <- case[intersect(names(case), names(formals(multi_call)))]
    expect_identical(do.call(multi_call, c(args, check = FALSE)), untouched(2L), label = name)
    expect_error(do.call(multi_call, args), "multi-variable test could not obtain", label = name)
  }
  # The unchanged base call is usable and writes every output.
  out <- do.call(multi_call, base)
  expect_false(anyNA(unlist(out)))
})
