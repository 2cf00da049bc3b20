# Contingency-table routines: table statistics (seen through the observed
# value of C_vn_rc_test), the permutation null, the observed test and the
# two-table swap chain.

# Tables are given as R matrices and passed by rows, as the routines read them.
# The helpers return the named result record or null sample; check = FALSE
# where a test watches the routine refuse.
rc_test <- function(tab, type, B = 0L, rs = seq_len(nrow(tab)), cs = seq_len(ncol(tab)),
                    seed = 1L) {
  call_rc_test(t(tab), nrow(tab), ncol(tab), B, type, rs, cs, seed)$result
}

rc_stat <- function(tab, type, ...) rc_test(tab, type, B = 0L, ...)[["statistic"]]

rc_null <- function(rm, cm, B, type, rs = seq_along(rm), cs = seq_along(cm), seed = 1L,
                    n_rows = length(rm), n_cols = length(cm), check = TRUE) {
  call_rc_null(rm, cm, B, type, rs, cs, seed, n_rows = n_rows, n_cols = n_cols,
               check = check)$null_stats
}

rc_two <- function(t1, t2, n_samples = 2000L, burn_in = 100L, thin = 2L, rs = c(0, 1),
                   cs = c(0, 1, 2), alpha = 0.05, seed = 12345L, n_rows = nrow(t1),
                   n_cols = ncol(t1), check = TRUE) {
  call_rc_two(t(t1), t(t2), n_rows, n_cols, n_samples, burn_in, thin, rs, cs, alpha, seed,
              check = check)
}

# The record that a refused call leaves: the seam's NA in every element.
untouched_record <- function(fields) setNames(rep(NA_real_, length(fields)), fields)

# The statistics written out cell by cell in storage order, each sum from 0.
ref_stat <- function(tab, type, rs, cs) {
  n <- 0
  for (i in seq_len(nrow(tab))) for (j in seq_len(ncol(tab))) n <- n + tab[i, j]
  if (n <= 0) return(0)
  x <- 0
  if (type == 0) {
    for (i in seq_len(nrow(tab))) for (j in seq_len(ncol(tab))) x <- x + (cs[j] * rs[i]) * tab[i, j]
  } else if (type == 1) {
    s <- 0
    for (i in seq_len(nrow(tab))) for (j in seq_len(ncol(tab))) s <- s + tab[i, j] * cs[j]
    m <- s / n
    for (i in seq_len(nrow(tab))) {
      ni <- 0
      si <- 0
      for (j in seq_len(ncol(tab))) {
        ni <- ni + tab[i, j]
        si <- si + tab[i, j] * cs[j]
      }
      if (ni > 0) {
        d <- si / ni - m
        x <- x + (ni * d) * d
      }
    }
  } else {
    rt <- numeric(nrow(tab))
    ct <- numeric(ncol(tab))
    for (i in seq_len(nrow(tab))) for (j in seq_len(ncol(tab))) {
      rt[i] <- rt[i] + tab[i, j]
      ct[j] <- ct[j] + tab[i, j]
    }
    for (i in seq_len(nrow(tab))) for (j in seq_len(ncol(tab))) {
      e <- (ct[j] * rt[i]) / n
      if (e <= 0) next
      o <- tab[i, j]
      if (type == 2) {
        x <- x + ((o - e) * (o - e)) / e
      } else if (o > 0) {
        x <- x + (2 * o) * log(o / e)
      }
    }
  }
  x
}

test_that("statistics of small tables match their hand computation", {
  a <- matrix(c(3, 1, 1, 3), 2, byrow = TRUE)
  # every expected count is 2: G^2 = 2 * sum(o * log(o / 2)), summed from 0 in storage order
  g2_a <- 0 + 6 * log(1.5) + 2 * log(0.5) + 2 * log(0.5) + 6 * log(1.5)
  # scores 1, 2: T = 1*1*3 + 1*2*1 + 2*1*1 + 2*2*3
  expect_identical(rc_stat(a, 0), 19)
  # row means of the column scores 1.25 and 1.75 around 1.5, rows of 4: 4 * 0.25^2 * 2
  expect_identical(rc_stat(a, 1), 0.5)
  # four cells off their expected 2 by 1: 4 * 1^2 / 2
  expect_identical(rc_stat(a, 2), 2)
  expect_identical(rc_stat(a, 3), g2_a)
  expect_equal(g2_a, 12 * log(1.5) - 4 * log(2))
  # Every code other than 0, 1 and 2 is the likelihood ratio.
  for (code in c(4L, -1L, 1000L)) expect_identical(rc_stat(a, code), g2_a)

  # expected counts 0.5: X^2 = 4 * 0.5^2 / 0.5, G^2 = 2 * (1 * log(2)) twice
  d <- diag(2)
  expect_identical(rc_stat(d, 2), 2)
  expect_identical(rc_stat(d, 3), 0 + 2 * log(2) + 2 * log(2))
})

