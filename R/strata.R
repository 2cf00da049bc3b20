# Stratified tables: independence of rows and columns within each stratum,
# with both margins fixed in every stratum and the strata independent. The
# null statistics of the strata (R/tables.R) are added replicate by
# replicate; strata in which fewer than two rows or columns hold counts
# always give the same statistic and are left out of the null.

# TRUE for a stratified table: strata given, or a three-way table.
is_stratified <- function(x, strata) {
  !is.null(strata) || (is.array(x) && length(dim(x)) == 3L)
}

# A three-way array of counts (rows x columns x strata), checked like a
# two-way table: whole non-negative counts, at least two rows and columns,
# every stratum's total within the compiled routines' 32-bit counts.
check_count_array <- function(x, name) {
  check_count_cells(x, name)
  d <- dim(x)
  if (d[3] < 1L) fail(sprintf("'%s' must have at least one stratum", name))
  totals <- apply(x, 3L, function(s) sum(as.double(s)))
  if (any(totals > int_max)) {
    fail(sprintf("the counts of each stratum of '%s' must add up to at most %d", name, int_max))
  }
  storage.mode(x) <- "integer"
  if (is.null(dimnames(x)[[3L]])) {
    dimnames(x) <- c(if (is.null(dimnames(x))) list(NULL, NULL) else dimnames(x)[1:2],
                     list(as.character(seq_len(d[3]))))
  }
  x
}

# The stratified table from a three-way table, or from factors x, y and
# strata (missing values dropped from all three together).
strata_from_input <- function(x, y, strata, xname, yname, sname) {
  if (is.array(x) && length(dim(x)) == 3L) {
    if (!is.null(y)) fail("'y' must be NULL when 'x' is a table or array of counts")
    if (!is.null(strata)) {
      fail(paste("'strata' must be NULL when 'x' is a three-way table:",
                 "its third dimension holds the strata"))
    }
    arr <- check_count_array(unclass(x), "x")
    empty <- apply(arr, 3L, sum) == 0
    if (any(empty)) {
      warning(sprintf("'x': %d stratum(s) without counts (%s) left out", sum(empty),
                      first_few(dimnames(arr)[[3L]][empty])), call. = FALSE)
      if (all(empty)) fail("'x' has no counts in any stratum")
      arr <- arr[, , !empty, drop = FALSE]
    }
    return(list(table = arr, data.name = xname, na.dropped = 0L))
  }
  if (is.matrix(x) || is.array(x)) {
    if (length(dim(x)) == 2L) {
      fail(paste0("'strata' must be a factor of the observations, given with factors 'x' and ",
                  "'y'; a two-way table has no observations to stratify: give the counts as a ",
                  "three-way table (rows x columns x strata)"))
    }
    fail("'x' must be a two-way or three-way table of counts")
  }
  if (is.null(y)) {
    fail("'strata' needs factors 'x' and 'y' of the observations, or a three-way table 'x'")
  }
  if (is.list(x) || !is.atomic(x)) fail("'x' must be a table or matrix of counts, or a factor")
  n <- length(x)
  check_some_complete(list(x = x, y = y, strata = strata), c(xname, yname, sname))
  complete <- complete_observations(list(x, y, strata), n, c(xname, yname, sname))
  x <- as_factor(complete$inputs[[1L]], "x", length(complete$inputs[[1L]]))
  n <- length(x)
  y <- as_factor(complete$inputs[[2L]], "y", n)
  strata <- droplevels(as_factor(complete$inputs[[3L]], "strata", n))
  if (nlevels(x) < 2L) fail("'x' must have at least 2 levels")
  if (nlevels(y) < 2L) fail("'y' must have at least 2 levels")
  counts <- table(x, y, strata, dnn = c(xname, yname, sname))
  list(table = check_count_array(unclass(counts), "x"),
       data.name = paste(xname, "and", yname, "by", sname), na.dropped = complete$dropped)
}

