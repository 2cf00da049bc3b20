# Results of the Monte Carlo tests: "htest" objects with the mid-p-value, the
# 95% Wilson interval of the Monte Carlo p-value and the settings of the run as
# extra components, under the class "vn_htest" for printing and plotting.

# summary4: p-value, mid-p-value, lower and upper end of the Wilson interval.
# parameter: as in "htest" objects, left out when NULL.
# units: the per-variable or per-edge table, which gains the Holm and
# Benjamini-Hochberg adjusted p-values; unit.df: the degrees of freedom of
# each unit's chi-squared reference, whose sum is the reference of the sum.
new_vn_htest <- function(kind, statistic, summary4, method, data.name, B, seed, ...,
                         parameter = NULL, units = NULL, unit.df = NULL) {
  ci <- summary4[3:4]
  # B of a run under a stopping rule: the replicates used, with the rule and
  # its decision on the p-values (the maximum's too, when there is one).
  rule <- attr(B, "rule")
  stop_rule <- if (!is.null(rule)) {
    B <- as.vector(B)
    intervals <- list(ci, list(...)[["max"]]$p.value.ci)
    c(unclass(rule), decision = stop_decision(rule$alpha, Filter(Negate(is.null), intervals)))
  }
  attr(ci, "conf.level") <- 0.95
  if (!is.null(units)) {
    if (!is.null(unit.df)) {
      at <- match("statistic", names(units))
      units <- cbind(units[seq_len(at)], df = unit.df, units[-seq_len(at)])
      parameter <- c(df = sum(unit.df))
    }
    units <- adjusted_p_values(units, "p.value", "p")
  }
  structure(c(list(statistic = statistic),
              if (!is.null(parameter)) list(parameter = parameter),
              list(p.value = summary4[1], method = method, data.name = data.name,
                   mid.p.value = summary4[2], p.value.ci = ci, B = B, seed = seed,
                   kind = kind, ...),
              if (!is.null(stop_rule)) list(stop.rule = stop_rule),
              if (!is.null(units)) list(units = units),
              list(call = result_call())),
            class = c("vn_htest", "htest"))
}

# The per-unit table with the p-values of its column `from` adjusted over all
# units, added as the columns <to>.holm (Holm's, family-wise error) and
# <to>.BH (Benjamini-Hochberg's, false discovery rate).
adjusted_p_values <- function(units, from, to) {
  units[[paste0(to, ".holm")]] <- stats::p.adjust(units[[from]], "holm")
  units[[paste0(to, ".BH")]] <- stats::p.adjust(units[[from]], "BH")
  units
}

# What to write in place of simulate.p.value = TRUE, the argument with which
# chisq.test() and fisher.test() simulate, in a call of a function whose
# arguments are `formal`: "" when it is not among the unused arguments
# `extra` or the function runs no replicates.
simulate_hint <- function(extra, formal) {
  if (!"simulate.p.value" %in% extra || !"B" %in% formal) return("")
  paste0("; vantrel's tests need no simulate.p.value: ",
         if ("method" %in% formal) {
           paste0("for a Monte Carlo p-value write method = \"shuffle\" or method = ",
                  "\"tables\" with B = the number of replicates (or B = \"auto\"); ",
                  "method = \"auto\", the default, is exact where the tables are few enough")
         } else {
           "B = gives the number of replicates (or B = \"auto\")"
         })
}

# The order of the units from the strongest: smallest p-value first, and
# among equal p-values the largest statistic. The print-out, the summary and
# the heat map list the units in this order.
strongest_first <- function(units) order(units$p.value, -units$statistic)

# Degrees of freedom of the chi-squared reference of a Pearson statistic of
# a table, counting the rows and columns with observations.
chisq_reference_df <- function(row_totals, col_totals) {
  (sum(row_totals > 0) - 1L) * (sum(col_totals > 0) - 1L)
}

# What a run under a stopping rule decided, in words.
stop_rule_text <- function(rule, used) {
  n <- function(v) format(v, big.mark = ",", scientific = FALSE)
  decided <- c(below = "every p-value is clearly below", above = "every p-value is clearly above",
               apart = "each p-value is clearly on one side of")
  sprintf("B = \"auto\": %s alpha = %s after %s replicates (at most %s)",
          if (is.na(rule$decision)) "no decision on" else decided[[rule$decision]],
          format(rule$alpha), n(used), n(rule$max))
}

