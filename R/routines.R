# The R side of the interface to the seven compiled routines: one function per
# registered routine, and nothing else in the package calls .C.
#
# Each call_*() function takes the routine's input arguments by their names,
# coerces them to the routine's element types, allocates the outputs, makes
# the .C call and returns the value of .C: a list of every argument under its
# name. Records get names for their elements (call_rc_test(...)$result[["p_value"]]),
# so results are read by name, never by position.
#
# Outputs are pre-filled with NA. A routine that cannot obtain its working
# memory returns without writing, leaving NA where it must have written; one
# whose replicates' scratch was refused writes NaN into every double output
# the caller reads. With check = TRUE (the default) both become an R error
# that says what was refused and how to ask for less. check = FALSE returns
# the outputs as the routine left them, for tests of the routines themselves.
#
# NAOK = TRUE on every call: the outputs hold NA, and the exported functions
# check their inputs before they get here.

pvalue_fields <- c("p_value", "mid_p_value", "ci_lower", "ci_upper")
rc_test_fields <- c("statistic", pvalue_fields, "max_null")
rc_two_fields <- c("mid_p_value", "alpha_mass", "t1", "t1_plus_t2", "acceptance_rate")
combined_fields <- c("observed_sum", "observed_max", paste0("sum_", pvalue_fields),
                     paste0("max_", pvalue_fields), "largest_null_sum", "largest_null_max")

na_double <- function(n) rep(NA_real_, max(0, n))

# NA that the routine never wrote, as opposed to NaN that it wrote.
unwritten <- function(x) any(is.na(x) & !is.nan(x))
# Every element NaN: the routine's replicates could not obtain their scratch.
all_nan <- function(x) length(x) > 0L && all(is.nan(x))

# The error of a routine that could not run: what it needed, and how to ask
# for less.
routine_failure <- function(test, scratch, bytes, advice) {
  what <- if (scratch) "the working memory of its replicates" else "its working memory"
  fail(sprintf("%s could not obtain %s (about %s%s); %s", test, what, format_bytes(bytes),
               if (scratch) " per thread" else "", advice))
}

# C_vn_pvalue: p-value summary of `observed` against a null sample.
call_pvalue <- function(observed, null_sample, n_null = length(null_sample), check = TRUE) {
  out <- .C("C_vn_pvalue", observed = as.double(observed), null_sample = as.double(null_sample),
            n_null = as.integer(n_null), summary = na_double(4), NAOK = TRUE,
            PACKAGE = "vantrel")
  names(out$summary) <- pvalue_fields
  if (check && unwritten(out$summary[1:2])) {
    fail("the p-value summary could not be computed")
  }
  out
}

# C_vn_rc_null: B statistics of random tables with the given margins.
call_rc_null <- function(row_margins, col_margins, n_rep, type, row_scores, col_scores, seed,
                         n_rows = length(row_margins), n_cols = length(col_margins),
                         check = TRUE) {
  out <- .C("C_vn_rc_null", row_margins = as.integer(row_margins),
            col_margins = as.integer(col_margins), n_rows = as.integer(n_rows),
            n_cols = as.integer(n_cols), n_rep = as.integer(n_rep), type = as.integer(type),
            row_scores = as.double(row_scores), col_scores = as.double(col_scores),
            seed = as.integer(seed), null_stats = na_double(n_rep), NAOK = TRUE,
            PACKAGE = "vantrel")
  if (check) {
    scratch <- all_nan(out$null_stats)
    if (scratch || unwritten(out$null_stats)) {
      n_units <- sum(as.double(row_margins))
      rc_failure("the null sample of the table", scratch, n_units, n_rows, n_cols, 0)
    }
  }
  out
}

rc_failure <- function(test, scratch, n_units, n_rows, n_cols, n_rep) {
  bytes <- if (scratch) {
    (4 * n_units + 4 * as.double(n_rows) * n_cols)
  } else {
    8 * n_units + 8 * as.double(n_rep) + 4 * (as.double(n_rows) + n_cols)
  }
  routine_failure(test, scratch, bytes, sprintf(paste0(
    "each replicate shuffles the %.0f units of the table: ask for a smaller B, ",
    "or use a table with a smaller total"), n_units))
}

# C_vn_rc_test: the observed statistic of a table (cells by row), its p-value
# summary against B random tables with the same margins, and the largest null
# value.
call_rc_test <- function(table, n_rows, n_cols, n_rep, type, row_scores, col_scores, seed,
                         check = TRUE) {
  out <- .C("C_vn_rc_test", table = as.integer(table), n_rows = as.integer(n_rows),
            n_cols = as.integer(n_cols), n_rep = as.integer(n_rep), type = as.integer(type),
            row_scores = as.double(row_scores), col_scores = as.double(col_scores),
            seed = as.integer(seed), result = na_double(6), NAOK = TRUE, PACKAGE = "vantrel")
  names(out$result) <- rc_test_fields
  if (check) {
    p <- out$result[["p_value"]]
    if (is.na(p)) {
      rc_failure("the table test", is.nan(p), sum(as.double(table)), n_rows, n_cols, n_rep)
    }
  }
  out
}

