# Differential correlation-network test: for every pair of variables, the
# heterogeneity across groups of the Fisher-transformed correlations.

# The most groups the network routine accepts (the per-group values of its
# edges live in fixed arrays). C++ twin: diffnet_max_groups in
# src/diffnet/diffnet.h.
network_max_groups <- 64L

vn_network_test.default <- function(x, group, cluster = NULL, B = 2000, seed = NULL, ...,
                                    null = c("correlation", "distribution"), threads = NULL) {
  check_full_names()
  check_no_extra_args(...)
  null <- match_choice(null, "null")
  local_threads(threads)
  data.name <- paste(arg_text(substitute(x)), "by", arg_text(substitute(group)))
  if (is.data.frame(x)) {
    numeric_cols <- vapply(x, is.numeric, logical(1))
    if (!all(numeric_cols)) {
      fail(sprintf("'x' must have numeric columns only; not numeric: %s",
                   first_few(names(x)[!numeric_cols])))
    }
    x <- as.matrix(x)
  }
  if (!is.matrix(x) || !is.numeric(x)) fail("'x' must be a numeric matrix or data frame")
  # Observations missing a value, the group or the cluster are dropped.
  complete <- complete_observations(list(x, group, cluster), nrow(x))
  x <- complete$inputs[[1L]]
  group <- complete$inputs[[2L]]
  cluster <- complete$inputs[[3L]]
  check_no_missing(x, "x")
  if (!all(is.finite(x))) fail("'x' must contain only finite values")
  p <- ncol(x)
  n <- nrow(x)
  if (p < 2L) fail("'x' must have at least 2 columns (variables)")
  n_edges <- p * (p - 1) / 2
  if (as.double(n) * p > int_max || n_edges > int_max) fail("'x' is too large")
  group <- check_group(group, n, max_groups = network_max_groups)
  clusters <- check_cluster(cluster, group, n)
  sizes <- tabulate(group, nlevels(group))
  small <- levels(group)[sizes <= 3L]
  if (sum(sizes > 3L) < 2L) {
    # one weighted group, or none, gives every edge the observed statistic 0
    warning(sprintf(paste0("the test had nothing to test: %s, so no two groups have ",
                           "correlations to compare, every observed statistic is 0 up to ",
                           "rounding and every p-value is 1"),
                    if (all(sizes <= 3L)) "every group has 3 or fewer observations" else
                      sprintf("only group '%s' has more than 3 observations",
                              levels(group)[sizes > 3L])), call. = FALSE)
  } else if (length(small) > 0L) {
    warning(sprintf(paste0("'group': level(s) %s have 3 or fewer observations; their ",
                           "correlations get weight 0 and do not count"), first_few(small)),
            call. = FALSE)
  }
  B <- check_B(B, auto = TRUE)
  seed <- resolve_seed(seed)
  vars <- colnames(x)
  if (is.null(vars)) vars <- paste0("V", seq_len(p))
  x <- standardize_columns(x)
  warn_constant_within_groups(x, group, vars)
  differing <- NULL
  if (null == "correlation") {
    differing <- differ_between_groups(x, group)
    x[, differing] <- normal_scores_within_groups(x[, differing, drop = FALSE], group)
  }
  out <- run_diffnet(as.vector(x), n, p, nlevels(group), factor_codes(group), clusters$ids,
                     clusters$n, B, seed)
  # Each edge's Q is a Cochran heterogeneity statistic of the groups with
  # weight, with G - 1 degrees of freedom.
  df <- rep(sum(sizes > 3L) - 1L, n_edges)
  # Edges in the order (1, 2), (1, 3), ..., (1, p), (2, 3), ..., (p - 1, p).
  a <- rep(seq_len(p - 1L), times = rev(seq_len(p - 1L)))
  b <- unlist(lapply(seq_len(p - 1L), function(i) seq.int(i + 1L, p)))
  combined_htest("network", out$result, out$unit_obs, out$unit_p, label = "Fisher-z Q",
                 method = sprintf(paste0("Monte Carlo permutation test of differential ",
                                         "correlation between %d groups (%s%s)"),
                                  nlevels(group),
                                  if (null == "correlation" && any(differing)) {
                                    sprintf(paste0("normal scores within groups for the %d of %d ",
                                                   "variables whose location or spread differs ",
                                                   "between groups"), sum(differing), p)
                                  } else if (null == "correlation") {
                                    paste0("no variable's location or spread differs between ",
                                           "groups: data relabelled as they are")
                                  } else "data relabelled as they are",
                                  if (clusters$n > 0L) ", clusters relabelled whole" else ""),
                 data.name = data.name, B = replicates_used(B, out$replicates), seed = seed,
                 units = data.frame(var1 = vars[a], var2 = vars[b], statistic = out$unit_obs,
                                    p.value = out$unit_p, stringsAsFactors = FALSE),
                 unit = "edges", variables = vars, null = null,
                 scored = if (null == "correlation") vars[differing], n_clusters = clusters$n,
                 unit.df = df, na.dropped = complete$dropped,
                 p_asymptotic = chisq_reference_p(out$unit_obs, df, clusters, n))
}