test_that("statistics read only the scores their code needs", {
  a <- matrix(c(3, 1, 1, 3), 2, byrow = TRUE)
  expect_identical(rc_stat(a, 1, rs = c(NaN, NaN)), 0.5)
  expect_identical(rc_stat(a, 2, rs = c(NaN, NaN), cs = c(NaN, NaN)), 2)
  expect_identical(rc_stat(a, 3, rs = c(NaN, NaN), cs = c(NaN, NaN)), rc_stat(a, 3))
})

test_that("empty tables and rows of zeros", {
  for (code in 0:3) {
    expect_identical(rc_stat(matrix(0L, 3, 2), code), 0)
    expect_identical(rc_stat(matrix(integer(0), 0, 3), code, rs = numeric(0)), 0)
    expect_identical(rc_stat(matrix(integer(0), 2, 0), code, cs = numeric(0)), 0)
  }
  a <- matrix(c(3, 1, 1, 3), 2, byrow = TRUE)
  with_zero_row <- rbind(a[1, ], 0, a[2, ])
  expect_identical(rc_stat(with_zero_row, 1), 0.5)
  expect_identical(rc_stat(with_zero_row, 2), 2)
  expect_identical(rc_stat(with_zero_row, 3), rc_stat(a, 3))
})

test_that("statistics follow the stated order of arithmetic bit for bit", {
  set.seed(11)
  for (k in 1:12) {
    nr <- sample(1:6, 1)
    nc <- sample(1:6, 1)
    tab <- matrix(sample(0:9, nr * nc, replace = TRUE), nr, nc)
    if (k %% 4 == 0) tab[sample(nr, 1), ] <- 0L
    rs <- rnorm(nr) * 3.7
    cs <- rnorm(nc) / 1.3
    for (code in 0:3) {
      expect_identical(rc_stat(tab, code, rs = rs, cs = cs), ref_stat(tab, code, rs, cs),
                       label = sprintf("table %d, code %d", k, code))
    }
  }
})

test_that("null samples of small margins stay fixed for their seeds", {
  # Margins 2, 2 by 2, 2: a replicate is the table of ones (X^2 = 0) or a
  # diagonal table (X^2 = 4); the order comes from the streams of seed 1 and
  # is pinned so that any change of the draws shows here.
  out <- rc_null(c(2, 2), c(2, 2), B = 6, type = 2, seed = 1)
  expect_identical(out, c(0, 0, 0, 4, 0, 4))
  # Rows 3, 1 by columns 1, 3 with scores (0, 1): T is cell (2, 2), which is 1
  # unless the one observation of column 1 falls in row 2 (0), pinned for seed 7.
  out <- rc_null(c(3, 1), c(1, 3), B = 8, type = 0, rs = c(0, 1), cs = c(0, 1), seed = 7)
  expect_identical(out, c(1, 1, 1, 1, 1, 0, 1, 1))
})

test_that("null samples in degenerate cases", {
  # B = 0 writes nothing.
  expect_identical(call_rc_null(c(2, 2), c(2, 2), 0, 2, c(1, 2), c(1, 2), 1,
                                null_stats = c(-7, -7))$null_stats, c(-7, -7))
  # Margins all 0: the null sample is all zeros.
  for (code in 0:3) expect_identical(rc_null(c(0, 0, 0), c(0, 0), B = 5, type = code), rep(0, 5))
  # One row or one column: every replicate is the observed table.
  one_row <- matrix(c(4L, 0L, 7L, 2L), 1)
  one_col <- t(one_row)
  for (tab in list(one_row, one_col)) {
    for (code in 0:3) {
      out <- rc_null(rowSums(tab), colSums(tab), B = 7, type = code, seed = 3)
      expect_identical(out, rep(rc_stat(tab, code), 7))
    }
  }
})

