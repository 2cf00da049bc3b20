flowers <- iris[1:4]
species <- iris$Species

# Heterogeneity of the Fisher-transformed group correlations of two variables.
edge_q <- function(a, b, g) {
  parts <- split(seq_along(a), g)
  z <- vapply(parts, function(i) atanh(cor(a[i], b[i])), numeric(1))
  w <- vapply(parts, length, integer(1)) - 3
  zbar <- sum(w * z) / sum(w)
  sum(w * (z - zbar)^2)
}

test_that("the network test agrees with a direct call of the compiled routine", {
  res <- vn_network_test(flowers, species, B = 199, seed = 11, null = "distribution")
  # the routine sees every column centred and scaled
  direct <- call_diffnet(as.vector(standardize_columns(as.matrix(flowers))), n_obs = 150, n_vars = 4, n_groups = 3,
                         labels = as.integer(species) - 1L, cluster_ids = integer(150),
                         n_clusters = 0, n_rep = 199, seed = routine_seed(11))
  r <- direct$result
  expect_identical(unname(c(res$statistic, res$max$statistic)),
                   unname(r[c("observed_sum", "observed_max")]))
  expect_identical(c(res$p.value, res$mid.p.value, as.vector(res$p.value.ci)),
                   unname(r[c("sum_p_value", "sum_mid_p_value", "sum_ci_lower", "sum_ci_upper")]))
  expect_identical(c(res$max$p.value, res$max$mid.p.value, as.vector(res$max$p.value.ci)),
                   unname(r[c("max_p_value", "max_mid_p_value", "max_ci_lower", "max_ci_upper")]))
  expect_identical(res$units$statistic, direct$q_obs)
  expect_identical(res$units$p.value, direct$p_edge)
  # a numeric matrix is read like the data frame
  keep <- c("statistic", "p.value", "max", "units")
  expect_identical(vn_network_test(as.matrix(flowers), species, B = 199, seed = 11,
                                   null = "distribution")[keep], res[keep])
  # by default the variables whose location or spread differs between the
  # groups (Kruskal-Wallis or Fligner-Killeen p < 0.05) become normal scores
  # within groups; here the spread of one variable differs, the location of
  # another, and neither of the other two
  set.seed(12)
  g <- rep(c("a", "b", "c"), c(15, 20, 25))
  x <- matrix(rnorm(240), 60, 4, dimnames = list(NULL, c("wide", "shifted", "same", "also")))
  x[, "same"] <- x[, "same"] + 0.8 * x[, "wide"]
  x[g == "c", "wide"] <- 4 * x[g == "c", "wide"]
  x[g == "b", "shifted"] <- x[g == "b", "shifted"] + 2
  x[, "also"] <- x[, "also"] - 0.5 * x[, "same"]
  flags <- apply(x, 2, function(v) {
    min(kruskal.test(v, factor(g))$p.value, fligner.test(v, factor(g))$p.value) < 0.05
  })
  expect_identical(unname(flags), c(TRUE, TRUE, FALSE, FALSE))
  within <- vn_network_test(x, g, B = 199, seed = 11)
  expect_identical(within$scored, c("wide", "shifted"))
  expect_match(within$method, paste("normal scores within groups for the 2 of 4 variables",
                                     "whose location or spread differs between groups"),
               fixed = TRUE)
  expect_match(vn_network_test(x[, 3:4], g, B = 9, seed = 1)$method,
               "(no variable's location or spread differs between groups: data relabelled as they are)",
               fixed = TRUE)
  y <- standardize_columns(x)
  for (k in unique(g)) {
    y[g == k, flags] <- apply(x[g == k, flags], 2, function(v) qnorm((rank(v) - 0.5) / length(v)))
  }
  direct <- call_diffnet(as.vector(y), n_obs = 60, n_vars = 4, n_groups = 3,
                         labels = as.integer(factor(g)) - 1L, cluster_ids = integer(60),
                         n_clusters = 0, n_rep = 199, seed = routine_seed(11))
  expect_equal(within$units$statistic, direct$q_obs, tolerance = 1e-12)
  expect_identical(within$units$p.value, direct$p_edge)
  expect_identical(c(within$p.value, within$max$p.value),
                   unname(direct$result[c("sum_p_value", "max_p_value")]))
  # the edge of the two unscored variables keeps the statistic of the data
  as_is <- vn_network_test(x, g, B = 199, seed = 11, null = "distribution")
  expect_equal(within$units$statistic[6], as_is$units$statistic[6], tolerance = 1e-12)
  expect_true(all(abs(within$units$statistic[-6] - as_is$units$statistic[-6]) > 1e-6))
  expect_null(as_is$scored)
  # the flags, computed for all columns at once, agree with the one-column
  # tests, with ties, on counts and on a constant column (where they give NaN)
  set.seed(5)
  for (i in 1:20) {
    k <- sample(2:4, 1)
    n <- sample(8:40, 1)
    h <- factor(sample(rep(seq_len(k), length.out = n)))
    m <- cbind(rpois(n, sample(c(0.5, 2, 10), 1)), rnorm(n) * (1 + (h == 1)),
               round(rnorm(n), 1) + (h == 2), 1)
    p <- apply(m, 2, function(v) c(suppressWarnings(kruskal.test(v, h)$p.value),
                                   suppressWarnings(fligner.test(v, h)$p.value)))
    expect_identical(differ_between_groups(m, h), colSums(p < 0.05, na.rm = TRUE) > 0)
  }
  expect_error(vn_network_test(flowers, species, null = "equal"), "'null' must be one of")
})

