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
# the caller reads. routine_outcome() tells these apart; with check = TRUE
# (the default) both become an R error that says what was refused and how to
# ask for less. check = FALSE returns the outputs as the routine left them,
# for tests of the routines themselves.
#
# The output arrays are arguments too (null_stats, result, max_q, ...), with
# the NA-filled arrays of the right length as defaults. Only tests of the
# routines pass their own, to watch a sentinel of their choice or elements
# beyond what the routine may write; an array shorter than what the routine
# writes corrupts memory.
#
# NAOK = TRUE on every call: the outputs hold NA, and the exported functions
# check their inputs before they get here.

pvalue_fields <- c("p_value", "mid_p_value", "ci_lower", "ci_upper")
rc_test_fields <- c("statistic", pvalue_fields, "max_null")
rc_two_fields <- c("mid_p_value", "alpha_mass", "t1", "t1_plus_t2", "acceptance_rate")
combined_fields <- c("observed_sum", "observed_max", paste0("sum_", pvalue_fields),
                     paste0("max_", pvalue_fields), "largest_null_sum", "largest_null_max")

na_double <- function(n) rep(NA_real_, max(0, n))

# How a routine left `written`, outputs that it writes whenever it runs:
#   "not_run"  an element still holds the NA of the pre-fill: the routine
#              could not obtain its working memory and returned without
#              writing (NA as R means it, not a NaN that the routine wrote);
#   "scratch"  the NaN that a routine writes into all its outputs when a
#              thread's replicate scratch was refused. never_nan = TRUE for
#              outputs that are never NaN when the routine succeeds (p-values):
#              any NaN there. never_nan = FALSE for outputs that NaN input can
#              make NaN one element at a time (null statistics, maxima): NaN
#              in every element;
#   "done"     otherwise.
routine_outcome <- function(written, never_nan) {
  if (any(is.na(written) & !is.nan(written))) return("not_run")
  nan <- is.nan(written)
  if (length(nan) > 0L && (if (never_nan) any(nan) else all(nan))) return("scratch")
  "done"
}

# The error of a routine that could not run: what was refused, about how
# much, and how to ask for less. `bytes` and `advice` are named by outcome
# ("not_run", "scratch"); every thread takes its own replicate scratch, so
# fewer threads always ask for less of it.
routine_failure <- function(test, outcome, bytes, advice) {
  if (outcome == "scratch") {
    fail(sprintf(paste0("%s could not obtain the working memory of its replicates (about %s ",
                        "per thread); %s, or run on fewer threads (OMP_NUM_THREADS)"),
                 test, format_bytes(bytes[["scratch"]]), advice[["scratch"]]))
  }
  fail(sprintf("%s could not obtain its working memory (about %s); %s", test,
               format_bytes(bytes[["not_run"]]), advice[["not_run"]]))
}

# C_vn_pvalue: p-value summary of `observed` against a null sample.
call_pvalue <- function(observed, null_sample, n_null = length(null_sample), check = TRUE,
                        summary = na_double(4)) {
  out <- .C("C_vn_pvalue", observed = as.double(observed), null_sample = as.double(null_sample),
            n_null = as.integer(n_null), summary = as.double(summary), NAOK = TRUE,
            PACKAGE = "vantrel")
  if (length(out$summary) == 4L) names(out$summary) <- pvalue_fields
  written <- out$summary[c("p_value", "mid_p_value")]
  if (check && routine_outcome(written, never_nan = TRUE) != "done") {
    fail("the p-value summary could not be computed")
  }
  out
}

# Bytes and advice of the table routines, which shuffle the n_units units of
# the table: labels of every unit at entry (with the null sample), a copy of
# the column labels per thread.
rc_failure <- function(test, outcome, n_units, n_rows, n_cols, n_rep) {
  label_bytes <- if (n_cols <= 256) 1 else if (n_cols <= 65536) 2 else 4
  cells <- as.double(n_rows) * n_cols
  # The call keeps the column labels, the rows' first units, a weight per cell
  # and the null sample; each thread a copy of the labels and a count table.
  bytes <- c(not_run = label_bytes * n_units + 4 * as.double(n_rows) + 8 * cells +
               8 * as.double(n_rep),
             scratch = label_bytes * n_units + 4 * cells)
  smaller <- sprintf("each replicate shuffles the %.0f units of the table", n_units)
  routine_failure(test, outcome, bytes, c(
    not_run = paste0(smaller, ": ask for a smaller B, or use a table with a smaller total"),
    scratch = paste0(smaller, ": use a table with a smaller total")))
}