test_that("2 x 2 replicate tables follow the hypergeometric law", {
  # With row scores (1, 0) and column scores (1, 0) the statistic is cell (0, 0).
  out <- rc_null(c(2, 2), c(2, 2), B = 60000, type = 0, rs = c(1, 0), cs = c(1, 0), seed = 99)
  expect_setequal(unique(out), c(0, 1, 2))
  freq <- tabulate(out + 1, 3) / length(out)
  expected <- c(1, 4, 1) / 6
  expect_true(all(abs(freq - expected) < 5 * sqrt(expected * (1 - expected) / length(out))))
})

test_that("the observed test of a diagonal 2 x 2 table counts the null values that tie", {
  # Observed X^2 = 4 against the sample above, two of whose six values tie:
  # p = (1 + 2) / (6 + 1), mid-p = (1 + 2 / 2) / (6 + 1).
  res <- rc_test(matrix(c(2, 0, 0, 2), 2), type = 2, B = 6, rs = c(1, 2), cs = c(1, 2), seed = 1)
  ci <- call_pvalue(4, c(0, 0, 0, 4, 0, 4))$summary[c("ci_lower", "ci_upper")]
  expect_identical(res, c(statistic = 4, p_value = 3 / 7, mid_p_value = 2 / 7, ci, max_null = 4))
  # the Wilson interval of 2 in 6, as prop.test(2, 6, correct = FALSE) gives it
  expect_equal(unname(ci), c(0.096771, 0.700007), tolerance = 1e-5)
})

test_that("the observed test summarises the same null sample as C_vn_rc_null", {
  set.seed(5)
  tab <- matrix(rpois(12, 6), 3, 4)
  rs <- c(0.5, 1, 3)
  cs <- c(2, -1, 0, 1)
  for (code in 0:3) {
    for (B in c(1L, 37L)) {
      null <- rc_null(rowSums(tab), colSums(tab), B = B, type = code, rs = rs, cs = cs,
                      seed = 2024)
      obs <- rc_stat(tab, code, rs = rs, cs = cs)
      res <- rc_test(tab, code, B = B, rs = rs, cs = cs, seed = 2024)
      expect_identical(res, c(statistic = obs, call_pvalue(obs, null)$summary,
                              max_null = max(null)))
    }
  }
  # A table of zeros: observed 0 and largest null value 0.
  expect_identical(rc_test(matrix(0L, 2, 3), 2, B = 4)[c("statistic", "max_null")],
                   c(statistic = 0, max_null = 0))
})

test_that("the observed test with B = 0 gives the empty-sample summary", {
  res <- rc_test(matrix(c(3, 1, 1, 3), 2), type = 0, B = 0)
  expect_identical(res[c("statistic", "p_value", "mid_p_value")],
                   c(statistic = 19, p_value = 1, mid_p_value = 1))
  expect_true(all(is.nan(res[c("ci_lower", "ci_upper", "max_null")])))
})