test_that("edges come in the order (1, 2), (1, 3), ..., (2, 3), ... with their own statistic", {
  res <- vn_network_test(flowers, species, B = 9, seed = 1, null = "distribution")
  vars <- names(flowers)
  expect_identical(res$units$var1, vars[c(1, 1, 1, 2, 2, 3)])
  expect_identical(res$units$var2, vars[c(2, 3, 4, 3, 4, 4)])
  expected <- mapply(function(a, b) edge_q(flowers[[a]], flowers[[b]], species),
                     res$units$var1, res$units$var2)
  expect_equal(res$units$statistic, unname(expected), tolerance = 1e-10)
  # each edge alone gives the same statistic, under either null
  scored <- vn_network_test(flowers, species, B = 9, seed = 1)
  for (e in seq_len(nrow(res$units))) {
    pair <- flowers[c(res$units$var1[e], res$units$var2[e])]
    expect_identical(vn_network_test(pair, species, B = 9, seed = 1,
                                     null = "distribution")$units$statistic,
                     res$units$statistic[e])
    expect_identical(vn_network_test(pair, species, B = 9, seed = 1)$units$statistic,
                     scored$units$statistic[e])
  }
})

test_that("group levels become 0-based labels; unused levels are dropped", {
  g <- factor(as.character(species), levels = c("virginica", "setosa", "versicolor", "other"))
  res <- vn_network_test(flowers, g, B = 49, seed = 3, null = "distribution")
  direct <- call_diffnet(as.vector(standardize_columns(as.matrix(flowers))), n_obs = 150, n_vars = 4, n_groups = 3,
                         labels = rep(c(1L, 2L, 0L), each = 50), cluster_ids = integer(150),
                         n_clusters = 0, n_rep = 49, seed = routine_seed(3))
  expect_identical(res$units$p.value, direct$p_edge)
  expect_identical(unname(res$statistic), direct$result[["observed_sum"]])
})

test_that("clusters move whole and are passed as 0-based identifiers", {
  plants <- rep(1:75, each = 2)   # pairs of neighbouring rows, always of one species
  res <- vn_network_test(flowers, species, cluster = plants, B = 99, seed = 8,
                         null = "distribution")
  direct <- call_diffnet(as.vector(standardize_columns(as.matrix(flowers))), n_obs = 150, n_vars = 4, n_groups = 3,
                         labels = as.integer(species) - 1L, cluster_ids = plants - 1L,
                         n_clusters = 75, n_rep = 99, seed = routine_seed(8))
  expect_identical(res$units$p.value, direct$p_edge)
  expect_identical(c(res$p.value, res$max$p.value),
                   unname(direct$result[c("sum_p_value", "max_p_value")]))
  expect_identical(res$n_clusters, 75L)
})

test_that("seed = NULL takes the seed from set.seed()", {
  set.seed(8)
  a <- vn_network_test(flowers, species, B = 30)
  expect_identical(a$seed, seed_after(8))
  expect_identical(without_call(a),
                   without_call(vn_network_test(flowers, species, B = 30, seed = seed_after(8))))
})

