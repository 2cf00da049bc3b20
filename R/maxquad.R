# Simulated maxima of quadratic forms at random unit directions.

# The forms as a dim x dim x K array from a list of matrices or an array.
maxquad_forms <- function(forms) {
  if (is.matrix(forms)) forms <- list(forms)
  if (is.array(forms) && length(dim(forms)) == 3L) {
    dims <- dim(forms)
    forms <- lapply(seq_len(dims[3L]), function(k) matrix(forms[, , k], dims[1L], dims[2L]))
  }
  if (!is.list(forms) || length(forms) < 1L) {
    fail("'forms' must be a non-empty list of square matrices or a dim x dim x K array")
  }
  d <- NULL
  for (k in seq_along(forms)) {
    a <- forms[[k]]
    if (!is.matrix(a) || !is.numeric(a) || nrow(a) != ncol(a)) {
      fail(sprintf("'forms': matrix %d must be a square numeric matrix", k))
    }
    if (is.null(d)) d <- nrow(a)
    if (nrow(a) != d) fail(sprintf("'forms': matrix %d must be %d x %d like matrix 1", k, d, d))
    check_no_missing(a, "forms")
    if (!all(is.finite(a))) fail("'forms' must contain only finite values")
    if (!isSymmetric(unname(a))) fail(sprintf("'forms': matrix %d must be symmetric", k))
  }
  if (d < 1L) fail("'forms' must hold matrices of at least 1 x 1")
  list(forms = forms, dim = d)
}

# The forms go to the routine divided by 2^e, one power of two for all of
# them. Every sum of products that the routine forms is at most d times the
# largest |entry| in absolute value (the spectral norm bounds each of them),
# so forms whose largest entry is at least 1 are divided by the least power
# that keeps d times it below 2^1022: no sum overflows. Forms whose largest
# entry is below 1 are brought up to [1, 2), so that fewer products fall
# among the subnormal numbers. Wherever the forms as given neither overflow
# nor underflow, every value that the routine computes is theirs divided by
# 2^e exactly, and the maxima times 2^e are theirs bit for bit.
forms_exponent <- function(largest, d) {
  e <- unit_exponent(largest)
  if (e < 0) return(e)
  max(0, e + ceiling(log2(d)) - 1021)
}

vn_maxquad <- function(forms, transform = NULL, B = 2000, seed = NULL, threads = NULL) {
  check_full_names()
  local_threads(threads)
  f <- maxquad_forms(forms)
  d <- f$dim
  if (as.double(d) * d * length(f$forms) > int_max) fail("'forms' is too large")
  if (is.null(transform)) {
    transform <- diag(d)
  } else {
    if (!is.matrix(transform) || !is.numeric(transform) || nrow(transform) != ncol(transform)) {
      fail("'transform' must be a square numeric matrix")
    }
    if (nrow(transform) != d) {
      fail(sprintf("'transform' must be %d x %d, the size of the matrices in 'forms'", d, d))
    }
    check_no_missing(transform, "transform")
    if (!all(is.finite(transform))) fail("'transform' must contain only finite values")
    if (all(transform == 0)) fail("'transform' must not be all zero: it gives no direction")
    # Only the direction of the transformed vector counts: a power of two
    # (exact) brings the largest entry to [1, 2), so that neither the vector
    # nor its squared length overflows or underflows.
    transform <- times_pow2(transform, -unit_exponent(transform))
  }
  B <- check_B(B)
  seed <- resolve_seed(seed)
  e <- forms_exponent(vapply(f$forms, function(a) max(abs(a)), 0), d)
  # The compiled routine reads every matrix row by row.
  forms_flat <- unlist(lapply(f$forms, function(a) as.vector(t(times_pow2(a, -e)))),
                       use.names = FALSE)
  maxima <- run_sphere_maxquad(as.double(t(transform)), forms_flat, d, length(f$forms), B,
                               seed, exponent = e)
  # min() and max() do not copy the sample, as range() would
  if (!is.finite(min(maxima)) || !is.finite(max(maxima))) {
    fail(sprintf(paste0("'forms' are too large: some maxima lie beyond the largest double ",
                        "(%.4g); divide the forms by a power of two, which divides the maxima ",
                        "by the same"), .Machine$double.xmax))
  }
  maxima
}