test_that("null samples do not depend on the number of threads", {
  expect_thread_invariant('
    set.seed(3)
    tab <- matrix(rpois(20, 40), 4, 5)
    rm <- as.integer(rowSums(tab)); cm <- as.integer(colSums(tab))
    seam <- asNamespace("vantrel")
    sapply(0:3, function(code) {
      null <- seam$call_rc_null(rm, cm, 203, code, 1:4, 1:5, 17)$null_stats
      test <- seam$call_rc_test(t(tab), 4, 5, 203, code, 1:4, 1:5, 17)$result
      c(null, test)
    })
  ')
})

test_that("margins that break the preconditions leave the null sample untouched", {
  untouched <- rep(NA_real_, 4)
  cases <- list(
    "negative R" = list(rm = c(2, 2), cm = c(2, 2), n_rows = -1),
    "negative C" = list(rm = c(2, 2), cm = c(2, 2), n_cols = -2),
    "R and C negative" = list(rm = c(2, 2), cm = c(2, 2), n_rows = -2, n_cols = -2),
    "negative row margin" = list(rm = c(5, -1), cm = c(2, 2)),
    "negative column margin" = list(rm = c(2, 2), cm = c(5, -1)),
    "column sum below N" = list(rm = c(2, 2), cm = c(2, 1)),
    "column sum above N" = list(rm = c(2, 2), cm = c(2, 3)),
    "N beyond 32 bits" = list(rm = c(.Machine$integer.max, 1), cm = c(.Machine$integer.max, 1)),
    "R x C beyond 32 bits" = list(rm = integer(65536), cm = integer(65536))
  )
  for (name in names(cases)) {
    args <- c(cases[[name]], list(B = 4, type = 2, rs = double(65536), cs = double(65536)))
    expect_identical(do.call(rc_null, c(args, check = FALSE)), untouched, label = name)
    expect_error(do.call(rc_null, args), "could not obtain its working memory", label = name)
  }
})

test_that("tables that break the preconditions leave the test result untouched", {
  untouched <- untouched_record(vantrel:::rc_test_fields)
  call <- function(table, n_rows, n_cols, B = 3L) {
    expect_error(call_rc_test(table, n_rows, n_cols, B, 2, double(4), double(4), 1),
                 "table test could not obtain its working memory")
    call_rc_test(table, n_rows, n_cols, B, 2, double(4), double(4), 1, check = FALSE)$result
  }
  expect_identical(call(c(1, -1, 2, 3), 2, 2), untouched)                      # negative count
  expect_identical(call(c(.Machine$integer.max, 1, 0, 0), 2, 2), untouched)     # N beyond 32 bits
  expect_identical(call(c(1, 2), -1, 2), untouched)                             # negative R
  expect_identical(call(c(1, 2), 2, -3), untouched)                             # negative C
  expect_identical(call(c(1, 2), 65536, 65536), untouched)                      # R x C beyond 32 bits
  expect_identical(call(c(1, 2, 3, 4), 2, 2, B = -1), untouched)                # negative B
})

two_t1 <- matrix(c(5, 2, 1, 2, 4, 3), 2, byrow = TRUE)
two_t2 <- matrix(c(3, 3, 2, 1, 2, 5), 2, byrow = TRUE)

test_that("the two-table chain stays fixed for its seed", {
  # T1 = row 2 of t1 (2, 4, 3) by column scores 0, 1, 2 = 10; t2's is 12, so
  # T1 + T2 = 22. The mid-p-value, the mass below alpha and 426 accepted moves
  # in 100 + 2000 * 2 iterations are those of seed 12345, pinned; the next test
  # derives the mid-p-value from the chain's value frequencies.
  out <- rc_two(two_t1, two_t2)
  res <- out$result
  expect_equal(res[c("mid_p_value", "alpha_mass")], c(mid_p_value = 0.8405, alpha_mass = 0.08),
               tolerance = 1e-12)
  expect_identical(res[c("t1", "t1_plus_t2", "acceptance_rate")],
                   c(t1 = 10, t1_plus_t2 = 22, acceptance_rate = 426 / 4100))
  # The input tables are not written.
  expect_identical(out$table1, as.integer(t(two_t1)))
  expect_identical(out$table2, as.integer(t(two_t2)))
  # The same inputs give the same result.
  expect_identical(rc_two(two_t1, two_t2)$result, res)
})

test_that("the two-table chain's value frequencies, read through alpha", {
  # Each mid-p-value as alpha admits one more value, in the order of
  # increasing probability: 13, 7, 12, 8, 11, 9, 10.
  mid_p <- c(0.00075, 0.003, 0.04225, 0.11975, 0.2715, 0.53225, 0.8405)
  counts <- c(3, 6, 151, 159, 448, 595, 638)
  mass <- function(alpha) rc_two(two_t1, two_t2, alpha = alpha)$result[["alpha_mass"]]
  below <- vapply(mid_p + 1e-9, mass, 0)
  expect_equal(below, cumsum(counts) / 2000, tolerance = 1e-12)
  just_under <- vapply(mid_p - 1e-9, mass, 0)
  expect_equal(just_under, c(0, cumsum(counts)[-7]) / 2000, tolerance = 1e-12)
  expect_identical(mass(NaN), 0)
})

test_that("a move passes the sum test when it changes T1 + T2 by at most 1e-9", {
  exact <- rc_two(two_t1, two_t2)$result
  # Moves that pair a step from column 1 to column 2 in one table with a step
  # from column 0 to column 1 in the other change the sum by the offset.
  expect_identical(rc_two(two_t1, two_t2, cs = c(0, 1, 2 + 5e-10))$result, exact)
  off <- rc_two(two_t1, two_t2, cs = c(0, 1, 2 + 5e-9))$result
  expect_lt(off[["acceptance_rate"]], exact[["acceptance_rate"]])
})

test_that("a chain that never moves records only the observed value", {
  zeros <- matrix(0L, 2, 3)
  for (alpha in c(0.4, 0.5)) {
    res <- rc_two(zeros, zeros, n_samples = 50, burn_in = 5, thin = 3, alpha = alpha)$result
    expect_identical(unname(res), c(0.5, if (alpha >= 0.5) 1 else 0, 0, 0, 0))
  }
})

test_that("with equal row scores the chain mixes the tables but keeps T1", {
  rs <- c(2, 2)
  cs <- c(0, 1, 2)
  res <- rc_two(two_t1, two_t2, rs = rs, cs = cs, alpha = 0.5)$result
  t1 <- ref_stat(two_t1, 0, rs, cs)
  expect_identical(res[c("mid_p_value", "alpha_mass", "t1", "t1_plus_t2")],
                   c(mid_p_value = 0.5, alpha_mass = 1, t1 = t1,
                     t1_plus_t2 = t1 + ref_stat(two_t2, 0, rs, cs)))
  expect_gt(res[["acceptance_rate"]], 0)
})

test_that("the chain rejects input it cannot run on with -1 and writes nothing else", {
  cases <- list(
    "one row" = list(n_rows = 1),
    "one column" = list(n_cols = 1),
    "no rows" = list(n_rows = 0),
    "negative R" = list(n_rows = -2),
    "negative C" = list(n_cols = -3),
    "no samples" = list(n_samples = 0),
    "negative samples" = list(n_samples = -5),
    "thin 0" = list(thin = 0),
    "negative burn-in" = list(burn_in = -1),
    "iterations beyond 32 bits" = list(n_samples = 2^30, thin = 2, burn_in = 0),
    "burn-in tips the iterations over" = list(n_samples = 1, thin = 1,
                                              burn_in = .Machine$integer.max),
    "R x C beyond 32 bits" = list(n_rows = 65536, n_cols = 65536),
    "negative count in table 1" = list(t1 = two_t1 - (row(two_t1) == 1 & col(two_t1) == 3) * 2),
    "negative count in table 2" = list(t2 = two_t2 - (row(two_t2) == 2 & col(two_t2) == 1) * 5),
    "N beyond 32 bits" = list(t1 = matrix(c(.Machine$integer.max, 1, 0, 0, 0, 0), 2))
  )
  refused <- replace(untouched_record(vantrel:::rc_two_fields), 1, -1)
  for (name in names(cases)) {
    args <- modifyList(list(t1 = two_t1, t2 = two_t2), cases[[name]])
    expect_identical(do.call(rc_two, c(args, check = FALSE))$result, refused, label = name)
    expect_error(do.call(rc_two, args), "two-table chain could not obtain", label = name)
  }
})

test_that("a range of recorded values beyond 32 bits gives -1", {
  # T1 moves between -1.1e9 and 1.1e9, so hi - lo + 1 exceeds 2^31 - 1.
  big <- 1.1e9
  t1 <- matrix(c(1, 1, 0, 0, 1, 1), 2, byrow = TRUE)
  t2 <- matrix(c(0, 1, 1, 1, 1, 0), 2, byrow = TRUE)
  res <- rc_two(t1, t2, n_samples = 200, burn_in = 0, thin = 1, rs = c(0, 1),
                cs = c(-big, 0, big), check = FALSE)$result
  expect_identical(res, replace(untouched_record(vantrel:::rc_two_fields), 1, -1))
  # The same chain over a narrower range is summarised.
  res <- rc_two(t1, t2, n_samples = 200, burn_in = 0, thin = 1, rs = c(0, 1),
                cs = c(-1, 0, 1))$result
  expect_identical(res[c("t1", "t1_plus_t2")], c(t1 = 1, t1_plus_t2 = 0))
  expect_gte(res[["mid_p_value"]], 0)
})
