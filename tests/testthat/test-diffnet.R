# Differential correlation-network test through its .C entry point.

n_edges_of <- function(p) p * (p - 1) / 2

# Calls C_vn_diffnet through the seam and returns the three outputs, the
# per-edge arrays at least one element long (so that a write with one
# variable shows); check = FALSE where a test watches the routine refuse.
# Labels and cluster identifiers are 0-based.
diffnet <- function(x, labels, n_groups, n_rep = 19L, seed = 1L,
                    cluster_ids = integer(length(labels)), n_clusters = 0L,
                    n_obs = nrow(x), n_vars = ncol(x), check = TRUE) {
  edges <- rep(NA_real_, max(1, n_edges_of(ncol(x))))
  out <- call_diffnet(x, n_obs, n_vars, n_groups, labels, cluster_ids, n_clusters, n_rep, seed,
                      check = check, q_obs = edges, p_edge = edges)
  out[c("result", "q_obs", "p_edge")]
}

# Every output still holds the seam's NA (not a NaN the routine wrote).
untouched <- function(out) {
  values <- unlist(out)
  all(is.na(values) & !is.nan(values))
}

observed_fields <- c("observed_sum", "observed_max")

# The statistic written with cor() and atanh() per group, for comparison.
q_by_cor <- function(x, labels) {
  groups <- sort(unique(labels))
  z <- sapply(groups, function(g) {
    r <- cor(x[labels == g, , drop = FALSE])
    atanh(pmax(pmin(r[upper.tri(r)], 0.999999), -0.999999))
  })
  z <- matrix(z, ncol = length(groups))
  w <- pmax(as.vector(table(labels)) - 3, 0)
  z_bar <- as.vector(z %*% w) / sum(w)
  # Upper triangle by column is the same order as edges (a, b) by row.
  q <- rowSums(sweep((z - z_bar)^2, 2, w, `*`))
  p <- ncol(x)
  idx <- which(upper.tri(matrix(0, p, p)), arr.ind = TRUE)
  q[order(idx[, "row"], idx[, "col"])]
}

test_that("observed statistics agree with correlations computed by cor()", {
  set.seed(3)
  x <- matrix(rnorm(120 * 7), 120, 7)
  x[, 5] <- x[, 5] + 2 * x[, 2]
  labels <- rep(0:2, c(30, 50, 40))
  x[labels == 1, 3] <- x[labels == 1, 3] - x[labels == 1, 1]
  out <- diffnet(x, labels, 3L)
  expect_equal(out$q_obs, q_by_cor(x, labels), tolerance = 1e-10)
  expect_identical(unname(out$result[observed_fields]), c(sum(out$q_obs), max(out$q_obs)))
  expect_true(all(out$p_edge >= 1 / 20 & out$p_edge <= 1))
  expect_lt(out$p_edge[2], 0.2)  # edge (0, 2), changed in one group
})

test_that("a correlation of 0.8 against one of -1 gives Q of about 69.7716", {
  # weights 5 - 3 = 2 each: Q = (2 * 2 / 4) * (atanh(0.8) - atanh(-0.999999))^2, |r| capped
  x <- cbind(c(1:5, 1:5), c(2, 1, 4, 3, 5, 5:1))
  out <- diffnet(x, rep(0:1, each = 5), 2L)
  expect_equal(out$q_obs, 69.7716, tolerance = 1e-4 / 70)
  # With two variables the single edge is the sum and the maximum.
  expect_identical(unname(out$result[observed_fields]), rep(out$q_obs, 2))
})

test_that("identical data in every group gives Q = 0", {
  five <- cbind(1:5, c(2, 1, 4, 3, 5), c(0.5, 0.25, 3, -1, 2))
  out <- diffnet(rbind(five, five), rep(0:1, each = 5), 2L)
  expect_identical(out$q_obs, c(0, 0, 0))
  # Three groups: the weighted mean of three equal z values is exact only up
  # to rounding.
  six <- rbind(five, c(6, 4.5, 1))
  out <- diffnet(rbind(six, six, six), rep(0:2, each = 6), 3L)
  expect_true(all(out$q_obs >= 0 & out$q_obs < 1e-28))
})

