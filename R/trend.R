# Scores of the linear-by-linear and mean-score statistics on a scale that the
# compiled routines judge well, the exact permutation moments of the
# linear-by-linear statistic, and its test in either direction.
#
# A positive affine change of the scores changes each statistic by a positive
# affine map that is the same for every table with the given margins, so the
# order of the permuted statistics, and with it the p-value, stays the same.
# The routines compare statistics within a fixed absolute tolerance, so they
# are handed scores for which the statistics lie near unit scale.

# Multiplies by 2^e in two steps, so that no intermediate power overflows.
times_pow2 <- function(x, e) x * 2^(e %/% 2) * 2^(e - e %/% 2)

# The e for which the largest |x| lies in [2^e, 2^(e + 1)); 0 when x is all
# zero. times_pow2(x, -unit_exponent(x)) brings x near unit scale exactly.
unit_exponent <- function(x) {
  m <- max(abs(x))
  if (m > 0) floor(log2(m)) else 0
}

# Scores centred on their mean over the units (weights = margins), on a scale
# near 1: `centred` = (s - mean) * 2^-e, with `ss` the weighted sum of squares
# of `centred`, `mean` and `unit` = 2^e on the user's scale.
centred_scores <- function(s, w) {
  n <- sum(w)
  e <- unit_exponent(s)
  s1 <- times_pow2(s, -e)
  mu <- sum(w * s1) / n
  d <- s1 - mu
  # a second pass removes what rounding left of the mean
  shift <- sum(w * d) / n
  d <- d - shift
  list(centred = d, ss = sum(w * d^2), mean = times_pow2(mu + shift, e), unit = 2^e, e = e)
}

# Everything the table routines need for a score-based statistic:
# `row`, `col` the scores handed to the routines, `fixed` TRUE when every
# table with these margins gives the same statistic, and for the linear
# statistic its value T, exact permutation mean and standard deviation on the
# user's scale. The linear statistic reaches the routines as
# Z = (T - E T) / sd T; the mean-score statistic Q as (n - 1) Q / S, with S
# the sum of squares of the column scores over the units, and `factor`
# turns it back into Q.
score_statistic_setup <- function(tab, statistic, row_scores, col_scores) {
  r <- rowSums(tab) + 0
  cc <- colSums(tab) + 0
  n <- sum(r)
  if (n == 0) {
    return(list(row = numeric(length(r)), col = numeric(length(cc)), fixed = TRUE, factor = 0,
                T = 0, mean = 0, sd = 0))
  }
  v <- centred_scores(col_scores, cc)
  if (statistic == "mean_score") return(mean_score_setup(v, n, row_scores))
  linear_setup(tab, centred_scores(row_scores, r), v, n, row_scores, col_scores)
}

scores_too_large <- function(what) {
  fail(sprintf(paste0("'row_scores' and 'col_scores' are too large for these counts: %s ",
                      "overflows double precision; divide the scores by a common factor ",
                      "(the p-value does not change)"), what))
}

mean_score_setup <- function(v, n, row_scores) {
  fixed <- n < 2 || !(v$ss > 0)
  col <- if (fixed) 0 * v$centred else v$centred * sqrt((n - 1) / v$ss)
  # Q = (S / (n - 1)) x the routines' statistic, S on the user's scale
  factor <- if (fixed) 0 else times_pow2(v$ss / (n - 1), 2 * v$e)
  if (!is.finite(factor)) scores_too_large("the mean-score statistic")
  list(row = as.double(row_scores), col = col, fixed = fixed, factor = factor)
}

# T = sum of row score x column score x count, formed on the scales 2^-eu
# and 2^-ev of the scores so that no product overflows, then scaled back.
scores_T <- function(tab, row_scores, col_scores, eu, ev) {
  times_pow2(sum(outer(times_pow2(row_scores, -eu), times_pow2(col_scores, -ev)) * tab), eu + ev)
}

# u, v: the centred row and column scores.
linear_setup <- function(tab, u, v, n, row_scores, col_scores) {
  fixed <- n < 2 || !(u$ss > 0) || !(v$ss > 0)
  t_value <- scores_T(tab, row_scores, col_scores, u$e, v$e)
  t_mean <- n * u$mean * v$mean
  t_sd <- if (fixed) 0 else times_pow2(sqrt(u$ss * v$ss / (n - 1)), u$e + v$e)
  if (!is.finite(t_value) || !is.finite(t_mean) || !is.finite(t_sd)) {
    scores_too_large("the linear-by-linear statistic")
  }
  list(row = if (fixed) 0 * u$centred else u$centred / sqrt(u$ss),
       col = if (fixed) 0 * v$centred else v$centred * sqrt((n - 1) / v$ss),
       fixed = fixed, factor = 1, T = t_value, mean = t_mean, sd = t_sd)
}

# The transform of Z whose large values count as extreme.
alternative_transform <- function(alternative) {
  switch(alternative, greater = function(z) z, less = function(z) -z, two.sided = abs)
}

# TRUE when fewer than two rows or two columns hold counts: every table with
# these margins is then the observed one.
table_is_fixed <- function(tab) sum(rowSums(tab) > 0) < 2L || sum(colSums(tab) > 0) < 2L

# Why every table with the margins of `tab` gives the same statistic.
fixed_reason <- function(tab, statistic, row_scores) {
  if (sum(tab) == 0) return("the table has no counts")
  if (table_is_fixed(tab)) return("fewer than two rows or two columns hold counts")
  if (statistic == "linear" && !(centred_scores(row_scores, rowSums(tab))$ss > 0)) {
    return("the row scores are equal on every row that holds counts")
  }
  "the column scores are equal on every column that holds counts"
}

warn_nothing_to_test <- function(why) {
  warning(sprintf(paste0("the test had nothing to test: %s, so every permuted table gives ",
                         "the observed statistic and the p-value is 1"), why), call. = FALSE)
}
