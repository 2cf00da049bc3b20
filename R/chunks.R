# Long runs in chunks. B replicates are split into chunks of chunk_size
# replicates (the last one takes the rest); chunk k (from 0) is one call of a
# compiled routine with routine_seed(seed, k), so a run that fits in one chunk
# is exactly one call with routine_seed(seed). What the chunks return is
# pooled exactly, in chunk order, so the result depends on the data, the seed
# and B alone: not on the number of threads, workers or machines.
#
# Chunks run one after another in this process under future's sequential
# plan (or when future is not loaded), and through future.apply under any
# other plan. Between two chunks R handles Ctrl-C and progressr reports one
# step.

# Work per chunk, in the rough element operations of the chunk size formulas
# below: a small fraction of a second of one thread's time.
chunk_budget <- 2^24
min_chunk <- 256
max_chunk <- 65536

# Replicates per chunk for a replicate that costs `work` element operations:
# the largest power of two at most chunk_budget / work, kept between 256 (each
# chunk repeats the observed statistic, on one thread) and 65536.
chunk_size_for <- function(work) {
  size <- 2^floor(log2(chunk_budget / max(1, work)))
  as.integer(min(max_chunk, max(min_chunk, size)))
}

# run_chunks() runs B replicates in chunks and pools them.
#   chunk_fun(b, chunk_seed): runs b replicates with the routine seed
#     chunk_seed and returns what combine() needs; it must not use R's random
#     generator. It may run in another process: give it only what it needs
#     (build it with a small function of its own, not as a closure over a big
#     frame).
#   combine(acc, value, k): pools the value of chunk k into acc (NULL before
#     the first chunk) and returns the new acc; called in chunk order
#     0, 1, 2, ... in this process.
#   run_chunks() returns the final acc.
run_chunks <- function(B, seed, chunk_fun, combine, chunk_size) {
  n_chunks <- ceiling(B / chunk_size)
  job <- function(k) list(b = min(chunk_size, B - k * chunk_size), seed = routine_seed(seed, k))
  step <- if (isNamespaceLoaded("progressr")) {
    progressr::progressor(steps = n_chunks)
  } else {
    function(...) NULL
  }
  acc <- NULL
  k <- 0
  if (n_chunks == 1 || !parallel_plan()) {
    while (k < n_chunks) {
      j <- job(k)
      acc <- combine(acc, chunk_fun(j$b, j$seed), k)
      step()
      k <- k + 1
    }
    return(acc)
  }
  # Rounds of four chunks per worker, pooled in order, so that only one
  # round's chunk values are held at a time.
  batch <- 4 * max(1, future::nbrOfWorkers())
  task <- chunk_task(chunk_fun)
  while (k < n_chunks) {
    ks <- seq(k, min(n_chunks, k + batch) - 1)
    values <- future.apply::future_lapply(lapply(ks, job), task, future.packages = "vantrel",
                                          future.seed = NULL)
    for (i in seq_along(ks)) {
      acc <- combine(acc, values[[i]], ks[i])
      values[i] <- list(NULL)
      step()
    }
    k <- k + batch
  }
  acc
}

# A plan other than sequential: only when the user has loaded future and set
# one, so the sequential path never loads future.
parallel_plan <- function() {
  isNamespaceLoaded("future") && !inherits(future::plan("next"), "uniprocess")
}

# The function that a worker runs on one job; its environment holds the chunk
# function alone.
chunk_task <- function(chunk_fun) {
  force(chunk_fun)
  function(job) chunk_fun(job$b, job$seed)
}

# Exact pooling of p-value summaries. Inside a routine's summary of n null
# values, p = (ties + greater + 1) / (n + 1) and
# mid-p = (ties / 2 + greater + 1) / (n + 1) with whole counts, so the counts
# come back exactly from p * (n + 1) and 2 * mid-p * (n + 1), each within far
# less than 1/2 of a whole number for n below 2^31.
summary_counts <- function(p, mid_p, n) {
  reach <- round(p * (n + 1)) - 1
  twice_mid <- round(2 * mid_p * (n + 1)) - 2
  counts <- c(greater = twice_mid - reach, ties = 2 * reach - twice_mid)
  again <- pooled_summary(counts, n)
  if (!identical(unname(again[1:2]), c(p, mid_p))) {
    stop("internal error: the counts of a chunk's p-value summary do not give it back")
  }
  counts
}

mc_z95 <- 1.959963984540054
mc_z95_sq <- 3.8414588206941254