test_that("rejected calls and broken preconditions write nothing", {
  set.seed(5)
  x <- matrix(rnorm(24 * 3), 24, 3)
  labels <- rep(0:2, 8)
  ids <- rep(0:5, each = 4)
  cases <- list(
    "one group" = list(n_groups = 1L),
    "65 groups" = list(n_groups = 65L),
    "one variable" = list(x = x[, 1, drop = FALSE]),
    "negative replicates" = list(n_rep = -1L),
    "negative observations" = list(n_obs = -1L),
    "label below 0" = list(labels = replace(labels, 3, -1L)),
    "label equal to the number of groups" = list(labels = replace(labels, 24, 3L)),
    "cluster identifier out of range" = list(cluster_ids = replace(ids, 1, 6L), n_clusters = 6L),
    "negative cluster identifier" = list(cluster_ids = replace(ids, 9, -1L), n_clusters = 6L),
    "cluster without observations" = list(cluster_ids = ids, n_clusters = 7L)
  )
  for (name in names(cases)) {
    args <- modifyList(list(x = x, labels = labels, n_groups = 3L), cases[[name]])
    expect_true(untouched(do.call(diffnet, c(args, check = FALSE))), label = name)
    expect_error(do.call(diffnet, args), "network test could not obtain", label = name)
  }
})

test_that("no replicates: everything written, empty-sample summaries, p-values 1", {
  x <- cbind(c(1:5, 1:5), c(2, 1, 4, 3, 5, 5:1))
  out <- diffnet(x, rep(0:1, each = 5), 2L, n_rep = 0L)
  expect_equal(out$q_obs, 69.7716, tolerance = 1e-4 / 70)
  p_values <- c("sum_p_value", "sum_mid_p_value", "max_p_value", "max_mid_p_value")
  expect_identical(unname(out$result[p_values]), c(1, 1, 1, 1))
  expect_true(all(is.nan(out$result[setdiff(names(out$result), c(observed_fields, p_values))])))
  expect_identical(out$p_edge, 1)
})

test_that("no observations: every statistic is 0 and every p-value 1", {
  out <- diffnet(matrix(numeric(0), 0, 4), integer(0), 3L, n_rep = 9L)
  expect_identical(out$q_obs, rep(0, 6))
  expect_identical(unname(out$result[c(observed_fields, "sum_p_value", "largest_null_sum",
                                       "largest_null_max")]), c(0, 0, 1, 0, 0))
  expect_identical(out$p_edge, rep(1, 6))
})

test_that("relabelling by clusters moves whole clusters", {
  set.seed(11)
  x <- matrix(rnorm(60 * 4), 60, 4)
  x[1:30, 2] <- x[1:30, 1] + 0.3 * x[1:30, 2]
  labels <- rep(0:1, each = 30)
  # Clusters of one observation: the same draws as plain relabelling.
  plain <- diffnet(x, labels, 2L, n_rep = 49L, seed = 8L)
  singletons <- diffnet(x, labels, 2L, n_rep = 49L, seed = 8L,
                        cluster_ids = 0:59, n_clusters = 60L)
  expect_identical(singletons, plain)
  # Two clusters that are the two groups: a replicate can only keep or swap
  # the groups, which leaves every Q as observed.
  whole <- diffnet(x, labels, 2L, n_rep = 49L, seed = 8L,
                   cluster_ids = labels, n_clusters = 2L)
  expect_identical(whole$q_obs, plain$q_obs)
  expect_identical(whole$p_edge, rep(1, 6))
  expect_equal(unname(whole$result[c("largest_null_sum", "largest_null_max")]),
               unname(whole$result[observed_fields]))
  expect_lt(min(plain$p_edge), 0.1)
})

test_that("outputs do not depend on the number of threads", {
  expect_thread_invariant('
    set.seed(2)
    x <- matrix(rnorm(90 * 6), 90, 6)
    labels <- rep(0:2, 30)
    run <- function(ids, nc) {
      vantrel:::call_diffnet(x, 90L, 6L, 3L, labels, ids, nc, 37L, 4L)[c("result", "q_obs",
                                                                        "p_edge")]
    }
    list(plain = run(integer(90), 0L), clusters = run(rep(0:29, each = 3), 30L))
  ')
})