# C_vn_rc_null: B statistics of random tables with the given margins.
call_rc_null <- function(row_margins, col_margins, n_rep, type, row_scores, col_scores, seed,
                         n_rows = length(row_margins), n_cols = length(col_margins),
                         check = TRUE, null_stats = na_double(n_rep)) {
  out <- .C("C_vn_rc_null", row_margins = as.integer(row_margins),
            col_margins = as.integer(col_margins), n_rows = as.integer(n_rows),
            n_cols = as.integer(n_cols), n_rep = as.integer(n_rep), type = as.integer(type),
            row_scores = as.double(row_scores), col_scores = as.double(col_scores),
            seed = as.integer(seed), null_stats = as.double(null_stats), NAOK = TRUE,
            PACKAGE = "vantrel")
  outcome <- if (check) routine_outcome(out$null_stats, never_nan = FALSE) else "done"
  if (outcome != "done") {
    rc_failure("the null sample of the table", outcome, sum(as.double(row_margins)), n_rows,
               n_cols, n_rep)
  }
  out
}

# C_vn_rc_test: the observed statistic of a table (cells by row), its p-value
# summary against B random tables with the same margins, and the largest null
# value.
call_rc_test <- function(table, n_rows, n_cols, n_rep, type, row_scores, col_scores, seed,
                         check = TRUE, result = na_double(6)) {
  out <- .C("C_vn_rc_test", table = as.integer(table), n_rows = as.integer(n_rows),
            n_cols = as.integer(n_cols), n_rep = as.integer(n_rep), type = as.integer(type),
            row_scores = as.double(row_scores), col_scores = as.double(col_scores),
            seed = as.integer(seed), result = as.double(result), NAOK = TRUE,
            PACKAGE = "vantrel")
  if (length(out$result) == 6L) names(out$result) <- rc_test_fields
  written <- out$result[c("p_value", "mid_p_value")]
  outcome <- if (check) routine_outcome(written, never_nan = TRUE) else "done"
  if (outcome != "done") {
    rc_failure("the table test", outcome, sum(as.double(table)), n_rows, n_cols, n_rep)
  }
  out
}

# C_vn_rc_two: the swap chain comparing the linear-by-linear association of
# two tables (cells by row). It runs on one thread and answers input it
# cannot run on, or refused memory, with -1 in its first element.
call_rc_two <- function(table1, table2, n_rows, n_cols, n_samples, burn_in, thin, row_scores,
                        col_scores, alpha, seed, check = TRUE, result = na_double(5)) {
  out <- .C("C_vn_rc_two", table1 = as.integer(table1), table2 = as.integer(table2),
            n_rows = as.integer(n_rows), n_cols = as.integer(n_cols),
            n_samples = as.integer(n_samples), burn_in = as.integer(burn_in),
            thin = as.integer(thin), row_scores = as.double(row_scores),
            col_scores = as.double(col_scores), alpha = as.double(alpha), seed = as.integer(seed),
            result = as.double(result), NAOK = TRUE, PACKAGE = "vantrel")
  if (length(out$result) == 5L) names(out$result) <- rc_two_fields
  if (check) {
    mid_p <- out$result[["mid_p_value"]]
    if (identical(mid_p, -1) || routine_outcome(mid_p, never_nan = TRUE) != "done") {
      bytes <- 8 * as.double(n_samples) + 8 * as.double(n_rows) * n_cols
      routine_failure("the two-table chain", "not_run", c(not_run = bytes), c(
        not_run = "ask for fewer samples (n_samples), or scores that spread the statistic less"))
    }
  }
  out
}

# The check shared by C_vn_multi and C_vn_diffnet, whose p-values of the sum,
# the maximum and each unit are never NaN on success. `bytes` and `advice`
# are named by outcome, as routine_failure() takes them.
check_combined <- function(out, units, test, bytes, advice) {
  r <- out$result
  outcome <- routine_outcome(c(r[["sum_p_value"]], r[["sum_mid_p_value"]], r[["max_p_value"]],
                               r[["max_mid_p_value"]], out[[units]]), never_nan = TRUE)
  if (outcome != "done") routine_failure(test, outcome, bytes, advice)
  out
}

