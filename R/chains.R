# Several independent runs of the two-table swap chain, side by side where the
# platform allows, combined into one estimate with its Monte Carlo error.

# Chains of at least this many iterations run in a child process even alone,
# so that an interrupt can stop them (about a tenth of a second of work).
child_iterations <- 1e6

# fun(1), ..., fun(n): through future.apply when the user has set a future
# plan other than sequential (parallel_plan(), as for chunked runs), else in
# forked child processes on unix (at most getOption("mc.cores", 2) at a time)
# when there are several or `long` is TRUE, else one after the other. Every
# element depends only on its index, so the result is the same either way.
run_side_by_side <- function(n, fun, long = FALSE) {
  if (n > 1L && parallel_plan()) {
    return(future_values(seq_len(n), fun))
  }
  cores <- min(n, option_count("mc.cores", 2L))
  if ((long || (n > 1L && cores > 1L)) && .Platform$OS.type == "unix") {
    out <- run_in_children(n, fun, cores)
    failed <- vapply(out, function(o) inherits(o, "try-error") || is.null(o), logical(1))
    if (!any(failed)) return(out)
    # a child that died is rerun here, where its error can be seen
    out[failed] <- lapply(which(failed), fun)
    return(out)
  }
  lapply(seq_len(n), fun)
}

# fun(1), ..., fun(n), each in a forked child (parallel::mcparallel), at most
# `cores` at a time. The session waits for them in short steps, so that an
# interrupt (Ctrl-C, Esc) stops the wait; the children still running are then
# killed. A child that fails gives NULL or a "try-error".
run_in_children <- function(n, fun, cores) {
  out <- vector("list", n)
  running <- list()
  on.exit(stop_children(running))
  start <- function(k) {
    force(k)
    parallel::mcparallel(fun(k), silent = TRUE)
  }
  todo <- seq_len(n)
  while (length(todo) > 0L || length(running) > 0L) {
    while (length(running) < cores && length(todo) > 0L) {
      job <- start(todo[1L])
      running[[as.character(job$pid)]] <- list(job = job, k = todo[1L])
      todo <- todo[-1L]
    }
    done <- parallel::mccollect(lapply(running, `[[`, "job"), wait = FALSE, timeout = 0.05)
    for (pid in names(done)) {
      if (is.null(running[[pid]])) next
      value <- done[[pid]]
      if (!is.null(value)) out[[running[[pid]]$k]] <- value
      running[[pid]] <- NULL
    }
    # a child that ended without a value is collected as NULL and not listed
    gone <- vapply(running, function(r) !child_alive(r$job$pid), logical(1))
    if (any(gone)) {
      parallel::mccollect(lapply(running[gone], `[[`, "job"), wait = FALSE)
      running[gone] <- NULL
    }
  }
  out
}

# Whether a child process still runs (or has ended and not yet been
# collected).
child_alive <- function(pid) {
  isTRUE(tryCatch(tools::pskill(pid, 0L), error = function(e) FALSE))
}

stop_children <- function(running) {
  if (length(running) == 0L) return(invisible())
  pids <- as.integer(names(running))
  tools::pskill(pids, tools::SIGKILL)
  # collected so that none is left a zombie; killed, they deliver nothing
  suppressWarnings(parallel::mccollect(lapply(running, `[[`, "job"), wait = TRUE))
  invisible()
}

# The function that runs chain k (at level alpha, or another), for
# run_side_by_side(): its environment holds the chains' inputs alone, so that
# a worker receives only those.
chain_runner <- function(cells1, cells2, n_rows, n_cols, n_samples, burn_in, thin, row_scores,
                         col_scores, alpha, seeds) {
  list(cells1, cells2, n_rows, n_cols, n_samples, burn_in, thin, row_scores, col_scores, alpha,
       seeds)
  function(k, level = alpha) {
    call_rc_two(cells1, cells2, n_rows, n_cols, n_samples, burn_in, thin, row_scores,
                col_scores, level, seeds[k])$result
  }
}

# The function that finds chain k's rare_mass(), for run_side_by_side().
rare_mass_runner <- function(runner, count, n_samples) {
  list(runner, count, n_samples)
  function(k) rare_mass(function(a) runner(k, a)[["alpha_mass"]], count, n_samples)
}

# The estimated probability of the values of T1 that one chain recorded at
# most `count` times in its n_samples samples, from reruns of the chain at
# other levels: alpha_mass(a) is the total probability of the least probable
# values whose mid-p-value is at most a. Values are taken in from the least
# probable. From the mass q of those taken so far, level q + d with
# d = (count + 0.5) / (2 n) takes in the next value only if it was recorded
# at most `count` times (its mid-p-value is q plus half its probability), and
# with it any further values that fit, all recorded as rarely; when it takes
# in nothing, no rarely recorded value is left. Longer reaches (2d, 4d, ...)
# save reruns: one is kept only when the last value it takes in, whose
# mid-p-value is the new mass Q less half its probability, is rare (the level
# Q - d then leaves it out), and halved otherwise. Each level costs a rerun of
# the chain, from the same seed and so through the same states; about 10 to
# 20 reruns find the mass.
rare_mass <- function(alpha_mass, count, n_samples) {
  d <- (count + 0.5) / (2 * n_samples)
  q <- 0
  reach <- d
  repeat {
    more <- alpha_mass(min(1, q + reach))
    if (!(more > q)) return(q)
    if (reach == d || alpha_mass(more - d) < more) {
      q <- more
      reach <- 2 * reach
    } else {
      reach <- max(d, reach / 2)
    }
  }
}