test_that("the location and scale of the measurements change nothing", {
  set.seed(30)
  x <- matrix(rnorm(120), 30, 4)
  g <- rep(c("a", "b", "c"), 10)
  base <- vn_network_test(x, g, B = 200, seed = 1)
  same <- function(res, label) {
    expect_equal(unname(res$statistic), unname(base$statistic), tolerance = 1e-6, label = label)
    expect_equal(res$units$statistic, base$units$statistic, tolerance = 1e-6, label = label)
    expect_identical(c(res$p.value, res$max$p.value), c(base$p.value, base$max$p.value),
                     label = label)
    expect_identical(res$units$p.value, base$units$p.value, label = label)
  }
  for (shift in c(1e2, 1e4, 1e6, 1e8)) same(vn_network_test(x + shift, g, B = 200, seed = 1),
                                           paste("shift", shift))
  for (k in -8:8) same(vn_network_test(x * 10^k, g, B = 200, seed = 1), paste("scale", 10^k))
  # each column on its own location and scale
  same(vn_network_test(sweep(sweep(x, 2, c(1e-8, 1, 1e4, 1e8), "*"), 2, c(5, -1e8, 0, 1e3), "+"),
                       g, B = 200, seed = 1), "columns on different scales")
  # a constant column stays constant, whatever its level
  expect_warning(flat <- vn_network_test(cbind(x[, 1:2], 1e8 + 0.1), g, B = 20, seed = 1),
                 "constant within a group: V3 in every group")
  expect_identical(flat$units$statistic[2:3], c(0, 0))
  # far from zero a column's resolution lies far above the double epsilon of
  # its scaled values (0.125 around 1e15): values that differ there still vary
  far <- x + 1e15
  expect_no_warning(res <- vn_network_test(far, g, B = 200, seed = 1))
  near <- vn_network_test(far - 1e15, g, B = 200, seed = 1)
  expect_equal(res$units$statistic, near$units$statistic, tolerance = 1e-10)
  expect_identical(c(res$p.value, res$units$p.value), c(near$p.value, near$units$p.value))
  expect_gt(res$statistic, 5)
})

test_that("groups too small for any correlation leave nothing to test", {
  x <- matrix(rnorm(18), 9, 2)
  expect_warning(res <- vn_network_test(x, rep(1:3, 3), B = 20, seed = 1),
                 "nothing to test: every group has 3 or fewer observations")
  expect_identical(unname(res$statistic), 0)
  g <- rep(c("a", "b", "c"), c(10, 3, 2))
  expect_warning(res <- vn_network_test(matrix(rnorm(30), 15, 2), g, B = 20, seed = 1),
                 "nothing to test: only group 'a' has more than 3 observations")
  expect_identical(res$p.value, 1)
  # the one group's z less their weighted mean leaves rounding, not always 0
  set.seed(4)
  expect_warning(res <- vn_network_test(matrix(rnorm(52), 13, 4), rep(c("a", "b"), c(10, 3)),
                                        B = 50, seed = 1, null = "distribution"),
                 "every observed statistic is 0 up to rounding and every p-value is 1")
  expect_true(any(res$units$statistic != 0))
  expect_lt(max(res$units$statistic), 1e-20)
  expect_true(all(res$units$p.value == 1))
})

test_that("asymptotic columns find the edges of a block that the Monte Carlo ones cannot", {
  # 60 variables (1770 edges); variables 1 to 6 correlated 0.8 in group A only
  set.seed(4)
  n <- 60
  g <- rep(c("A", "B"), each = n)
  x <- matrix(rnorm(2 * n * 60), 2 * n, 60)
  block <- matrix(0.8, 6, 6)
  diag(block) <- 1
  x[g == "A", 1:6] <- matrix(rnorm(n * 6), n) %*% chol(block)
  res <- vn_network_test(x, g, seed = 1)
  u <- res$units
  expect_identical(u$p.asymp, pchisq(u$statistic, 1, lower.tail = FALSE))
  expect_identical(u$p.asymp.holm, p.adjust(u$p.asymp, "holm"))
  expect_identical(u$p.asymp.BH, p.adjust(u$p.asymp, "BH"))
  true_edge <- u$var1 %in% paste0("V", 1:6) & u$var2 %in% paste0("V", 1:6)
  expect_identical(u$p.asymp.BH <= 0.05, true_edge)
  # the true edges have the smallest Monte Carlo p-values, yet no adjusted one
  # can fall below 0.05 at the default B, and the print-out says why
  expect_true(all(u$p.value[true_edge] <= 2 / 2001))
  expect_false(any(u$p.BH <= 0.05 | u$p.holm <= 0.05))
  out <- printed(summary(res))
  expect_match(out, "p.holm cannot fall below 0.05 for 1770 edges \\(it is at least 0.88\\)")
  expect_match(out, "p.BH does only where 18 or more edges")
  expect_match(out, "B = 35400 or more would allow both")
  # with enough replicates for the number of edges there is no such note
  few <- vn_network_test(x[, 1:6], g, B = 299, seed = 1)
  expect_no_match(c(printed(few), printed(summary(few))), "cannot fall below")
  # relabelling whole clusters breaks the independence the reference needs
  clustered <- vn_network_test(x[, 1:6], g, cluster = rep(1:60, each = 2), B = 99, seed = 1)
  expect_null(clustered$units$p.asymp)
})

