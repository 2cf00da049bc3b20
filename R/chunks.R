# Long runs in chunks. B replicates are split into chunks of chunk_size
# replicates (the last one takes the rest); chunk k (from 0) is one call of a
# compiled routine with routine_seed(seed, k), so a run that fits in one chunk
# is exactly one call with routine_seed(seed). What the chunks return is
# pooled exactly, in chunk order, so the result depends on the data, the seed
# and B alone: not on the number of threads, workers or machines.
#
# Chunks run one after another in this process under future's sequential
# plan (or when future is not loaded), and when the whole run is too little
# work to pay for workers. Under any other plan each worker gets one future
# that runs a contiguous run of chunks and pools them in order; the futures'
# pooled values are then pooled in order here. Between two chunks R handles
# Ctrl-C and progressr reports one step, in this process or in a worker.

# The work of one replicate is given in rough nanoseconds of one thread: the
# element operations of each test's formula below times the time they take.
# A chunk is about a second of one thread's work.
chunk_budget <- 1e9
max_chunk <- 65536

# A whole run of less than about two seconds of one thread's work runs in this
# process under every plan: starting futures would cost more than it saves.
in_process_work <- 2e9

# Nanoseconds of one thread per element operation of each test's formula, as
# measured on a current x86-64 machine: a table's units and cells, the
# multi-variable test's observations and levels, the network test's
# observations and edges, the quadratic forms' elements.
rc_work <- 3
multi_work <- 1.25
diffnet_work <- 0.55
sphere_work <- 1.2

# Replicates per chunk for a replicate that costs `work`: the largest power of
# two at most chunk_budget / work, between 1 and `most` (at most 65536).
chunk_size_for <- function(work, most = max_chunk) {
  size <- 2^floor(log2(chunk_budget / max(1, work)))
  as.integer(min(most, max_chunk, max(1, size)))
}

# run_chunks() runs B replicates in chunks and pools them.
#   chunk_fun(b, chunk_seed, first): runs b replicates with the routine seed
#     chunk_seed and returns what combine() needs (first: TRUE for chunk 0, the
#     one chunk that returns what is the same in every chunk); it must not use
#     R's random generator. It may run in another process: give it only what
#     it needs (build it with a small function of its own, not as a closure
#     over a big frame).
#   combine(acc, value): pools value into acc (NULL before the first chunk)
#     and returns the new acc. It must be associative, because a worker pools
#     its own run of chunks and the runs are pooled afterwards, always in
#     chunk order.
#   work: the cost of one replicate (see chunk_budget).
#   most: the most replicates per chunk, where memory bounds them.
#   B: a number of replicates, or a stopping rule (see auto_B()).
#   summaries(acc): with B a stopping rule (auto_B()), the p-value summaries
#     of the pooled chunks that the rule decides on.
#   run_chunks() returns the final acc.
run_chunks <- function(B, seed, chunk_fun, combine, work, most = max_chunk, summaries = NULL) {
  chunk_size <- chunk_size_for(work, most)
  rule <- if (is_auto_B(B)) B
  last <- B_most(B)
  end <- last / chunk_size
  step <- if (isNamespaceLoaded("progressr")) {
    progressr::progressor(steps = ceiling(end))
  } else {
    function(...) NULL
  }
  task <- chunk_run(chunk_fun, combine, last, seed, chunk_size, step)
  chunk_work <- chunk_size * work
  if (is.null(rule)) return(run_span(task, combine, 0, end, chunk_work))
  # Stages of whole chunks, each as many as all before it, from the chunks
  # that hold rule$min replicates; the run stops after the stage at which
  # every interval is clear of alpha, or at rule$max. So the replicates used
  # are a whole number of chunks (or the maximum), and the result is the one
  # a run with that fixed B gives.
  acc <- NULL
  done <- 0
  stage <- min(end, ceiling(rule$min / chunk_size))
  repeat {
    acc <- combine(acc, run_span(task, combine, done, stage, chunk_work))
    if (stage >= end || !is.na(stop_decision(rule$alpha, summaries(acc)))) return(acc)
    done <- stage
    stage <- min(end, 2 * stage)
  }
}