# The count at or below which a chain's recorded value may still be less
# probable than an observed value that no chain recorded: the rule of three
# puts the observed value's probability below 3 / (all samples), and a value
# of that probability is recorded at most this often by 99% of chains
# (counting the samples as independent); at least 1.
rare_count <- function(chains) max(1, stats::qpois(0.99, 3 / chains))

# The chains' results combined: mean mid-p-value, its standard error from the
# spread between chains and a 95% interval from the t distribution with
# chains - 1 degrees of freedom, with a warning when the chains disagree by
# more than max_se (saying whether longer chains can help). A chain that never
# recorded the observed T1 has mid-p-value 0 by construction; when none did,
# the p-value is a bound instead (bound = TRUE): 3 / (all recorded samples)
# for the values that no chain recorded, the observed one among them, plus
# the mean over the chains of the mass of the values each recorded at most
# rare_count() times, which may be less probable than the observed one.
# rare_masses(count) gives the chains' masses of those values (rare_mass());
# NULL leaves them out.
combine_chains <- function(runs, max_se, n_samples, rare_masses = NULL) {
  p <- vapply(runs, `[[`, 0, "mid_p_value")
  chains <- length(p)
  se <- if (chains > 1L) stats::sd(p) / sqrt(chains) else NA_real_
  estimate <- mean(p)
  never <- sum(p == 0)
  bound <- never == chains
  rare <- NULL
  if (bound) {
    count <- rare_count(chains)
    rare <- if (is.null(rare_masses)) 0 else mean(unlist(rare_masses(count)))
    unseen <- 3 / (chains * as.double(n_samples))
    estimate <- min(1, unseen + rare)
    se <- NA_real_
    warning(sprintf(paste0(
      "no chain recorded the observed T1 after its burn-in: the observed value was never ",
      "revisited, and a chain's mid-p-value is then 0 by construction. The p-value is reported ",
      "as a bound instead, p < %s = %s + %s: 3 / (%s samples of all chains) for the values of ",
      "T1 that no sample took, the observed one among them, and the estimated probability of ",
      "the values that a chain recorded at most %d time%s, which may be less probable than the ",
      "observed one (95%%, counting the samples as independent; correlated samples make the ",
      "bound larger)"),
      format(estimate, digits = 2), format(unseen, digits = 2), format(rare, digits = 2),
      format(chains * as.double(n_samples), big.mark = ",", scientific = FALSE), count,
      if (count == 1) "" else "s"), call. = FALSE)
  } else if (never > 0L) {
    warning(sprintf(paste0(
      "%d of the %d chains never recorded the observed T1 after its burn-in: their ",
      "mid-p-value 0 is a floor, not an estimate, and pulls the mean down; run longer chains"),
      never, chains), call. = FALSE)
  } else if (chains > 1L && se > max_se) {
    levels <- chain_levels(p)
    if (length(levels) > 1L) {
      warning(sprintf(paste0(
        "the %d chains disagree, and their mid-p-values fall on %d separate levels (about %s): ",
        "longer chains do not help. The likely reason is values of T1 of equal, or nearly ",
        "equal, probability next to the observed one: each chain ranks them in an order fixed ",
        "by chance, and its mid-p-value jumps with that order"),
        chains, length(levels), paste(format(levels, digits = 2), collapse = ", ")),
        call. = FALSE)
    } else {
      longer <- n_samples * max(2, ceiling((se / max_se)^2))
      warning(sprintf(paste0("the %d chains disagree: their mid-p-values range from %s to %s, a ",
                             "Monte Carlo standard error of %s (more than max_se = %s); run ",
                             "longer chains, for example n_samples = %s, until they agree"),
                      chains, format(min(p), digits = 3), format(max(p), digits = 3),
                      format(se, digits = 2), format(max_se), format(longer, scientific = FALSE)),
              call. = FALSE)
    }
  }
  half <- if (chains > 1L) stats::qt(0.975, chains - 1L) * se else NA_real_
  interval <- if (bound) c(0, estimate) else c(max(0, estimate - half), min(1, estimate + half))
  list(p = estimate, se = se, chain_p = p, bound = bound, rare_mass = rare,
       interval = structure(interval, conf.level = 0.95, df = chains - 1L),
       alpha_mass = mean(vapply(runs, `[[`, 0, "alpha_mass")),
       acceptance = mean(vapply(runs, `[[`, 0, "acceptance_rate")))
}

# The levels on which the chains' mid-p-values fall, when they fall on
# separate ones: the sorted values are cut at their j largest gaps, for the
# largest j at which every cut gap is at least 20 times the largest spread
# within a level. At least two gaps must stay within levels to measure that
# spread, so 4 chains can show 2 levels, 5 chains 3; with fewer chains noise
# would split too often. One level (the mean) when there is no such cut.
chain_levels <- function(p) {
  v <- sort(p)
  k <- length(v)
  if (k < 4L) return(mean(v))
  gaps <- diff(v)
  widest <- order(gaps, decreasing = TRUE)
  for (j in seq.int(k - 3L, 1L)) {
    cut <- sort(widest[seq_len(j)])
    level <- findInterval(seq_len(k), cut + 1L)
    spread <- max(tapply(v, level, function(s) diff(range(s))))
    if (min(gaps[cut]) > 0 && min(gaps[cut]) >= 20 * spread) {
      return(as.vector(tapply(v, level, mean)))
    }
  }
  mean(v)
}