# Stops, naming the inputs, when no observation has a value in every one of
# `inputs` (named by argument, with the expressions the user wrote as
# `written`): most often strata missing throughout.
check_some_complete <- function(inputs, written) {
  n <- length(inputs[[1L]])
  per_value <- vapply(inputs, function(v) is.atomic(v) && is.null(dim(v)) && length(v) == n, TRUE)
  if (n == 0L || !all(per_value)) return(invisible())
  missing <- lapply(inputs, is.na)
  if (!all(Reduce(`|`, missing))) return(invisible())
  label <- stats::setNames(ifelse(names(inputs) == written, sprintf("'%s'", written),
                                  sprintf("'%s' (%s)", names(inputs), written)), names(inputs))
  counts <- vapply(missing, sum, 0)
  everywhere <- counts == n
  if (everywhere[["strata"]]) {
    fail(sprintf(paste0("%s is missing (NA) for every one of the %d observations, so none can ",
                        "be placed in a stratum: give each observation its stratum, or leave ",
                        "out 'strata' to test one table"), label[["strata"]], n))
  }
  if (any(everywhere)) {
    fail(sprintf("%s %s missing (NA) for every one of the %d observations",
                 paste(label[everywhere], collapse = " and "),
                 if (sum(everywhere) > 1L) "are" else "is", n))
  }
  fail(sprintf(paste0("no observation has a value in each of %s: every one of the %d ",
                      "observations is missing (NA) in one of them (%s)"),
               paste(label, collapse = ", "), n,
               paste(sprintf("%d in %s", counts, label)[counts > 0], collapse = ", ")))
}

# The kernels of the strata that can vary, with the scores and the factor of
# the summed statistic, the per-stratum statistics on the user's scale, and
# for the linear-by-linear statistic its parts T, E T and sd T.
strata_setup <- function(arr, statistic, code, row_scores, col_scores, method, for_test) {
  n_strata <- dim(arr)[3L]
  tabs <- lapply(seq_len(n_strata), function(s) arr[, , s])
  tested <- !vapply(tabs, table_is_fixed, TRUE)
  rows <- rep(list(row_scores), n_strata)
  cols <- rep(list(col_scores), n_strata)
  factor <- 1
  parts <- NULL
  if (for_test && statistic == "mean_score") {
    # Column scores centred in each stratum, on the scale 2^-e common to all.
    v <- lapply(tabs, function(t) centred_scores(col_scores, colSums(t)))
    cols <- lapply(v, function(s) s$centred)
    factor <- times_pow2(1, 2 * v[[1L]]$e)
    if (!is.finite(factor)) scores_too_large("the mean-score statistic")
  }
  if (for_test && statistic == "linear") {
    parts <- stratified_linear(tabs, row_scores, col_scores)
    rows <- parts$rows
    cols <- parts$cols
    tested <- tested & parts$varies
  }
  methods <- vapply(seq_len(n_strata), function(s) {
    resolve_table_method(method, tabs[[s]], code)
  }, "")
  # Strata that cannot vary get a kernel too, for their constant statistic.
  kernels <- lapply(seq_len(n_strata), function(s) {
    k <- table_kernel(tabs[[s]], code, rows[[s]], cols[[s]],
                      if (tested[s]) methods[s] else "tables")
    k$stratum <- s
    k
  })
  # each stratum's own statistic
  per_stratum <- vapply(kernels, function(k) k$observed, 0) * factor
  if (!is.null(parts)) per_stratum <- ifelse(tested, per_stratum * parts$linear$s / parts$sd, NaN)
  pooling <- NULL
  if (is_pooled_code(code)) {
    # the strata's contributions are pooled before the statistic is formed
    tested <- tested & !vapply(kernels, kernel_is_fixed, TRUE)
    pooling <- pooling_of(code, kernels[tested])
    kernels <- lapply(kernels, function(k) {
      k$pooling <- pooling
      k
    })
  }
  list(kernels = kernels[tested], factor = factor, linear = parts$linear$values, tested = tested,
       methods = ifelse(tested, methods, NA_character_), per_stratum = per_stratum,
       n = vapply(tabs, function(t) sum(as.double(t)), 0), pooling = pooling)
}