# The chunks from `first` (a whole number) up to `end` (fractional when the
# last chunk is partial), here or, when there is enough work, one future per
# worker.
run_span <- function(task, combine, first, end, chunk_work) {
  last <- ceiling(end) - 1
  workers <- if (last > first && (end - first) * chunk_work >= in_process_work) {
    plan_workers()
  } else {
    1
  }
  if (workers <= 1) return(task(c(first, last)))
  runs <- lapply(split_runs(end - first, workers), function(run) run + first)
  Reduce(combine, future_values(runs, task, threads = worker_threads()))
}

# --- Stopping when the answer is clear ---------------------------------------

# B = "auto", or vn_auto_B(): a run in stages that stops once the 95% Wilson
# interval of every p-value it decides on lies wholly below or wholly above
# alpha, or at `max` replicates.
vn_auto_B <- function(alpha = 0.05, max = 1e5, min = 1000) {
  check_full_names()
  if (!is.numeric(alpha) || length(alpha) != 1L || is.na(alpha) || alpha <= 0 || alpha >= 1) {
    fail("'alpha' must be a number between 0 and 1")
  }
  min <- check_B(min, "min")
  max <- check_B(max, "max")
  if (max < min) fail("'max' must be at least 'min'")
  structure(list(alpha = alpha, max = max, min = min), class = "vn_auto_B")
}

is_auto_B <- function(B) inherits(B, "vn_auto_B")

# The most replicates a run may take.
B_most <- function(B) if (is_auto_B(B)) B$max else B

# "below" or "above" when every interval (c(lower, upper) each) lies wholly on
# that side of alpha, NA otherwise.
stop_decision <- function(alpha, intervals) {
  lower <- vapply(intervals, function(ci) ci[[1L]], 0)
  upper <- vapply(intervals, function(ci) ci[[2L]], 0)
  if (all(upper < alpha)) return("below")
  if (all(lower > alpha)) return("above")
  if (all(upper < alpha | lower > alpha)) return("apart")
  NA_character_
}

# The replicates a run used, with its rule when it had one (new_vn_htest()
# reports both).
replicates_used <- function(B, used) if (is_auto_B(B)) structure(check_B(used), rule = B) else B

# The function that runs the chunks span[1] to span[2] and pools them in
# order, here or in a worker (there on worker_threads() threads); its
# environment holds what it needs alone.
chunk_run <- function(chunk_fun, combine, B, seed, chunk_size, step) {
  list(chunk_fun, combine, B, seed, chunk_size, step)
  function(span, threads = NULL) {
    if (!is.null(threads)) {
      old <- set_worker_threads(threads)
      on.exit(restore_threads(old))
    }
    acc <- NULL
    for (k in seq(span[1], span[2])) {
      # Sys.sleep() checks for a pending interrupt: R's own check comes only
      # every so many evaluation steps, far more than a chunk takes.
      Sys.sleep(0)
      b <- min(chunk_size, B - as.double(k) * chunk_size)
      acc <- combine(acc, chunk_fun(b, routine_seed(seed, k), k == 0))
      step()
    }
    acc
  }
}

# The first and last chunk of each future, for `chunks` = B / chunk size
# chunks (the last one may be partial): at least one future per worker, more
# when the option vantrel.future_chunks bounds the chunks of one future. The
# runs are as even in replicates as whole chunks allow, except that a run
# takes the chunk that straddles its end when a quarter of that chunk falls
# before it: the futures start one after another, so earlier runs can take
# more.
split_runs <- function(chunks, workers) {
  most <- getOption("vantrel.future_chunks", Inf)
  if (!is.numeric(most) || length(most) != 1L || is.na(most) || most < 1) {
    fail("the option 'vantrel.future_chunks' must be a whole number of at least 1 (or Inf)")
  }
  most <- floor(most)
  n_chunks <- ceiling(chunks)
  n_runs <- min(n_chunks, max(workers, ceiling(n_chunks / most)))
  if (n_runs == n_chunks) {
    ends <- seq_len(n_chunks)
  } else {
    ends <- floor(seq_len(n_runs) * chunks / n_runs + 0.75)
    ends[n_runs] <- n_chunks
    if (is.finite(most)) {
      for (j in seq_len(n_runs)) {
        start <- if (j == 1) 0 else ends[j - 1]
        ends[j] <- max(min(ends[j], start + most), n_chunks - (n_runs - j) * most)
      }
    }
  }
  lapply(seq_len(n_runs), function(j) c(if (j == 1) 0 else ends[j - 1], ends[j] - 1))
}