# The p-value summary of pooled counts over n null values, with the
# operations of the compiled summary in their order: p-value, mid-p-value and
# the 95% Wilson interval, clamped to [0, 1].
pooled_summary <- function(counts, n) {
  greater <- counts[[1]]
  ties <- counts[[2]]
  d <- as.double(n)
  p <- (ties + (greater + 1)) / (d + 1)
  mid_p <- (0.5 * ties + (greater + 1)) / (d + 1)
  phat <- (greater + ties) / d
  denominator <- mc_z95_sq / d + 1
  centre <- (mc_z95_sq / (d + d) + phat) / denominator
  variance <- ((1 - phat) * phat) / d + mc_z95_sq / (d * (4 * d))
  half <- (sqrt(variance) * mc_z95) / denominator
  lower <- centre - half
  if (isTRUE(lower < 0)) lower <- 0
  upper <- centre + half
  if (isTRUE(upper > 1)) upper <- 1
  c(p_value = p, mid_p_value = mid_p, ci_lower = lower, ci_upper = upper)
}

# The largest null value over chunks: a later chunk's largest value replaces
# the running one only when it is strictly greater, as inside a routine.
pool_largest <- function(current, new) ifelse(!is.na(new) & new > current, new, current)

# Replicates of a unit that reached its observed value, from its Monte Carlo
# p-value (count + 1) / (n + 1).
exceed_counts <- function(p_unit, n) round(p_unit * (n + 1)) - 1

# --- Tests whose result is one p-value summary: the table test -------------

# A chunk of the table test: cells by row, as the routine reads them.
rc_test_chunk <- function(cells, n_rows, n_cols, type, row_scores, col_scores) {
  # Forced here, so that a worker receives the values, not the caller's frame.
  list(cells, n_rows, n_cols, type, row_scores, col_scores)
  function(b, seed) {
    r <- call_rc_test(cells, n_rows, n_cols, b, type, row_scores, col_scores, seed)$result
    list(b = b, statistic = r[["statistic"]],
         counts = summary_counts(r[["p_value"]], r[["mid_p_value"]], b),
         max_null = r[["max_null"]])
  }
}

combine_single <- function(acc, value, k) {
  if (is.null(acc)) return(value)
  acc$b <- acc$b + value$b
  acc$counts <- acc$counts + value$counts
  acc$max_null <- pool_largest(acc$max_null, value$max_null)
  acc
}

# The table test over B replicates: the routine's six-element result, by name.
run_rc_test <- function(cells, n_rows, n_cols, B, type, row_scores, col_scores, seed) {
  size <- chunk_size_for(sum(as.double(cells)) + as.double(n_rows) * n_cols)
  acc <- run_chunks(B, seed, rc_test_chunk(cells, n_rows, n_cols, type, row_scores, col_scores),
                    combine_single, size)
  c(statistic = acc$statistic, pooled_summary(acc$counts, acc$b), max_null = acc$max_null)
}

# --- Kept samples: the table null sample and the quadratic-form maxima ------

# A sample of B values is kept whole, as one vector of B doubles into which
# every chunk's values are written in place. Besides it a call holds a few
# chunks' values at a time (the routine's output and the copy that .C makes,
# the values, their places) and, under a parallel plan, one round of values
# from the workers: check up front that all of it fits.
# `work`: the bytes that a chunk takes besides its values.
check_sample_memory <- function(B, size, what, work = 0) {
  chunk <- 8 * min(as.double(B), size)
  rounds <- if (parallel_plan()) min(ceiling(B / size), 4 * max(1, future::nbrOfWorkers())) else 0
  check_memory(8 * as.double(B) + chunk * (5 + rounds) + work,
               sprintf("%s of B = %.0f values", what, B), "ask for a smaller B")
}

# A kept sample of B values in chunks of `size`: combine() for run_chunks()
# writes each chunk's values into one vector in place (a vector bound once in
# this closure is not copied by the writes), sample() returns that vector.
sample_collector <- function(B, size) {
  x <- numeric(B)
  list(combine = function(acc, value, k) {
         x[k * size + seq_along(value)] <<- value
         NULL
       },
       sample = function() x)
}

rc_null_chunk <- function(row_margins, col_margins, type, row_scores, col_scores) {
  list(row_margins, col_margins, type, row_scores, col_scores)
  function(b, seed) {
    call_rc_null(row_margins, col_margins, b, type, row_scores, col_scores, seed)$null_stats
  }
}

# The null sample of a table statistic, B values, given the margins.
run_rc_null <- function(row_margins, col_margins, B, type, row_scores, col_scores, seed) {
  size <- chunk_size_for(sum(as.double(row_margins)) +
                           as.double(length(row_margins)) * length(col_margins))
  check_sample_memory(B, size, "the null sample")
  kept <- sample_collector(B, size)
  run_chunks(B, seed, rc_null_chunk(row_margins, col_margins, type, row_scores, col_scores),
             kept$combine, size)
  kept$sample()
}

# Each chunk's maxima are multiplied by 2^exponent (exact, one rounding at
# most) as they arrive, so that the whole sample is never copied.
sphere_chunk <- function(transform, forms, dim, n_forms, exponent) {
  list(transform, forms, dim, n_forms, exponent)
  function(b, seed) {
    q <- call_sphere_maxquad(transform, forms, dim, n_forms, b, seed)$max_q
    if (exponent == 0) q else q * 2^exponent
  }
}

