# Test of several categorical variables against one grouping, with the
# per-variable statistics combined by their sum and by their maximum.

# Variables of a data frame, list, matrix or single factor, as factors.
multi_variables <- function(data) {
  if (is.matrix(data)) data <- as.data.frame(data, stringsAsFactors = FALSE)
  if (is.atomic(data) && is.null(dim(data))) data <- list(data)
  if (!is.list(data)) fail("'x' must be a data frame or a list of factors")
  if (length(data) < 1L) fail("'x' must hold at least one variable")
  vars <- names(data)
  if (is.null(vars)) vars <- rep("", length(data))
  vars[vars == ""] <- paste0("V", seq_along(data))[vars == ""]
  n <- NROW(data[[1L]])
  out <- vector("list", length(data))
  for (k in seq_along(data)) {
    v <- data[[k]]
    if (!is.atomic(v) || !is.null(dim(v))) {
      fail(sprintf("'x': variable '%s' must be a factor or a vector", vars[k]))
    }
    if (length(v) != n) fail("'x': all variables must have the same length")
    out[[k]] <- if (is.factor(v)) v else factor(v)
  }
  names(out) <- vars
  many <- vapply(data, function(v) is.numeric(v) && !is.factor(v), logical(1)) &
    vapply(out, nlevels, integer(1)) > many_values
  if (any(many)) {
    warning(sprintf(paste0("'x': numeric variable(s) %s have more than %d distinct values and ",
                           "become factors with one level per value; group them first, for ",
                           "example with cut(), or test them with a test for measurements"),
                    first_few(sprintf("%s (%d values)", vars[many], vapply(out[many], nlevels, 1L))),
                    many_values), call. = FALSE)
  }
  out
}

# Numeric variables with more distinct values than this are pointed out.
many_values <- 10L

vn_multi_test.default <- function(x, group, cluster = NULL,
                                  statistic = c("pearson", "mean_score"), B = 2000,
                                  seed = NULL, ..., threads = NULL) {
  check_no_extra_args(...)
  local_threads(threads)
  data.name <- paste(arg_text(substitute(x)), "by", arg_text(substitute(group)))
  statistic <- match_choice(statistic, "statistic")
  variables <- multi_variables(x)
  # Observations missing any variable, the group or the cluster are dropped.
  k <- length(variables)
  complete <- complete_observations(c(variables, list(group, cluster)), length(variables[[1L]]))
  variables[] <- complete$inputs[seq_len(k)]
  group <- complete$inputs[[k + 1L]]
  cluster <- complete$inputs[[k + 2L]]
  n <- length(variables[[1L]])
  group <- check_group(group, n)
  clusters <- check_cluster(cluster, group, n)
  n_levels <- unname(vapply(variables, nlevels, integer(1)))
  if (as.double(nlevels(group)) * max(n_levels) > int_max) {
    fail("'x' and 'group' have too many levels together")
  }
  if (as.double(n) * length(variables) > int_max) fail("'x' has too many values")
  B <- check_B(B)
  seed <- resolve_seed(seed)
  codes <- unlist(lapply(variables, factor_codes), use.names = FALSE)
  k <- length(variables)
  out <- run_multi(codes, n, k, nlevels(group), factor_codes(group), n_levels, clusters$ids,
                   clusters$n, as.integer(statistic == "mean_score"), B, seed)
  combined_htest("multi", out$result, out$unit_obs, out$unit_p,
                 label = if (statistic == "pearson") "X-squared" else "mean-score SS",
                 method = sprintf("Monte Carlo permutation test of %d variable%s against a grouping (%s%s)",
                                  k, if (k == 1L) "" else "s",
                                  if (statistic == "pearson") "Pearson chi-square" else "mean-score sum of squares",
                                  if (clusters$n > 0L) ", clusters relabelled whole" else ""),
                 data.name = data.name, B = B, seed = seed,
                 units = data.frame(variable = names(variables), levels = n_levels,
                                    statistic = out$unit_obs, p.value = out$unit_p,
                                    stringsAsFactors = FALSE),
                 unit = "variables", statistic.type = statistic, n_clusters = clusters$n,
                 unit.df = if (statistic == "pearson") {
                   vapply(variables, function(v) {
                     chisq_reference_df(table(v), table(group))
                   }, integer(1), USE.NAMES = FALSE)
                 },
                 na.dropped = complete$dropped)
}

# The result of a test whose unit statistics are combined by their sum and
# maximum: the sum is the headline test, the maximum a second one.
combined_htest <- function(kind, result, stat_obs, p_unit, label, method, data.name, B, seed,
                           units, unit, ...) {
  r <- function(field) result[[field]]
  max_part <- list(statistic = stats::setNames(r("observed_max"), paste("max", label)),
                   p.value = r("max_p_value"), mid.p.value = r("max_mid_p_value"),
                   p.value.ci = structure(c(r("max_ci_lower"), r("max_ci_upper")),
                                          conf.level = 0.95),
                   max.null = r("largest_null_max"))
  new_vn_htest(kind, stats::setNames(r("observed_sum"), paste("sum of", label)),
               unname(result[paste0("sum_", pvalue_fields)]),
               method = method, data.name = data.name, B = B, seed = seed,
               max.null = r("largest_null_sum"), max = max_part, units = units, unit = unit, ...)
}