# Every column centred on its mean and divided by its standard deviation
# (a constant column becomes zeros). Correlations do not change, and the
# routine's one-pass sums then work on values near unit scale whatever the
# location and scale of the measurements.
standardize_columns <- function(x) {
  storage.mode(x) <- "double"
  n <- nrow(x)
  # near unit scale first (a power of two per column, exact), so that no
  # square below overflows or underflows
  to_unit <- function(m) {
    for (j in seq_len(ncol(m))) m[, j] <- times_pow2(m[, j], -unit_exponent(m[, j]))
    m
  }
  centre <- function(m) m - rep(colMeans(m), each = n)
  # A column is constant when all its values are equal. No tolerance: two
  # different values differ by at least the column's own resolution, which
  # after scaling can lie far below the double epsilon (0.125 around 1e15 is
  # 2^-53 of it), and scaling and centring keep them apart.
  constant <- apply(x, 2L, function(v) all(v == v[1L]))
  x <- centre(centre(to_unit(x)))
  # the rounding of its mean may leave a constant column a tiny constant
  x[, constant] <- 0
  x <- to_unit(x)
  s <- sqrt(colSums(x^2) / max(1, n - 1))
  s[!(s > 0)] <- 1
  x / rep(s, each = n)
}

# The variables whose location or spread differs between the groups: those
# with a Kruskal-Wallis or a Fligner-Killeen p-value below `level`. Both
# tests use ranks only, so they do not depend on the location and scale of
# the measurements; each is computed for all columns at once, as
# stats::kruskal.test() and stats::fligner.test() compute it for one (where
# they give NaN, for a constant column, it does not differ).
differ_between_groups <- function(x, group, level = 0.05) {
  n <- nrow(x)
  k <- nlevels(group)
  if (k < 2L) return(logical(ncol(x)))
  sizes <- tabulate(group, k)
  ranks <- function(m) {
    r <- apply(m, 2L, rank)
    dim(r) <- dim(m)
    r
  }
  between <- function(a) colSums(rowsum(a, group, reorder = TRUE)^2 / sizes)
  # Kruskal-Wallis, corrected for ties
  r <- ranks(x)
  ties <- apply(r, 2L, function(v) {
    t <- tabulate(match(v, v))
    sum(t^3 - t)
  })
  kw <- (12 * between(r) / (n * (n + 1)) - 3 * (n + 1)) / (1 - ties / (n^3 - n))
  # a constant column leaves 0 / 0, up to rounding
  kw[ties == n^3 - n] <- NA
  # Fligner-Killeen: normal scores of the ranks of the absolute deviations
  # from each group's median
  for (rows in split(seq_len(n), group)) {
    part <- x[rows, , drop = FALSE]
    x[rows, ] <- part - rep(column_medians(part), each = length(rows))
  }
  a <- stats::qnorm((1 + ranks(abs(x)) / (n + 1)) / 2)
  spread <- apply(a, 2L, stats::var)
  fk <- (between(a) - n * colMeans(a)^2) / spread
  fk[!(spread > 0)] <- NA
  p <- cbind(stats::pchisq(kw, k - 1L, lower.tail = FALSE),
             stats::pchisq(fk, k - 1L, lower.tail = FALSE))
  rowSums(p < level, na.rm = TRUE) > 0
}

# Every column replaced within each group by its normal scores,
# qnorm((rank - 1/2) / n_g), with ties given their average rank (so equal
# values keep equal scores and a column constant in a group is 0 there).
# Columns that differ between groups only in location and spread, or in the
# shape of their margins, then have the same margins in every group, so that
# relabelling tests equal correlations (of the scores) rather than equal
# distributions; the scores' correlations are not pulled by a group's
# outliers either.
normal_scores_within_groups <- function(x, group) {
  for (rows in split(seq_len(nrow(x)), group)) {
    part <- x[rows, , drop = FALSE]
    r <- apply(part, 2L, rank)
    x[rows, ] <- stats::qnorm((r - 0.5) / length(rows))
  }
  x
}

# The median of every column of a matrix, as stats::median() gives it,
# from one sort of all columns together.
column_medians <- function(m) {
  n <- nrow(m)
  sorted <- matrix(m[order(col(m), m)], n)
  (sorted[floor((n + 1) / 2), ] + sorted[ceiling((n + 1) / 2), ]) / 2
}

# A variable constant within a group of more than 3 observations enters that
# group's correlations as 0 at full weight, which makes its edges look
# different between groups. Warns, naming the variables and groups. x is
# standardized by columns; constant means that all the values in the group
# are equal, whatever the column's resolution.
warn_constant_within_groups <- function(x, group, vars) {
  weighted <- levels(group)[tabulate(group, nlevels(group)) > 3L]
  # variables by groups: TRUE where the variable is constant in the group
  flat <- vapply(weighted, function(g) {
    apply(x[group == g, , drop = FALSE], 2L, function(v) all(v == v[1L]))
  }, logical(ncol(x)))
  flat <- matrix(flat, ncol(x))
  found <- unlist(lapply(which(rowSums(flat) > 0L), function(j) {
    in_groups <- weighted[flat[j, ]]
    if (length(in_groups) == length(weighted) && length(weighted) > 1L) {
      return(sprintf("%s in every group", vars[j]))
    }
    sprintf("%s in group%s %s", vars[j], if (length(in_groups) > 1L) "s" else "",
            paste0("'", in_groups, "'", collapse = ", "))
  }))
  if (length(found) > 0L) {
    warning(sprintf(paste0("'x': variable(s) constant within a group: %s. Such a variable's ",
                           "correlations in that group are taken as 0 with the group's full ",
                           "weight, so its edges can look different between groups only ",
                           "because it does not vary; drop the variable or the group, or check ",
                           "that the constant is not a placeholder for missing values"),
                    first_few(found)), call. = FALSE)
  }
}