# The number of workers of the plan that the user set, 1 for a sequential
# plan. future is loaded only when the user has loaded it or named a default
# plan for it (the option future.plan or the environment variable
# R_FUTURE_PLAN, which future reads when it loads), so that the sequential
# path never loads future.
plan_workers <- function() {
  if (!isNamespaceLoaded("future")) {
    if (!nzchar(Sys.getenv("R_FUTURE_PLAN")) && is.null(getOption("future.plan"))) return(1)
    loadNamespace("future")
  }
  if (inherits(future::plan("next"), "uniprocess")) return(1)
  future::nbrOfWorkers()
}

parallel_plan <- function() plan_workers() > 1

# FUN(x, ...) for each element x of X, one future each, in order. FUN travels
# serialized, as one object: future would otherwise send each object that FUN
# and the closures it holds reach (the data, and functions of this package)
# one after another, a round trip each, which can take 40 ms on a local
# socket. An interrupted parallel run can leave the workers of a multisession
# or cluster plan answering an earlier future; the error then says how to
# restart them.
future_values <- function(X, FUN, ...) {
  packed <- serialize(FUN, NULL)
  # future checks its futures every future.wait.interval seconds (0.01 unless
  # the user set it), which takes a few percent of a core from the workers;
  # every tenth of a second is soon enough for progress and results.
  if (is.null(getOption("future.wait.interval"))) {
    old <- options(future.wait.interval = 0.1)
    on.exit(options(old))
  }
  tryCatch(
    future.apply::future_lapply(X, run_packed, packed, ..., future.chunk.size = 1,
                                future.seed = NULL, future.packages = "vantrel"),
    UnexpectedFutureResultError = function(e) {
      fail("the workers of the future plan returned the result of another future (",
           conditionMessage(e), "); this happens after a run was interrupted. Restart them ",
           "with plan(sequential) followed by the plan you use, e.g. ",
           "plan(sequential); plan(multisession, workers = 2)")
    })
}

# In a worker: the serialized function `packed` applied to x.
run_packed <- function(x, packed, ...) unserialize(packed)(x, ...)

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

# The largest null values over chunks. As inside a routine, a later chunk's
# largest value replaces the running one only when it is strictly greater, so
# a NaN in the first chunk stays and a NaN in a later chunk is passed over.
# Pooled in runs: a run keeps the values of its first chunk and the largest
# non-NaN values of the chunks after it (NA when there are none).
largest_run <- function(values) list(first = values, rest = rep(NA_real_, length(values)))

pool_largest <- function(run, later) {
  list(first = run$first, rest = pmax(run$rest, later$first, later$rest, na.rm = TRUE))
}

largest_of <- function(run) {
  out <- pmax(run$first, run$rest, na.rm = TRUE)
  missing <- is.na(run$first)
  out[missing] <- run$first[missing]
  out
}

# Replicates of a unit that reached its observed value, from its Monte Carlo
# p-value (count + 1) / (n + 1).
exceed_counts <- function(p_unit, n) round(p_unit * (n + 1)) - 1

# --- Tests whose result is one p-value summary: the table test -------------

# A chunk of the table test: cells by row, as the routine reads them.
rc_test_chunk <- function(cells, n_rows, n_cols, type, row_scores, col_scores) {
  # Forced here, so that a worker receives the values, not the caller's frame.
  list(cells, n_rows, n_cols, type, row_scores, col_scores)
  function(b, seed, first) {
    r <- call_rc_test(cells, n_rows, n_cols, b, type, row_scores, col_scores, seed)$result
    list(b = b, statistic = if (first) r[["statistic"]],
         counts = summary_counts(r[["p_value"]], r[["mid_p_value"]], b),
         max_null = largest_run(r[["max_null"]]))
  }
}

# Pools two runs of chunks, the earlier one first: counts add up, the values of
# chunk 0 stay.
combine_single <- function(acc, value) {
  if (is.null(acc)) return(value)
  acc$b <- acc$b + value$b
  acc$counts <- acc$counts + value$counts
  acc$max_null <- pool_largest(acc$max_null, value$max_null)
  acc
}