# B maxima of quadratic forms (transform and forms by row), each times
# 2^exponent, an exponent between -1074 and 1023.
run_sphere_maxquad <- function(transform, forms, dim, n_forms, B, seed, exponent = 0) {
  size <- chunk_size_for(as.double(dim) * dim * (n_forms + 1))
  check_sample_memory(B, size, "the sample of maxima")
  kept <- sample_collector(B, size)
  run_chunks(B, seed, sphere_chunk(transform, forms, dim, n_forms, exponent), kept$combine, size)
  kept$sample()
}

# --- Tests of units combined by sum and maximum ------------------------------

# What a chunk of C_vn_multi or C_vn_diffnet contributes.
combined_counts <- function(out, stat, unit_p, b) {
  r <- out$result
  list(b = b, observed = r[c("observed_sum", "observed_max")],
       sum = summary_counts(r[["sum_p_value"]], r[["sum_mid_p_value"]], b),
       max = summary_counts(r[["max_p_value"]], r[["max_mid_p_value"]], b),
       largest = r[c("largest_null_sum", "largest_null_max")],
       unit_obs = out[[stat]], exceed = exceed_counts(out[[unit_p]], b))
}

combine_combined <- function(acc, value, k) {
  if (is.null(acc)) return(value)
  acc$b <- acc$b + value$b
  acc$sum <- acc$sum + value$sum
  acc$max <- acc$max + value$max
  acc$largest <- pool_largest(acc$largest, value$largest)
  acc$exceed <- acc$exceed + value$exceed
  acc
}

# The pooled counts as the routine's outputs: the twelve-element result by
# name, the unit statistics and the unit p-values (count + 1) / (B + 1).
combined_result <- function(acc) {
  d <- as.double(acc$b)
  sum4 <- pooled_summary(acc$sum, d)
  max4 <- pooled_summary(acc$max, d)
  result <- c(acc$observed, sum4, max4, acc$largest)
  names(result) <- combined_fields
  list(result = result, unit_obs = acc$unit_obs, unit_p = (acc$exceed + 1) / (d + 1))
}

multi_chunk <- function(codes, n_obs, n_vars, n_groups, labels, n_levels, cluster_ids,
                        n_clusters, ordinal) {
  list(codes, n_obs, n_vars, n_groups, labels, n_levels, cluster_ids, n_clusters, ordinal)
  function(b, seed) {
    out <- call_multi(codes, n_obs, n_vars, n_groups, labels, n_levels, cluster_ids, n_clusters,
                      ordinal, b, seed)
    combined_counts(out, "stat_obs", "p_var", b)
  }
}

# The multi-variable test over B replicates: list(result, unit_obs, unit_p).
run_multi <- function(codes, n_obs, n_vars, n_groups, labels, n_levels, cluster_ids, n_clusters,
                      ordinal, B, seed) {
  size <- chunk_size_for(as.double(n_obs) * (n_vars + 1) + as.double(n_groups) * sum(n_levels))
  combined_result(run_chunks(B, seed, multi_chunk(codes, n_obs, n_vars, n_groups, labels,
                                                  n_levels, cluster_ids, n_clusters, ordinal),
                             combine_combined, size))
}

diffnet_chunk <- function(x, n_obs, n_vars, n_groups, labels, cluster_ids, n_clusters) {
  list(x, n_obs, n_vars, n_groups, labels, cluster_ids, n_clusters)
  function(b, seed) {
    out <- call_diffnet(x, n_obs, n_vars, n_groups, labels, cluster_ids, n_clusters, b, seed)
    combined_counts(out, "q_obs", "p_edge", b)
  }
}

# The network test over B replicates: list(result, unit_obs, unit_p).
run_diffnet <- function(x, n_obs, n_vars, n_groups, labels, cluster_ids, n_clusters, B, seed) {
  n_edges <- as.double(n_vars) * (n_vars - 1) / 2
  size <- chunk_size_for(as.double(n_obs) * n_vars + n_edges * (as.double(n_obs) + n_groups))
  combined_result(run_chunks(B, seed, diffnet_chunk(x, n_obs, n_vars, n_groups, labels,
                                                    cluster_ids, n_clusters),
                             combine_combined, size))
}

# --- A null sample given by the user -----------------------------------------

# The p-value summary of `observed` against a null sample of any length: the
# routine reads at most 2^31 - 1 values per call, so a longer sample is taken
# in pieces whose counts are pooled. One piece is exactly one call.
pvalue_summary <- function(observed, null, piece = int_max) {
  n <- length(null)
  if (n <= piece) return(call_pvalue(observed, null)$summary)
  counts <- c(0, 0)
  for (start in seq(1, n, by = piece)) {
    part <- null[start:min(n, start + piece - 1)]
    s <- call_pvalue(observed, part)$summary
    counts <- counts + summary_counts(s[["p_value"]], s[["mid_p_value"]], length(part))
  }
  pooled_summary(counts, n)
}