test_that("the default null holds its level on counts, heavy tails, skew and unequal spreads", {
  # Every design has equal correlations in all groups. Relabelling raw data
  # tests equal distributions and rejects far more often than 5% when the
  # variables' spreads differ between groups; centring and scaling within
  # groups by the mean and standard deviation removed that but rejected
  # about twice as often as 5% for multivariate t data with 3 df and for
  # log-normal data, whose outliers pull a group's mean and standard
  # deviation. Centring and scaling every variable by the median and MAD
  # held those, but rejected in about 7% of the Poisson(1) counts in
  # groups of 20: estimating each group's location and scale takes away the
  # differences between groups that chance gives them, and the MAD of
  # counts is 0 or jumps. Normal scores of only the variables that differ
  # hold them all.
  equicor <- function(p, r) {
    s <- matrix(r, p, p)
    diag(s) <- 1
    s
  }
  normal <- function(n, s) matrix(rnorm(n * ncol(s)), n) %*% chol(s)
  t_df <- function(n, s, df) normal(n, s) / sqrt(rchisq(n, df) / df)
  designs <- list(
    t3 = list(sizes = c(40, 40), data = function(n) t_df(n, equicor(6, 0.5), 3)),
    lognormal = list(sizes = c(12, 15, 25), data = function(n) exp(normal(n, equicor(4, 0.5)))),
    t3_small = list(sizes = c(6, 7), data = function(n) t_df(n, equicor(4, 0.5), 3)),
    # variable 1 three times as spread in group 2, variable 2 in group 1
    crossed = list(sizes = c(30, 30), data = function(n) normal(n, equicor(3, 0.6)),
                   spread = function(x, g) {
                     x[g == 2, 1] <- 3 * x[g == 2, 1]
                     x[g == 1, 2] <- 3 * x[g == 1, 2]
                     x
                   }),
    all_wider = list(sizes = c(30, 30), data = function(n) normal(n, equicor(3, 0.6)),
                     spread = function(x, g) {
                       x[g == 2, ] <- 3 * x[g == 2, ]
                       x
                     }),
    # counts: five variables sharing one Poisson(1/2) component, as many
    # data sets as it takes to tell 7% from 5%
    poisson = list(sizes = c(20, 20), sets = 2000,
                   data = function(n) rpois(n, 0.5) + matrix(rpois(5 * n, 0.5), n)))
  set.seed(1)
  for (name in names(designs)) {
    d <- designs[[name]]
    g <- rep(seq_along(d$sizes), d$sizes)
    n_sets <- if (is.null(d$sets)) 200 else d$sets
    # 99% binomial range of a rejection rate of 0.05 over n_sets data sets
    level <- qbinom(c(0.005, 0.995), n_sets, 0.05) / n_sets
    p <- replicate(n_sets, {
      x <- d$data(length(g))
      if (!is.null(d$spread)) x <- d$spread(x, g)
      # one thread: for many small calls more threads only add their start-up
      r <- vn_network_test(x, g, B = 99, seed = sample.int(1e6, 1), threads = 1)
      c(sum = r$p.value, max = r$max$p.value, edge = r$units$p.value,
        holm = min(r$units$p.holm))
    })
    r <- rowMeans(p <= 0.05)
    # Holm's adjustment bounds the family-wise rate from above only
    low <- ifelse(names(r) == "holm", 0, level[1])
    expect_true(all(r >= low & r <= level[2]),
                label = paste(name, paste(names(r), round(r, 3), collapse = ", ")))
  }
})

test_that("variables constant within a group are named with their groups", {
  set.seed(1)
  a <- rnorm(80)
  b <- 0.9 * a + rnorm(80, sd = 0.4)
  c <- rnorm(80)
  a[41:80] <- 0
  g <- rep(c("A", "B"), each = 40)
  expect_warning(vn_network_test(cbind(a, b, c), g, B = 19, seed = 1),
                 "'x': variable\\(s\\) constant within a group: a in group 'B'\\. .*taken as 0")
  c[1:40] <- 7
  expect_warning(vn_network_test(cbind(a, b, c), g, B = 19, seed = 1, null = "distribution"),
                 "constant within a group: a in group 'B', c in group 'A'")
  # a third group in which a varies
  a[1:40] <- 1
  three <- rbind(cbind(a, b, c), matrix(rnorm(60), 20))
  expect_warning(vn_network_test(three, c(g, rep("C", 20)), B = 19, seed = 1),
                 "constant within a group: a in groups 'A', 'B', c in group 'A'")
  # a group of 3 or fewer observations has no weight and is not named
  warned <- capture_warnings(vn_network_test(cbind(a, b, c)[-(4:40), ], g[-(4:40)], B = 19,
                                             seed = 1))
  expect_match(warned, "constant within a group: a in group 'B'\\.", all = FALSE)
  expect_no_match(warned, "group 'A'")
})