# Scores of the stratified linear-by-linear statistic
# Z = sum_k (T_k - E T_k) / sqrt(sum_k Var T_k): in stratum k the row and
# column scores centred over its own margins, the column scores divided by
# the common sqrt(sum_k Var T_k), all on the scale 2^-e of the scores (the
# same in every stratum), so that the kernels' statistics add up to Z.
stratified_linear <- function(tabs, row_scores, col_scores) {
  u <- lapply(tabs, function(t) centred_scores(row_scores, rowSums(t)))
  v <- lapply(tabs, function(t) centred_scores(col_scores, colSums(t)))
  n <- vapply(tabs, function(t) sum(as.double(t)), 0)
  var_k <- ifelse(n >= 2, vapply(u, `[[`, 0, "ss") * vapply(v, `[[`, 0, "ss") / (n - 1), 0)
  s <- sqrt(sum(var_k))
  e <- u[[1L]]$e + v[[1L]]$e
  t_k <- vapply(tabs, function(t) scores_T(t, row_scores, col_scores, u[[1L]]$e, v[[1L]]$e), 0)
  mean_k <- n * vapply(u, `[[`, 0, "mean") * vapply(v, `[[`, 0, "mean")
  values <- c(T = sum(t_k), "E T" = sum(mean_k), "sd T" = times_pow2(s, e))
  if (!all(is.finite(values))) scores_too_large("the linear-by-linear statistic")
  list(rows = lapply(u, function(x) x$centred),
       cols = lapply(v, function(x) if (s > 0) x$centred / s else 0 * x$centred),
       varies = var_k > 0, sd = sqrt(var_k), linear = list(values = values, s = s))
}

# The stratified table with its scores, B and seed resolved last, and its
# strata set up by strata_setup() (as `st`).
strata_setup_input <- function(x, y, strata, statistic, row_scores, col_scores, scores_from_names,
                               B, seed, method, names, for_test) {
  check_scores_flag(scores_from_names)
  input <- with_scores(strata_from_input(x, y, strata, names[1], names[2], names[3]),
                       row_scores, col_scores, scores_from_names)
  input$st <- strata_setup(input$table, statistic, table_statistics[[statistic]],
                           input$row_scores, input$col_scores, method, for_test)
  input$B <- check_B(B, auto = for_test)
  input$seed <- resolve_seed(seed)
  input
}

