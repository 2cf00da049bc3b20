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
  summary4 <- pvalue_summary(observed, null)
  new_vn_htest("pvalue", c(observed = observed), unname(summary4),
               method = "Monte Carlo p-value of an observed value against a null sample",
               data.name = data.name, B = length(null), seed = NA_integer_,
               null.sample = null)
}
