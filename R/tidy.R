# Results as data: glance() and tidy() for the generics of package generics
# (and broom, which re-exports them), registered when generics is loaded
# (S3method(generics::tidy, vn_htest) in NAMESPACE); as.data.frame(),
# summary() and the call that update() needs.

# The user's call of the exported test that is making a result, for
# update(): the outermost frame that runs one of them, its arguments named.
# A generic's dispatch argument `x` stays first and unnamed, so that the call
# dispatches again to the same method; a formula there is named `formula`,
# the formula method's first argument, as update() and formula() look for it
# (a generic dispatches on its first argument when `x` is not given).
result_call <- function() {
  tests <- list(vn_pvalue, vn_table_test, vn_two_table_test, vn_multi_test, vn_network_test)
  generics <- list(vn_table_test, vn_multi_test, vn_network_test)
  is_one_of <- function(f, fs) {
    for (g in fs) if (identical(f, g)) return(TRUE)
    FALSE
  }
  for (i in seq_len(sys.nframe())) {
    f <- sys.function(i)
    if (!is_one_of(f, tests)) next
    call <- match.call(f, sys.call(i), envir = sys.frame(sys.parents()[i]))
    if (is_one_of(f, generics) && "x" %in% names(call)) {
      args <- as.list(call)[-1L]
      at <- match("x", names(args))
      first <- args[at]
      names(first) <- if (inherits(get("x", envir = sys.frame(i)), "formula")) "formula" else ""
      call <- as.call(c(call[[1L]], first, args[-at]))
    }
    return(call)
  }
  NULL
}

# The 95% interval of a result's p-value: the Wilson interval of a Monte
# Carlo p-value; for the two-table test the interval from the t distribution
# with chains - 1 df that the result carries (NA with one chain).
p_value_interval <- function(x) {
  ci <- if (!is.null(x$p.value.ci)) x$p.value.ci else x$p.value.interval
  if (is.null(ci)) c(NA_real_, NA_real_) else as.vector(ci)
}

# The asymptotic p-value of the observed statistic, for orientation beside
# the Monte Carlo or exact one, as chisq.test() gives it: from the
# chi-squared reference with the result's df, or for the standardized
# linear-by-linear statistic Z from the standard normal in the direction of
# the alternative (two-sided, the chi-squared with 1 df of Z^2). NA where the
# statistic has no such reference (the probability of the table, the row
# mean-score sum of squares, the two-table and plain p-value results).
asymptotic_p_value <- function(x) {
  stat <- unname(x$statistic)
  if ("df" %in% names(x$parameter)) {
    return(stats::pchisq(stat, x$parameter[["df"]], lower.tail = FALSE))
  }
  if (identical(x$statistic.type, "linear")) {
    return(switch(x$alternative, two.sided = stats::pchisq(stat^2, 1, lower.tail = FALSE),
                  greater = stats::pnorm(stat, lower.tail = FALSE), less = stats::pnorm(stat)))
  }
  NA_real_
}

# NA for a missing component, so that every row has the same columns.
or_na <- function(value, na = NA) if (is.null(value)) na else unname(value)

# One row per test: the statistic, the reference df where there is one (as
# `parameter`, broom's name), the p-value, whether it is a bound,
# mid-p-value and the interval of the p-value, the asymptotic p-value
# (p.value.asymp, NA without a reference), the number of replicates and
# the seed; for the multi-variable and network tests also the test of the
# maximum and the number of units.
glance_result <- function(x) {
  ci <- p_value_interval(x)
  out <- data.frame(statistic = unname(x$statistic),
                    parameter = if ("df" %in% names(x$parameter)) x$parameter[["df"]] else NA_real_,
                    p.value = x$p.value, p.value.bound = isTRUE(x$p.value.bound),
                    mid.p.value = x$mid.p.value, p.value.low = ci[1], p.value.high = ci[2],
                    p.value.asymp = asymptotic_p_value(x), B = or_na(x$B, NA_real_), seed = or_na(x$seed, NA_integer_),
                    method = x$method, alternative = or_na(x$alternative, NA_character_),
                    stringsAsFactors = FALSE)
  if (!is.null(x$estimate)) {
    # the effect size: the odds ratio with its interval, or Cramer's V
    out$estimate <- unname(x$estimate)
    out$estimate.name <- names(x$estimate)
    ci <- if (is.null(x$conf.int)) c(NA_real_, NA_real_) else as.vector(x$conf.int)
    out$conf.low <- ci[1]
    out$conf.high <- ci[2]
  }
  if (identical(x$kind, "two_table")) {
    out$chains <- x$chains
    out$n_samples <- x$n_samples
  }
  mx <- x[["max"]]
  if (!is.null(mx)) {
    out$max.statistic <- unname(mx$statistic)
    out$max.p.value <- mx$p.value
    out$max.mid.p.value <- mx$mid.p.value
    out$units <- nrow(x$units)
  }
  out
}

# One row per variable or edge (the per-unit table with its adjusted
# p-values); otherwise the one row of the test as glance() gives it, or with
# `strata` one row per stratum of a result with a component `strata` (a
# data frame, or a vector named by stratum).
tidy_result <- function(x, strata = FALSE) {
  if (!is.null(x[["units"]])) {
    units <- as.data.frame(x[["units"]], stringsAsFactors = FALSE)
    rownames(units) <- NULL
    return(units)
  }
  if (strata) return(strata_rows(x[["strata"]]))
  out <- glance_result(x)
  out[intersect(c("statistic", "parameter", "p.value", "mid.p.value", "p.value.low",
                  "p.value.high", "method", "alternative", "estimate", "estimate.name",
                  "conf.low", "conf.high"), names(out))]
}