# The stratified test, called by vn_table_test.default with its checked
# arguments.
stratified_table_test <- function(x, y, strata, statistic, alternative, row_scores, col_scores,
                                  scores_from_names, B, seed, method, names) {
  input <- strata_setup_input(x, y, strata, statistic, row_scores, col_scores, scores_from_names,
                              B, seed, if (method == "exact") "tables" else method, names, TRUE)
  arr <- input$table
  st <- input$st
  n_strata <- dim(arr)[3L]
  n_tested <- sum(st$tested)
  direction <- if (statistic == "linear") alternative else "greater"
  # The exact test, within about a second of work under "auto", over kernels
  # of drawn tables. The probability statistic adds up over the strata like
  # the compiled statistics; the Cochran-Mantel-Haenszel statistics pool the
  # strata first, and are left to Monte Carlo.
  pooled <- is_pooled_code(table_statistics[[statistic]]) && statistic != "probability"
  if (method == "exact" && pooled) {
    exact_refused(sprintf(paste0("the exact test adds up the strata's statistics, and \"%s\" ",
                                 "pools the strata before it forms its statistic"), statistic))
  }
  exact <- if (method %in% c("auto", "exact") && !pooled) {
    kernels <- if (all(st$methods %in% c("tables", NA))) st$kernels else
      strata_setup(arr, statistic, table_statistics[[statistic]], input$row_scores,
                   input$col_scores, "tables", TRUE)$kernels
    if (length(kernels) == 0L) NULL else exact_strata_test(kernels, direction, method == "auto")
  }
  if (!is.null(exact)) st$methods[st$tested] <- "exact"
  if (n_tested == 0L) {
    warn_nothing_to_test(sprintf(
      "in none of the %d strata do two rows and two columns hold counts%s", n_strata,
      if (statistic %in% c("linear", "cmh_mean_score")) " (or do the scores vary)" else ""))
  }
  run <- if (!is.null(exact)) exact else run_strata_test(st$kernels, direction, input$B, input$seed)
  value <- run$statistic * st$factor
  if (statistic == "linear" && n_tested == 0L) value <- NaN
  used <- unique(stats::na.omit(st$methods))
  table_method <- if (length(used) == 1L) used else if (length(used) == 0L) "none" else "both"
  label <- table_statistic_labels[[statistic]]
  extra <- list()
  if (statistic == "linear") {
    label <- paste0(label, ", ", linear_directions[[alternative]])
    extra <- list(alternative = alternative,
                  null.value = c("association of row and column scores" = 0),
                  linear = st$linear)
  }
  how <- if (!is.null(exact)) exact_method_text else
    c(table_method_text, both = "tables drawn or units shuffled, by stratum",
      none = "nothing drawn")[[table_method]]
  df <- if (statistic %in% c("pearson", "lr")) {
    c(df = sum(vapply(seq_len(n_strata)[st$tested], function(s) {
      chisq_reference_df(rowSums(arr[, , s]), colSums(arr[, , s]))
    }, 0)))
  } else if (statistic %in% c("cmh_general", "cmh_mean_score")) {
    c(df = st$pooling$df)
  }
  strata_table <- data.frame(stratum = dimnames(arr)[[3L]], n = st$n, statistic = st$per_stratum,
                             tested = st$tested, method = st$methods, stringsAsFactors = FALSE)
  result <- do.call(new_vn_htest, c(list("table",
               stats::setNames(value, table_statistic_names[[statistic]]), run$summary,
               method = sprintf(paste0("%s permutation test of conditional independence ",
                                       "with fixed margins in each of %d strata, %d of which can ",
                                       "vary (%s; %s)"),
                                if (is.null(exact)) "Monte Carlo" else "Exact", n_strata,
                                n_tested, label, how),
               data.name = input$data.name,
               B = if (is.null(exact)) replicates_used(input$B, run$replicates) else NA_real_,
               seed = input$seed,
               max.null = run$max_null * st$factor, observed = arr, statistic.type = statistic,
               row.scores = input$row_scores, col.scores = input$col_scores,
               core.factor = st$factor,
               table.method = table_method, strata = strata_table, null.kernels = st$kernels,
               na.dropped = input$na.dropped, parameter = df), extra, strata_effects(arr)))
  if (!is.null(exact)) result <- as_exact_result(result, exact)
  if (method == "auto" && is.null(exact) && !pooled && n_tested > 0L) {
    result$reason.not.exact <- exact_declined_text
  }
  result
}

# The null sample of the summed statistic of a stratified table, on the
# user's scale of the scores (as vn_table_null gives it for one table).
stratified_table_null <- function(x, y, strata, statistic, row_scores, col_scores,
                                  scores_from_names, B, seed, method, names) {
  input <- strata_setup_input(x, y, strata, statistic, row_scores, col_scores, scores_from_names,
                              B, seed, method, names, FALSE)
  st <- input$st
  # strata that cannot vary add their constant statistic (to a sum of the
  # strata's statistics; a pooled statistic has them already)
  constant <- if (is.null(st$pooling)) sum(st$per_stratum[!st$tested]) else 0
  if (length(st$kernels) == 0L) return(rep(constant, input$B))
  run_strata_null(st$kernels, input$B, input$seed) + constant
}
