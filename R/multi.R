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
    # NaN is a missing value, dropped with NA below, not a level of its own
    if (is.numeric(v) || is.complex(v)) v[is.nan(v)] <- NA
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
  check_full_names()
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
  clusters <- check_cluster(cluster, group, n, within_clusters = paste0(
    "compare the groups within clusters instead, one variable at a time, with the stratified ",
    "table test: vn_table_test() with the clusters as 'strata'"))
  n_levels <- unname(vapply(variables, nlevels, integer(1)))
  if (as.double(nlevels(group)) * max(n_levels) > int_max) {
    fail("'x' and 'group' have too many levels together")
  }
  if (as.double(n) * length(variables) > int_max) fail("'x' has too many values")
  B <- check_B(B, auto = TRUE)
  seed <- resolve_seed(seed)
  codes <- unlist(lapply(variables, factor_codes), use.names = FALSE)
  k <- length(variables)
  df <- if (statistic == "pearson") {
    group_totals <- table(group)
    vapply(variables, function(v) chisq_reference_df(table(v), group_totals), integer(1),
           USE.NAMES = FALSE)
  }
  out <- run_multi(codes, n, k, nlevels(group), factor_codes(group), n_levels, clusters$ids,
                   clusters$n, as.integer(statistic == "mean_score"), B, seed)
  combined_htest("multi", out$result, out$unit_obs, out$unit_p,
                 label = if (statistic == "pearson") "X-squared" else "mean-score SS",
                 method = sprintf("Monte Carlo permutation test of %d variable%s against a grouping (%s%s)",
                                  k, if (k == 1L) "" else "s",
                                  if (statistic == "pearson") "Pearson chi-square" else "mean-score sum of squares",
                                  if (clusters$n > 0L) ", clusters relabelled whole" else ""),
                 data.name = data.name, B = replicates_used(B, out$replicates), seed = seed,
                 units = data.frame(variable = names(variables), levels = n_levels,
                                    statistic = out$unit_obs, p.value = out$unit_p,
                                    stringsAsFactors = FALSE),
                 unit = "variables", statistic.type = statistic, n_clusters = clusters$n,
                 unit.df = df, na.dropped = complete$dropped,
                 p_asymptotic = if (!is.null(df)) {
                   chisq_reference_p(out$unit_obs, df, clusters, n)
                 })
}

# The result of a test whose unit statistics are combined by their sum and
# maximum: the sum is the headline test, the maximum a second one.
# p_asymptotic: each unit's p-value from its statistic's chi-squared
# reference (NULL where there is none), given with its own Holm and BH
# adjustments beside the Monte Carlo ones.
combined_htest <- function(kind, result, stat_obs, p_unit, label, method, data.name, B, seed,
                           units, unit, ..., p_asymptotic = NULL) {
  r <- function(field) result[[field]]
  max_part <- list(statistic = stats::setNames(r("observed_max"), paste("max", label)),
                   p.value = r("max_p_value"), mid.p.value = r("max_mid_p_value"),
                   p.value.ci = structure(c(r("max_ci_lower"), r("max_ci_upper")),
                                          conf.level = 0.95),
                   max.null = r("largest_null_max"))
  res <- new_vn_htest(kind, stats::setNames(r("observed_sum"), paste("sum of", label)),
                      unname(result[paste0("sum_", pvalue_fields)]),
                      method = method, data.name = data.name, B = B, seed = seed,
                      max.null = r("largest_null_sum"), max = max_part, units = units,
                      unit = unit, ...)
  if (!is.null(p_asymptotic)) {
    res$units$p.asymp <- p_asymptotic
    res$units <- adjusted_p_values(res$units, "p.asymp", "p.asymp")
  }
  res
}

# Upper tail of the chi-squared reference of each unit's statistic; a unit
# with 0 degrees of freedom has statistic 0 and p-value 1. Observations
# relabelled by clusters (check_cluster()'s `clusters`, some of more than one
# of the n observations) are not independent, so the reference does not hold
# for them: NULL, and the result has no asymptotic columns.
chisq_reference_p <- function(statistic, df, clusters, n) {
  if (clusters$n > 0L && clusters$n < n) return(NULL)
  ifelse(df > 0, stats::pchisq(statistic, pmax(df, 1), lower.tail = FALSE), 1)
}

# The smallest Monte Carlo p-value of a unit is 1/(B + 1), so Holm's
# adjustment over m units is at least m/(B + 1), and a BH value reaches 0.05
# only when at least 20m/(B + 1) units are that small together.
# adjusted_floor() tells whether that keeps the adjusted values of m units
# above 0.05; adjusted_floor_text() says so, and names the B that would not
# (NULL where there is no such floor).
adjusted_floor <- function(m, B) m / (B + 1) > 0.05

adjusted_floor_text <- function(m, B, unit, asymptotic) {
  if (!adjusted_floor(m, B)) return(NULL)
  sprintf(paste0(
    "With B = %s the smallest Monte Carlo p-value is 1/(B + 1), so p.holm cannot ",
    "fall below 0.05 for %d %s (it is at least %s), and p.BH does only where %d or more %s ",
    "have p-values that small together; B = %s or more would allow both.%s"),
    format(B, scientific = FALSE), m, unit, format(min(1, m / (B + 1)), digits = 2),
    ceiling(20 * m / (B + 1) - 1e-9), unit, format(20 * m, scientific = FALSE),
    if (asymptotic) " The asymptotic columns have no such floor." else "")
}