# C_vn_rc_two: the swap chain comparing the linear-by-linear association of
# two tables (cells by row).
call_rc_two <- function(table1, table2, n_rows, n_cols, n_samples, burn_in, thin, row_scores,
                        col_scores, alpha, seed, check = TRUE) {
  out <- .C("C_vn_rc_two", table1 = as.integer(table1), table2 = as.integer(table2),
            n_rows = as.integer(n_rows), n_cols = as.integer(n_cols),
            n_samples = as.integer(n_samples), burn_in = as.integer(burn_in),
            thin = as.integer(thin), row_scores = as.double(row_scores),
            col_scores = as.double(col_scores), alpha = as.double(alpha), seed = as.integer(seed),
            result = na_double(5), NAOK = TRUE, PACKAGE = "vantrel")
  names(out$result) <- rc_two_fields
  if (check) {
    r <- out$result
    if (is.na(r[["mid_p_value"]]) || r[["mid_p_value"]] == -1 || unwritten(r)) {
      bytes <- 8 * as.double(n_samples) + 8 * as.double(n_rows) * n_cols
      routine_failure("the two-table chain", FALSE, bytes,
                      "ask for fewer samples (n_samples), or scores that spread the statistic less")
    }
  }
  out
}

# Names of the combined record and the checks shared by C_vn_multi and
# C_vn_diffnet. `bytes` gives the estimate of the message for scratch TRUE or
# FALSE.
check_combined <- function(out, units, test, bytes, advice) {
  names(out$result) <- combined_fields
  p <- c(out$result[["sum_p_value"]], out$result[["max_p_value"]], out[[units]])
  if (anyNA(p)) {
    scratch <- any(is.nan(p)) && !unwritten(p)
    routine_failure(test, scratch, bytes(scratch), advice)
  }
  out
}

# C_vn_multi: K categorical variables (codes by variable) against a grouping.
call_multi <- function(codes, n_obs, n_vars, n_groups, labels, n_levels, cluster_ids, n_clusters,
                       ordinal, n_rep, seed, check = TRUE) {
  out <- .C("C_vn_multi", codes = as.integer(codes), n_obs = as.integer(n_obs),
            n_vars = as.integer(n_vars), n_groups = as.integer(n_groups),
            labels = as.integer(labels), n_levels = as.integer(n_levels),
            cluster_ids = as.integer(cluster_ids), n_clusters = as.integer(n_clusters),
            ordinal = as.integer(ordinal), n_rep = as.integer(n_rep), seed = as.integer(seed),
            result = na_double(12), stat_obs = na_double(n_vars), p_var = na_double(n_vars),
            NAOK = TRUE, PACKAGE = "vantrel")
  if (!check) {
    names(out$result) <- combined_fields
    return(out)
  }
  table_cells <- as.double(n_groups) * max(0, n_levels)
  bytes <- function(scratch) {
    if (scratch) {
      (4 * as.double(n_obs) + 4 * table_cells + 8 * as.double(n_vars))
    } else {
      16 * as.double(n_rep) + 4 * table_cells + 4 * as.double(n_clusters)
    }
  }
  check_combined(out, "p_var", "the multi-variable test", bytes,
                 "ask for a smaller B, or fewer variables or levels")
}

# C_vn_diffnet: the differential correlation network of P variables (data by
# column) between groups.
call_diffnet <- function(x, n_obs, n_vars, n_groups, labels, cluster_ids, n_clusters, n_rep,
                         seed, check = TRUE) {
  n_edges <- if (n_vars >= 2) as.double(n_vars) * (n_vars - 1) / 2 else 0
  out <- .C("C_vn_diffnet", x = as.double(x), n_obs = as.integer(n_obs),
            n_vars = as.integer(n_vars), n_groups = as.integer(n_groups),
            labels = as.integer(labels), cluster_ids = as.integer(cluster_ids),
            n_clusters = as.integer(n_clusters), n_rep = as.integer(n_rep),
            seed = as.integer(seed), result = na_double(12), q_obs = na_double(n_edges),
            p_edge = na_double(n_edges), NAOK = TRUE, PACKAGE = "vantrel")
  if (!check) {
    names(out$result) <- combined_fields
    return(out)
  }
  sums <- 8 * as.double(n_groups) * (2 * as.double(n_vars) + n_edges + 1)
  bytes <- function(scratch) {
    if (scratch) {
      (4 * as.double(n_obs) + sums + 8 * n_edges)
    } else {
      16 * as.double(n_rep) + 4 * n_edges + sums
    }
  }
  check_combined(out, "p_edge", "the network test", bytes, sprintf(paste0(
    "each group and thread keeps sums for all %.0f edges: ask for fewer variables ",
    "(or a smaller B)"), n_edges))
}

# C_vn_sphere_maxquad: B maxima of K quadratic forms (matrices by row) at
# random unit directions.
call_sphere_maxquad <- function(transform, forms, dim, n_forms, n_rep, seed, check = TRUE) {
  out <- .C("C_vn_sphere_maxquad", transform = as.double(transform), forms = as.double(forms),
            dim = as.integer(dim), n_forms = as.integer(n_forms), n_rep = as.integer(n_rep),
            seed = as.integer(seed), max_q = na_double(n_rep), NAOK = TRUE,
            PACKAGE = "vantrel")
  if (check) {
    scratch <- all_nan(out$max_q)
    if (scratch || unwritten(out$max_q)) {
      routine_failure("the quadratic-form maxima", scratch,
                      16 * as.double(dim), "ask for a smaller dimension")
    }
  }
  out
}