# The table test over B replicates: the routine's six-element result, by name.
run_rc_test <- function(cells, n_rows, n_cols, B, type, row_scores, col_scores, seed) {
  work <- rc_work * (sum(as.double(cells)) + as.double(n_rows) * n_cols)
  acc <- run_chunks(B, seed, rc_test_chunk(cells, n_rows, n_cols, type, row_scores, col_scores),
                    combine_single, work, summaries = single_interval)
  c(statistic = acc$statistic, pooled_summary(acc$counts, acc$b),
    max_null = largest_of(acc$max_null), replicates = acc$b)
}

# The Wilson interval of a pooled single p-value, for a stopping rule.
single_interval <- function(acc) list(pooled_summary(acc$counts, acc$b)[3:4])

# --- Kept samples: the table null sample and the quadratic-form maxima ------

# A sample of B values is kept whole, as one vector of B doubles into which
# the chunks' values are written in place, in chunk order. Besides it a call
# holds a few chunks' values at a time (the routine's output and the copy
# that .C makes, the values, their places) and, under a parallel plan, the
# values of every worker's run until they are written: check up front that
# all of it fits. `work`: the bytes that a chunk takes besides its values.
check_sample_memory <- function(B, size, what, work = 0) {
  chunk <- 8 * min(as.double(B), size)
  runs <- if (parallel_plan()) 8 * as.double(B) else 0
  bytes <- 8 * as.double(B) + 5 * chunk + runs + work
  advice <- "ask for a smaller B"
  if (work >= 0.1 * bytes) {
    advice <- sprintf("%s (%s of it is the working memory for the table, which B does not change)",
                      advice, format_bytes(work))
  }
  check_memory(bytes, sprintf("%s of B = %.0f values", what, B), advice)
}

# A kept sample of B values: combine() for run_chunks(), whose chunk
# functions return list(values). In this process it writes the values of each
# chunk, or of each run of chunks that a worker returns (a list of its chunks'
# values), into one vector in place, in the order combine() receives them
# (chunk order), and returns TRUE; a vector bound once in this closure is not
# copied by the writes. In a worker it keeps its run's values as a list.
# sample() returns the vector.
sample_collector <- function(B) {
  here <- Sys.getpid()
  x <- NULL
  filled <- 0
  write <- function(v) {
    if (!is.list(v)) return(invisible())
    if (is.null(x)) x <<- numeric(B)
    for (values in v) {
      x[filled + seq_along(values)] <<- values
      filled <<- filled + length(values)
    }
  }
  list(combine = function(acc, value) {
         if (Sys.getpid() != here) return(c(acc, value))
         write(acc)
         write(value)
         TRUE
       },
       sample = function() x)
}

# The sample of B values that run_chunks() gathers from chunk_fun, whose
# chunks return list(values).
run_kept_sample <- function(B, seed, chunk_fun, work, most = max_chunk) {
  kept <- sample_collector(B)
  run_chunks(B, seed, chunk_fun, kept$combine, work, most)
  kept$sample()
}

rc_null_chunk <- function(row_margins, col_margins, type, row_scores, col_scores) {
  list(row_margins, col_margins, type, row_scores, col_scores)
  function(b, seed, first) {
    list(call_rc_null(row_margins, col_margins, b, type, row_scores, col_scores, seed)$null_stats)
  }
}

# The null sample of a table statistic, B values, given the margins.
run_rc_null <- function(row_margins, col_margins, B, type, row_scores, col_scores, seed) {
  work <- rc_work * (sum(as.double(row_margins)) +
                       as.double(length(row_margins)) * length(col_margins))
  check_sample_memory(B, chunk_size_for(work), "the null sample")
  run_kept_sample(B, seed, rc_null_chunk(row_margins, col_margins, type, row_scores, col_scores),
                  work)
}

# Each chunk's maxima are multiplied by 2^exponent (exact, one rounding at
# most) as they arrive, so that the whole sample is never copied.
sphere_chunk <- function(transform, forms, dim, n_forms, exponent) {
  list(transform, forms, dim, n_forms, exponent)
  function(b, seed, first) {
    q <- call_sphere_maxquad(transform, forms, dim, n_forms, b, seed)$max_q
    list(if (exponent == 0) q else q * 2^exponent)
  }
}

