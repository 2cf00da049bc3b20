# Differential correlation-network test: for every pair of variables, the
# heterogeneity across groups of the Fisher-transformed correlations.

vn_network_test <- function(x, group, cluster = NULL, B = 2000, seed = NULL) {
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
  check_no_missing(x, "x")
  if (!all(is.finite(x))) fail("'x' must contain only finite values")
  p <- ncol(x)
  n <- nrow(x)
  if (p < 2L) fail("'x' must have at least 2 columns (variables)")
  n_edges <- p * (p - 1) / 2
  if (as.double(n) * p > int_max || n_edges > int_max) fail("'x' is too large")
  group <- check_group(group, n, max_groups = 64L)
  clusters <- check_cluster(cluster, group, n)
  small <- levels(group)[tabulate(group, nlevels(group)) <= 3L]
  if (length(small) > 0L) {
    warning(sprintf(paste0("'group': level(s) %s have 3 or fewer observations; their ",
                           "correlations get weight 0 and do not count"), first_few(small)),
            call. = FALSE)
  }
  B <- check_B(B)
  seed <- resolve_seed(seed)
  vars <- colnames(x)
  if (is.null(vars)) vars <- paste0("V", seq_len(p))
  storage.mode(x) <- "double"
  out <- run_diffnet(as.vector(x), n, p, nlevels(group), factor_codes(group), clusters$ids,
                     clusters$n, B, seed)
  # Edges in the order (1, 2), (1, 3), ..., (1, p), (2, 3), ..., (p - 1, p).
  a <- rep(seq_len(p - 1L), times = rev(seq_len(p - 1L)))
  b <- unlist(lapply(seq_len(p - 1L), function(i) seq.int(i + 1L, p)))
  combined_htest("network", out$result, out$unit_obs, out$unit_p, label = "Q",
                 method = sprintf("Monte Carlo permutation test of differential correlation between %d groups%s",
                                  nlevels(group),
                                  if (clusters$n > 0L) " (clusters relabelled whole)" else ""),
                 data.name = data.name, B = B, seed = seed,
                 units = data.frame(var1 = vars[a], var2 = vars[b], statistic = out$unit_obs,
                                    p.value = out$unit_p, stringsAsFactors = FALSE),
                 unit = "edges", variables = vars, n_clusters = clusters$n)
}
