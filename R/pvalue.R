# P-value summary of an observed value against a null sample.
vn_pvalue <- function(observed, null) {
  data.name <- paste(arg_text(substitute(observed)), "against", arg_text(substitute(null)))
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
  # Values far below unit scale are handed to the routine times one common
  # power of two (exact, and the same order), so that its tie tolerance is
  # judged on the scale of the observed value.
  e <- pvalue_scale_exponent(observed, null)
  summary4 <- pvalue_summary(times_pow2(observed, e), times_pow2(null, e))
  new_vn_htest("pvalue", c(observed = observed), unname(summary4),
               method = "Monte Carlo p-value of an observed value against a null sample",
               data.name = data.name, B = length(null), seed = NA_integer_,
               null.sample = null)
}

# The power of two that brings |observed| (or, for observed 0, the largest
# |null|) up to [1, 2); 0 when that value is already at least 1.
pvalue_scale_exponent <- function(observed, null) {
  m <- abs(observed)
  if (m == 0) m <- max(abs(null))
  if (m == 0 || m >= 1) return(0)
  -floor(log2(m))
}