# B maxima of quadratic forms (transform and forms by row), each times
# 2^exponent, an exponent between -1074 and 1023.
run_sphere_maxquad <- function(transform, forms, dim, n_forms, B, seed, exponent = 0) {
  work <- sphere_work * as.double(dim) * dim * (n_forms + 1)
  check_sample_memory(B, chunk_size_for(work), "the sample of maxima")
  run_kept_sample(B, seed, sphere_chunk(transform, forms, dim, n_forms, exponent), work)
}

# --- Tests of units combined by sum and maximum ------------------------------

# What a chunk of C_vn_multi or C_vn_diffnet contributes; the observed
# statistics, the same in every chunk, come from chunk 0 alone.
combined_counts <- function(out, stat, unit_p, b, first) {
  r <- out$result
  list(b = b, observed = if (first) r[c("observed_sum", "observed_max")],
       sum = summary_counts(r[["sum_p_value"]], r[["sum_mid_p_value"]], b),
       max = summary_counts(r[["max_p_value"]], r[["max_mid_p_value"]], b),
       largest = largest_run(r[c("largest_null_sum", "largest_null_max")]),
       unit_obs = if (first) out[[stat]], exceed = exceed_counts(out[[unit_p]], b))
}

combine_combined <- function(acc, value) {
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
  result <- c(acc$observed, sum4, max4, largest_of(acc$largest))
  names(result) <- combined_fields
  list(result = result, unit_obs = acc$unit_obs, unit_p = (acc$exceed + 1) / (d + 1),
       replicates = acc$b)
}

# The Wilson intervals of the pooled sum and maximum, for a stopping rule.
combined_intervals <- function(acc) {
  list(pooled_summary(acc$sum, acc$b)[3:4], pooled_summary(acc$max, acc$b)[3:4])
}

multi_chunk <- function(codes, n_obs, n_vars, n_groups, labels, n_levels, cluster_ids,
                        n_clusters, ordinal) {
  list(codes, n_obs, n_vars, n_groups, labels, n_levels, cluster_ids, n_clusters, ordinal)
  function(b, seed, first) {
    out <- call_multi(codes, n_obs, n_vars, n_groups, labels, n_levels, cluster_ids, n_clusters,
                      ordinal, b, seed)
    combined_counts(out, "stat_obs", "p_var", b, first)
  }
}

# The multi-variable test over B replicates: list(result, unit_obs, unit_p).
run_multi <- function(codes, n_obs, n_vars, n_groups, labels, n_levels, cluster_ids, n_clusters,
                      ordinal, B, seed) {
  work <- multi_work * (as.double(n_obs) * (n_vars + 1) + as.double(n_groups) * sum(n_levels))
  combined_result(run_chunks(B, seed, multi_chunk(codes, n_obs, n_vars, n_groups, labels,
                                                  n_levels, cluster_ids, n_clusters, ordinal),
                             combine_combined, work, summaries = combined_intervals))
}

diffnet_chunk <- function(x, n_obs, n_vars, n_groups, labels, cluster_ids, n_clusters) {
  list(x, n_obs, n_vars, n_groups, labels, cluster_ids, n_clusters)
  function(b, seed, first) {
    out <- call_diffnet(x, n_obs, n_vars, n_groups, labels, cluster_ids, n_clusters, b, seed)
    combined_counts(out, "q_obs", "p_edge", b, first)
  }
}

# The network test over B replicates: list(result, unit_obs, unit_p).
run_diffnet <- function(x, n_obs, n_vars, n_groups, labels, cluster_ids, n_clusters, B, seed) {
  n_edges <- as.double(n_vars) * (n_vars - 1) / 2
  work <- diffnet_work * (as.double(n_obs) * n_vars + n_edges * (as.double(n_obs) + n_groups))
  combined_result(run_chunks(B, seed, diffnet_chunk(x, n_obs, n_vars, n_groups, labels,
                                                    cluster_ids, n_clusters),
                             combine_combined, work, summaries = combined_intervals))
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
