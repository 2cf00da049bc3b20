# P-value summary of an observed value against a null sample.
vn_pvalue <- function(observed, null, threads = NULL) {
  check_full_names()
  data.name <- paste(arg_text(substitute(observed)), "against", arg_text(substitute(null)))
  local_threads(threads)
  if (!is.numeric(observed) || length(observed) != 1L) {
    fail("'observed' must be a single number")
  }
  check_no_missing(observed, "observed")
  if (!is.finite(observed)) fail("'observed' must be a finite number")
  if (!is.numeric(null)) fail("'null' must be a numeric vector")
  if (length(null) < 1L) fail("'null' must contain at least one value")
  check_no_missing(null, "null")
  if (!all(is.finite(null))) fail("'null' must contain only finite values")
  observed <- as.double(observed)
  null <- as.double(null)
  # The values are handed to the routine times one common power of two
  # (exact, and the same order) that brings the observed value to [1, 2), so
  # that its tie tolerance is judged on the scale of the observed value and
  # the summary does not change when both are multiplied by a power of two.
  e <- pvalue_scale_exponent(observed, null)
  summary4 <- pvalue_summary(times_pow2(observed, e), times_pow2(null, e))
  new_vn_htest("pvalue", c(observed = observed), unname(summary4),
               method = "Monte Carlo p-value of an observed value against a null sample",
               data.name = data.name, B = length(null), seed = NA_integer_,
               null.sample = null)
}

# The power of two that brings |observed| (or, for observed 0, the largest
# |null|) to [1, 2); 0 when every value is 0. Null values far from the
# observed one may overflow to an infinity or underflow to 0 on the way;
# neither changes whether they exceed or tie the observed value.
pvalue_scale_exponent <- function(observed, null) {
  m <- abs(observed)
  if (m == 0) m <- max(abs(null))
  -unit_exponent(m)
}