fmt <- function(x, digits) format(x, digits = max(1L, digits - 3L))

print.vn_htest <- function(x, digits = getOption("digits"), n = 5L, ...) {
  check_print_rows(n)
  # A p-value that is a bound is printed as one, with the two-table details.
  bound <- if (isTRUE(x$p.value.bound)) x$p.value
  if (!is.null(bound)) x$p.value <- NULL
  # print.htest() without `n`, which its `...` would hand on to print.default()
  # and its `na.print`
  print(structure(x, class = "htest"), digits = digits, ...)
  if (!is.null(x$p.value.ci)) {
    # B may exceed the integer range
    n_rep <- format(x$B, scientific = FALSE)
    source <- if (is.na(x$seed)) sprintf("%s null values", n_rep) else
      sprintf("%s replicates, seed %d", n_rep, x$seed)
    cat(sprintf("Monte Carlo: %s; mid-p-value = %s\n", source, fmt(x$mid.p.value, digits)))
    # Shown to 10 decimals: an end that rounding leaves at 1e-19 reads as 0.
    ci <- round(x$p.value.ci, 10)
    cat(sprintf("95%% Wilson interval of the Monte Carlo p-value: %s to %s\n",
                fmt(ci[1], digits), fmt(ci[2], digits)))
    if (!is.null(x$stop.rule)) cat_wrapped(stop_rule_text(x$stop.rule, x$B))
  }
  if (isTRUE(x$exact) && !identical(x$kind, "two_table")) {
    cat(sprintf("Exact: no Monte Carlo error; mid-p-value = %s\n", fmt(x$mid.p.value, digits)))
  }
  # the tests of many units say so in their summary() instead
  if (!is.null(x$parameter) && "df" %in% names(x$parameter) && is.null(x[["units"]])) {
    cat(if (isTRUE(x$exact)) sub("Monte Carlo$", "exact", df_note) else df_note, "\n", sep = "")
  }
  dropped <- x[["na.dropped"]]
  if (!is.null(dropped) && dropped > 0L) {
    cat(sprintf("%d observation%s with missing values dropped\n", dropped,
                if (dropped == 1L) "" else "s"))
  }
  # [[ ]] rather than $: "max" must not match "max.null" partially.
  mx <- x[["max"]]
  # With one unit the maximum is the sum, and is not shown again.
  if (!is.null(mx) && !identical(nrow(x[["units"]]), 1L)) {
    cat_wrapped(sprintf("Maximum over %s: %s = %s, p-value = %s, mid-p-value = %s", x[["unit"]],
                        names(mx$statistic), fmt(mx$statistic, digits),
                        format.pval(mx$p.value, digits = max(1L, digits - 3L)),
                        fmt(mx$mid.p.value, digits)))
  }
  if (!is.null(x$linear)) {
    cat(sprintf("T = %s, its permutation mean = %s and standard deviation = %s\n",
                fmt(x$linear[["T"]], digits), fmt(x$linear[["E T"]], digits),
                fmt(x$linear[["sd T"]], digits)))
  }
  if (identical(x$kind, "two_table") && isTRUE(x$exact)) {
    cat_wrapped(sprintf(paste0("Exact: the conditional law of T1 given both tables' margins and ",
                               "T1 + T2, over %d value%s; no Monte Carlo error"),
                        nrow(x$conditional.law), if (nrow(x$conditional.law) == 1L) "" else "s"))
    cat(sprintf("Probability of the values of T1 with mid-p-value <= %s: %s\n",
                format(x$alpha), fmt(x$alpha.mass, digits)))
  } else if (identical(x$kind, "two_table")) {
    count <- function(v) format(v, big.mark = ",", scientific = FALSE)
    cat(sprintf("Chains: %d of %s iterations each, seed %d\n", x$chains, count(x$iterations), x$seed))
    cat(sprintf("(%s samples after %s burn-in, thinned by %d)\n", count(x$n_samples),
                count(x$burn_in), x$thin))
    cat_wrapped(sprintf("Mid-p-values of the chains: %s",
                        paste(fmt(x$chain.p.values, digits), collapse = ", ")))
    if (!is.null(bound)) {
      cat_wrapped(sprintf(paste0("p-value < %s, a bound, not an estimate: no chain recorded the ",
                                 "observed T1; the bound adds 3 in all the chains' samples, for ",
                                 "the values that no sample took, to the estimated probability ",
                                 "of the values recorded so rarely that they may be less ",
                                 "probable than the observed one"),
                          fmt(bound, digits)))
    } else {
      cat(sprintf("Monte Carlo standard error: %s\n",
                  if (is.na(x$p.value.se)) "needs 2 chains" else fmt(x$p.value.se, digits)))
    }
    ci <- x$p.value.interval
    if (is.null(bound) && !is.null(ci) && !anyNA(ci)) {
      cat(sprintf("95%% interval of the mean mid-p-value (t, %d df): %s to %s\n",
                  attr(ci, "df"), fmt(ci[1], digits), fmt(ci[2], digits)))
    }
    cat(sprintf("Acceptance rate: %s\n", fmt(x$acceptance.rate, digits)))
    cat(sprintf("Probability of the values of T1 with mid-p-value <= %s: %s\n",
                format(x$alpha), fmt(x$alpha.mass, digits)))
  }
  units <- x[["units"]]
  if (!is.null(units)) {
    # the Monte Carlo columns; summary() has the asymptotic ones and the notes
    shown <- units[strongest_first(units), !startsWith(names(units), "p.asymp"), drop = FALSE]
    cat(sprintf("\nPer %s, by p-value:\n", sub("s$", "", x[["unit"]])))
    print(utils_head_df(shown, n), digits = max(1L, digits - 3L), row.names = FALSE)
    if (nrow(shown) > n) cat(sprintf("... and %d more\n", nrow(shown) - n))
    cat_wrapped(sprintf("summary() adds notes on these p-values%s%s.",
                        if (adjusted_floor(nrow(units), x$B)) {
                          " (p.holm cannot fall below 0.05 at this B)"
                        } else "",
                        if (!is.null(units$p.asymp)) " and the asymptotic ones (p.asymp)" else ""))
  }
  cat("\n")
  invisible(x)
}

