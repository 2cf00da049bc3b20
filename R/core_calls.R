# Small wrappers of the compiled routines used by the statistics code: one
# .C call each, outputs returned by name. Tables are passed as R matrices and
# laid out row by row here.

call_rc_test <- function(tab, B, code, row_scores, col_scores, seed) {
  result <- .C("C_vn_rc_test", as.integer(t(tab)), nrow(tab), ncol(tab), as.integer(B),
               as.integer(code), as.double(row_scores), as.double(col_scores), as.integer(seed),
               result = double(6), PACKAGE = "vantrel")$result
  list(observed = result[1], summary = result[2:5], max_null = result[6])
}

call_rc_null <- function(tab, B, code, row_scores, col_scores, seed) {
  .C("C_vn_rc_null", as.integer(rowSums(tab)), as.integer(colSums(tab)), nrow(tab), ncol(tab),
     as.integer(B), as.integer(code), as.double(row_scores), as.double(col_scores),
     as.integer(seed), null = double(B), PACKAGE = "vantrel")$null
}

# p-value, mid-p-value and the ends of the Wilson interval.
call_pvalue <- function(observed, null) {
  .C("C_vn_pvalue", as.double(observed), as.double(null), length(null), summary = double(4),
     PACKAGE = "vantrel")$summary
}

# One swap chain: mid-p-value, probability at alpha, T1, T1 + T2, acceptance
# rate; a mid-p-value of -1 means the chain could not run.
call_rc_two <- function(x1, x2, n_samples, burn_in, thin, row_scores, col_scores, alpha, seed) {
  result <- .C("C_vn_rc_two", as.integer(t(x1)), as.integer(t(x2)), nrow(x1), ncol(x1),
               as.integer(n_samples), as.integer(burn_in), as.integer(thin),
               as.double(row_scores), as.double(col_scores), as.double(alpha), as.integer(seed),
               result = double(5), PACKAGE = "vantrel")$result
  list(mid_p = result[1], alpha_mass = result[2], t1 = result[3], t_sum = result[4],
       acceptance = result[5])
}