strata_rows <- function(strata) {
  if (is.data.frame(strata)) {
    if (!"stratum" %in% names(strata) && !is.null(rownames(strata)) &&
        !identical(rownames(strata), as.character(seq_len(nrow(strata))))) {
      strata <- cbind(stratum = rownames(strata), strata, stringsAsFactors = FALSE)
    }
    rownames(strata) <- NULL
    return(strata)
  }
  if (is.atomic(strata) && length(strata) > 0L) {
    labels <- names(strata)
    if (is.null(labels)) labels <- as.character(seq_along(strata))
    return(data.frame(stratum = labels, statistic = unname(strata), stringsAsFactors = FALSE))
  }
  fail("'strata' = TRUE: the result has no strata")
}

# A tibble where package tibble is installed, as broom gives them; the data
# frame otherwise.
as_tidy_frame <- function(d) {
  if (requireNamespace("tibble", quietly = TRUE)) tibble::as_tibble(d) else d
}

tidy.vn_htest <- function(x, strata = FALSE, ...) {
  check_full_names()
  check_no_extra_args(...)
  if (!is.logical(strata) || length(strata) != 1L || is.na(strata)) {
    fail("'strata' must be TRUE or FALSE")
  }
  as_tidy_frame(tidy_result(x, strata))
}

glance.vn_htest <- function(x, ...) {
  check_full_names()
  check_no_extra_args(...)
  as_tidy_frame(glance_result(x))
}

as.data.frame.vn_htest <- function(x, row.names = NULL, optional = FALSE, ...) {
  out <- tidy_result(x)
  if (!is.null(row.names)) rownames(out) <- row.names
  out
}

# What a reader needs of a result: the test, its p-value with interval and
# mid-p-value, the run; for the tests of many units how many pass 0.05
# before and after adjustment, the strongest units and the notes on their
# p-values.
summary.vn_htest <- function(object, n = 5L, ...) {
  check_print_rows(n)
  out <- list(method = object$method, data.name = object$data.name,
              glance = glance_result(object), statistic = object$statistic,
              unit = object[["unit"]], stop.rule = object$stop.rule,
              exact = isTRUE(object$exact), reason.not.exact = object[["reason.not.exact"]])
  units <- object[["units"]]
  # with one unit the maximum is the sum, and is not shown again
  if (!identical(nrow(units), 1L)) out$max <- object[["max"]]
  if (!is.null(units)) {
    out$significant <- c(raw = sum(units$p.value <= 0.05), Holm = sum(units$p.holm <= 0.05),
                         BH = sum(units$p.BH <= 0.05))
    strongest <- units[strongest_first(units), , drop = FALSE]
    out$strongest <- utils_head_df(strongest, n)
    out$units <- nrow(units)
    out$notes <- unit_notes(object)
  }
  structure(out, class = "summary.vn_htest")
}

print.summary.vn_htest <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  g <- x$glance
  num <- function(v) format(v, digits = digits)
  cat(x$method, "\n", sep = "")
  cat("data: ", x$data.name, "\n", sep = "")
  cat(sprintf("%s = %s%s\n", names(x$statistic), num(g$statistic),
              if (is.na(g$parameter)) "" else sprintf(", df = %s", num(g$parameter))))
  interval <- if (anyNA(c(g$p.value.low, g$p.value.high))) "" else
    sprintf(" (95%% interval %s to %s)", num(round(g$p.value.low, 10)), num(g$p.value.high))
  if (g$p.value.bound) {
    cat_wrapped(sprintf(paste0("p-value < %s, a bound, not an estimate: no chain recorded the ",
                               "observed T1"), num(g$p.value)))
  } else {
    cat(sprintf("p-value%s = %s%s, mid-p-value = %s\n",
                if (is.na(g$alternative)) "" else sprintf(" (%s)", g$alternative),
                num(g$p.value), interval, num(g$mid.p.value)))
  }
  if (!is.na(g$p.value.asymp)) {
    cat(sprintf("asymptotic p-value = %s (%s), for orientation\n", num(g$p.value.asymp),
                if (is.na(g$parameter)) "standard normal" else
                  sprintf("chi-squared with %s df", num(g$parameter))))
  }
  if (x$exact) {
    cat("exact: no Monte Carlo error\n")
  } else if (!is.null(g$chains)) {
    cat(sprintf("%d chains of %s samples, seed %d\n", g$chains,
                format(g$n_samples, big.mark = ",", scientific = FALSE), g$seed))
  } else if (is.na(g$seed)) {
    cat(sprintf("%s null values\n", format(g$B, scientific = FALSE)))
  } else {
    cat(sprintf("%s replicates, seed %d\n", format(g$B, scientific = FALSE), g$seed))
  }
  if (!is.null(x$reason.not.exact)) cat_wrapped(x$reason.not.exact)
  if (!is.null(x$stop.rule)) cat_wrapped(stop_rule_text(x$stop.rule, g$B))
  if (!is.null(x$max)) {
    cat(sprintf("Maximum over %s: %s = %s, p-value = %s\n", x$unit, names(x$max$statistic),
                num(x$max$statistic), num(x$max$p.value)))
  }
  if (!is.null(x$significant)) {
    s <- x$significant
    cat(sprintf("%s of %d %s at p <= 0.05; after Holm's adjustment %s, after BH's %s\n",
                s[["raw"]], x$units, x$unit, s[["Holm"]], s[["BH"]]))
    if (nrow(x$strongest) > 0L) {
      cat(sprintf("Strongest %s:\n", x$unit))
      print(x$strongest, digits = digits, row.names = FALSE)
    }
    for (note in x$notes) cat_wrapped(note)
  }
  invisible(x)
}