df_note <- "df: of the chi-squared reference, for orientation; the p-values are Monte Carlo"

# The notes on the per-unit p-values of a result of many units, one
# paragraph each, for its summary(): what the columns are, what the maximum
# and the adjustments control, what unequal degrees of freedom do to the sum
# and the maximum, and when B keeps the adjusted p-values above 0.05.
unit_notes <- function(x) {
  units <- x[["units"]]
  unit <- x[["unit"]]
  one <- sub("s$", "", unit)
  asymptotic <- !is.null(units$p.asymp)
  df <- units$df
  c(paste0("p.holm: Holm-adjusted, family-wise error; p.BH: Benjamini-Hochberg-adjusted, false ",
           "discovery rate.",
           if (asymptotic) paste0(" p.asymp: asymptotic, from the chi-squared reference with df ",
                                  "degrees of freedom, with its own Holm (p.asymp.holm) and BH ",
                                  "(p.asymp.BH) adjustments.")),
    if (!is.null(x$parameter) && "df" %in% names(x$parameter)) df_note,
    if (nrow(units) > 1L) {
      sprintf(paste0("The maximum's p-value controls the family-wise error over the %d %s at ",
                     "once; p.holm does so %s by %s."), nrow(units), unit, one, one)
    },
    if (length(unique(df)) > 1L) {
      sprintf(paste0(
        "The %s' degrees of freedom differ (%d to %d): the sum and the maximum add and compare ",
        "raw statistics, which grow with the df, so %s with many df dominate both and a strong ",
        "association of one with few df can be missed; the per-%s p-values are on one scale."),
        unit, min(df), max(df), unit, one)
    },
    adjusted_floor_text(nrow(units), x$B, unit, asymptotic))
}

# A line of the print-out, wrapped at the console width.
cat_wrapped <- function(text) {
  cat(strwrap(text, width = getOption("width"), exdent = 2L), sep = "\n")
}

utils_head_df <- function(d, n) d[seq_len(min(n, nrow(d))), , drop = FALSE]

# The number of rows of a per-unit table that print shows: a whole number,
# or Inf for every row.
check_print_rows <- function(n) {
  if (!is.numeric(n) || length(n) != 1L || is.na(n) || n < 0 || (is.finite(n) && n != round(n))) {
    fail("'n' must be a whole number of at least 0, or Inf for every row")
  }
}