# C_vn_multi: K categorical variables (codes by variable) against a grouping.
call_multi <- function(codes, n_obs, n_vars, n_groups, labels, n_levels, cluster_ids, n_clusters,
                       ordinal, n_rep, seed, check = TRUE, result = na_double(12),
                       stat_obs = na_double(n_vars), p_var = na_double(n_vars)) {
  out <- .C("C_vn_multi", codes = as.integer(codes), n_obs = as.integer(n_obs),
            n_vars = as.integer(n_vars), n_groups = as.integer(n_groups),
            labels = as.integer(labels), n_levels = as.integer(n_levels),
            cluster_ids = as.integer(cluster_ids), n_clusters = as.integer(n_clusters),
            ordinal = as.integer(ordinal), n_rep = as.integer(n_rep), seed = as.integer(seed),
            result = as.double(result), stat_obs = as.double(stat_obs),
            p_var = as.double(p_var), NAOK = TRUE, PACKAGE = "vantrel")
  if (length(out$result) == 12L) names(out$result) <- combined_fields
  if (!check) return(out)
  table_cells <- as.double(n_groups) * max(0, n_levels)
  check_combined(out, "p_var", "the multi-variable test", c(
    not_run = 16 * as.double(n_rep) + 4 * table_cells + 4 * as.double(n_clusters),
    scratch = 4 * as.double(n_obs) + 4 * table_cells + 8 * as.double(n_vars)
  ), c(not_run = "ask for a smaller B, or fewer variables or levels",
       scratch = "ask for fewer variables or levels"))
}

# C_vn_diffnet: the differential correlation network of P variables (data by
# column) between groups.
call_diffnet <- function(x, n_obs, n_vars, n_groups, labels, cluster_ids, n_clusters, n_rep,
                         seed, check = TRUE, result = na_double(12),
                         q_obs = na_double(n_edges_of(n_vars)),
                         p_edge = na_double(n_edges_of(n_vars))) {
  out <- .C("C_vn_diffnet", x = as.double(x), n_obs = as.integer(n_obs),
            n_vars = as.integer(n_vars), n_groups = as.integer(n_groups),
            labels = as.integer(labels), cluster_ids = as.integer(cluster_ids),
            n_clusters = as.integer(n_clusters), n_rep = as.integer(n_rep),
            seed = as.integer(seed), result = as.double(result), q_obs = as.double(q_obs),
            p_edge = as.double(p_edge), NAOK = TRUE, PACKAGE = "vantrel")
  if (length(out$result) == 12L) names(out$result) <- combined_fields
  if (!check) return(out)
  n_edges <- n_edges_of(n_vars)
  # A copy of the data in panels of 8 variables and each group's sums, then
  # per thread a count byte per edge and the statistics of 32 variables' edges.
  padded <- ceiling(as.double(n_vars) / 8) * 8
  copy <- 8 * padded * (as.double(n_obs) + 3 * as.double(n_groups)) + 4 * as.double(n_obs)
  check_combined(out, "p_edge", "the network test", c(
    not_run = 16 * as.double(n_rep) + 4 * n_edges + copy,
    scratch = copy + n_edges + 8 * 32 * as.double(n_vars)
  ), c(not_run = "ask for fewer variables (or a smaller B)", scratch = "ask for fewer variables"))
}

n_edges_of <- function(n_vars) if (n_vars >= 2) as.double(n_vars) * (n_vars - 1) / 2 else 0

# C_vn_sphere_maxquad: B maxima of K quadratic forms (matrices by row) at
# random unit directions. It takes no memory at entry; each thread takes
# two vectors of the dimension for its replicates.
call_sphere_maxquad <- function(transform, forms, dim, n_forms, n_rep, seed, check = TRUE,
                                max_q = na_double(n_rep)) {
  out <- .C("C_vn_sphere_maxquad", transform = as.double(transform), forms = as.double(forms),
            dim = as.integer(dim), n_forms = as.integer(n_forms), n_rep = as.integer(n_rep),
            seed = as.integer(seed), max_q = as.double(max_q), NAOK = TRUE,
            PACKAGE = "vantrel")
  outcome <- if (check) routine_outcome(out$max_q, never_nan = FALSE) else "done"
  if (outcome != "done") {
    bytes <- 16 * as.double(dim)
    advice <- "ask for a smaller dimension"
    routine_failure("the quadratic-form maxima", outcome, c(not_run = bytes, scratch = bytes),
                    c(not_run = advice, scratch = advice))
  }
  out
}
