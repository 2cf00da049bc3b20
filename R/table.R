# Permutation tests of a two-way table with both margins fixed.

# Codes of the statistics in the compiled routines. C++ twin: the statistic
# codes in src/rc/rc.h.
compiled_statistics <- c(linear = 0L, mean_score = 1L, pearson = 2L, lr = 3L)
# Codes of the statistics that R computes from whole tables (R/tables.R);
# they never reach the compiled routines.
pooled_statistics <- c(cmh_general = 101L, cmh_mean_score = 102L, probability = 103L)
table_statistics <- c(compiled_statistics, pooled_statistics)
table_statistic_names <- c(linear = "Z", mean_score = "mean-score SS",
                           pearson = "X-squared", lr = "G-squared", cmh_general = "M-squared",
                           cmh_mean_score = "mean-score M-squared", probability = "-log P")
table_statistic_labels <- c(
  linear = "linear-by-linear association", mean_score = "row mean-score sum of squares",
  pearson = "Pearson chi-square", lr = "likelihood-ratio chi-square",
  cmh_general = "generalized Cochran-Mantel-Haenszel, general association",
  cmh_mean_score = "generalized Cochran-Mantel-Haenszel, row mean scores",
  probability = "probability of the table")

# The observed table from a table or matrix of counts, or from two factors
# (rows follow the levels of x, columns those of y).
table_from_input <- function(x, y, xname, yname) {
  if (is.matrix(x) || is.array(x)) {
    if (!is.null(y)) fail("'y' must be NULL when 'x' is a table or matrix of counts")
    if (length(dim(x)) > 3L) fail("'x' must be a two-way or three-way table of counts")
    return(list(table = check_count_matrix(x, "x"), data.name = xname, na.dropped = 0L))
  }
  if (is.null(y)) {
    fail("'x' must be a table or matrix of counts, or a factor with a factor 'y' of the same length")
  }
  if (is.list(x) || !is.atomic(x)) fail("'x' must be a table or matrix of counts, or a factor")
  # Pairs with a missing value are dropped, as chisq.test(x, y) does.
  complete <- complete_observations(list(x, y), length(x), c(xname, yname))
  x <- complete$inputs[[1L]]
  y <- complete$inputs[[2L]]
  n <- length(x)
  x <- as_factor(x, "x", n)
  y <- as_factor(y, "y", n)
  if (nlevels(x) < 2L) fail("'x' must have at least 2 levels")
  if (nlevels(y) < 2L) fail("'y' must have at least 2 levels")
  counts <- table(x, y, dnn = c(xname, yname))
  list(table = check_count_matrix(unclass(counts), "x"),
       data.name = paste(xname, "and", yname), na.dropped = complete$dropped)
}

scores_for <- function(scores, n, labels, from_names, name, what) {
  if (!is.null(scores)) return(check_scores(scores, n, name, what))
  if (isTRUE(from_names)) {
    values <- suppressWarnings(as.numeric(labels))
    if (is.null(labels) || anyNA(values) || !all(is.finite(values))) {
      fail(sprintf("'scores_from_names' is TRUE but the %s names of the table are not all numbers",
                   what))
    }
    return(values)
  }
  as.double(seq_len(n))
}

# `input` with the row and column scores of its table (rows and columns are
# its first two dimensions, also for a three-way table of strata).
with_scores <- function(input, row_scores, col_scores, scores_from_names) {
  d <- dim(input$table)
  labels <- dimnames(input$table)
  input$row_scores <- scores_for(row_scores, d[1L], labels[[1L]], scores_from_names,
                                 "row_scores", "row")
  input$col_scores <- scores_for(col_scores, d[2L], labels[[2L]], scores_from_names,
                                 "col_scores", "column")
  input
}

check_scores_flag <- function(scores_from_names) {
  if (!is.logical(scores_from_names) || length(scores_from_names) != 1L ||
      is.na(scores_from_names)) {
    fail("'scores_from_names' must be TRUE or FALSE")
  }
}

# Everything the compiled table routines need, checked, with the number of
# replicates and the seed resolved last.
table_setup <- function(x, y, statistic, row_scores, col_scores, scores_from_names, B, seed,
                        xname, yname, test = FALSE) {
  check_scores_flag(scores_from_names)
  input <- with_scores(table_from_input(x, y, xname, yname), row_scores, col_scores,
                       scores_from_names)
  input$statistic <- statistic
  input$code <- table_statistics[[statistic]]
  input$B <- check_B(B, auto = test)
  input$seed <- resolve_seed(seed)
  input
}

rc_null_sample <- function(tab, code, row_scores, col_scores, B, seed) {
  run_rc_null(rowSums(tab), colSums(tab), B, code, row_scores, col_scores, seed)
}

vn_table_test.default <- function(x, y = NULL,
                                  statistic = c("pearson", "lr", "linear", "mean_score",
                                                "cmh_general", "cmh_mean_score", "probability"),
                                  row_scores = NULL, col_scores = NULL,
                                  scores_from_names = FALSE,
                                  alternative = c("two.sided", "less", "greater"), B = 2000,
                                  seed = NULL, method = c("auto", "exact", "shuffle", "tables"),
                                  strata = NULL, conf.int = TRUE, conf.level = 0.95, ...,
                                  scores = NULL, p = NULL, rescale.p = FALSE, threads = NULL) {
  check_full_names()
  check_no_extra_args(...)
  check_interval_args(conf.int, conf.level)
  local_threads(threads)
  input <- table_input(x, y, strata, scores, row_scores, col_scores, c(
    arg_text(substitute(x)), arg_text(substitute(y)), arg_text(substitute(strata))))
  x <- input$x
  y <- input$y
  strata <- input$strata
  row_scores <- input$row_scores
  col_scores <- input$col_scores
  statistic <- match_choice(statistic, "statistic")
  alternative <- match_choice(alternative, "alternative")
  method <- match_choice(method, "method")
  if (is_one_way(x, y, strata)) {
    if (alternative != "two.sided") fail("'alternative' applies to two-way tables only")
    return(gof_test(x, statistic, p, rescale.p, B, seed, input$names[1L], method))
  }
  if (!is.null(p)) {
    fail(paste("'p' gives the probabilities of a goodness-of-fit test of one-way counts;",
               "'x' must then be a vector of counts or a one-way table, without 'y' and 'strata'"))
  }
  if (statistic != "linear" && alternative != "two.sided") {
    fail(sprintf(paste0("'alternative' = \"%s\" applies to the linear-by-linear statistic only; ",
                        "%s count as extreme"), alternative,
                 if (statistic == "probability") "the least probable tables" else
                   paste("large values of the", table_statistic_labels[[statistic]])))
  }
  if (is_stratified(x, strata)) {
    return(with_common_odds_interval(
      stratified_table_test(x, y, strata, statistic, alternative, row_scores, col_scores,
                            scores_from_names, B, seed, method, input$names),
      conf.int, conf.level))
  }
  s <- table_setup(x, y, statistic, row_scores, col_scores, scores_from_names, B,
                   seed, input$names[1L], input$names[2L], test = TRUE)
  tab <- s$table
  label <- table_statistic_labels[[statistic]]
  core <- list(row = s$row_scores, col = s$col_scores, factor = 1, fixed = table_is_fixed(tab))
  if (statistic %in% c("linear", "mean_score")) {
    core <- score_statistic_setup(tab, statistic, s$row_scores, s$col_scores)
  }
  direction <- if (statistic == "linear") alternative else "greater"
  # The exact test, within about a second of work under "auto", over the
  # kernel of drawn tables, which then also serves the "tables" method.
  drawn <- if (method %in% c("auto", "exact")) {
    table_kernel(tab, s$code, core$row, core$col, "tables")
  }
  run <- if (!is.null(drawn)) exact_strata_test(list(drawn), direction, method == "auto")
  chosen <- if (!is.null(run)) "exact" else resolve_table_method(method, tab, s$code)
  # Drawn tables, the directional linear-by-linear test and the statistics
  # computed in R, by either method, run as a one-table kernel; the shuffle
  # of the other statistics is one compiled test per chunk.
  kernel_test <- chosen %in% c("exact", "tables") || statistic == "linear" ||
    is_pooled_code(s$code)
  if (kernel_test) {
    kernel <- if (chosen %in% c("exact", "tables") && !is.null(drawn)) drawn else
      table_kernel(tab, s$code, core$row, core$col, if (chosen == "exact") "tables" else chosen)
  }
  if (is_pooled_code(s$code)) core$fixed <- kernel_is_fixed(kernel)
  if (core$fixed) warn_nothing_to_test(fixed_reason(tab, statistic, s$row_scores))
  if (!kernel_test) check_shuffle_memory(tab, B_most(s$B), kept = FALSE)
  extra <- list()
  if (kernel_test) {
    if (is.null(run)) run <- run_strata_test(list(kernel), direction, s$B, s$seed)
    run$z <- run$statistic
    run$statistic <- run$statistic * core$factor
    run$max_null <- run$max_null * core$factor
  }
  if (statistic == "linear") {
    value <- stats::setNames(if (core$fixed) NaN else run$z, table_statistic_names[["linear"]])
    summary4 <- run$summary
    max_null <- run$max_null
    label <- paste0(label, ", ", linear_directions[[alternative]])
    extra <- list(alternative = alternative,
                  null.value = c("association of row and column scores" = 0),
                  linear = c(T = core$T, "E T" = core$mean, "sd T" = core$sd))
  } else if (kernel_test) {
    value <- stats::setNames(run$statistic, table_statistic_names[[statistic]])
    summary4 <- run$summary
    max_null <- run$max_null
  } else {
    # The compiled routine reads the table row by row.
    result <- run_rc_test(as.integer(t(tab)), nrow(tab), ncol(tab), s$B, s$code, core$row,
                          core$col, s$seed)
    value <- stats::setNames(result[["statistic"]] * core$factor,
                             table_statistic_names[[statistic]])
    summary4 <- unname(result[pvalue_fields])
    max_null <- result[["max_null"]] * core$factor
    run <- list(replicates = result[["replicates"]])
  }
  result <- do.call(new_vn_htest, c(list("table", value, summary4,
               method = sprintf("%s permutation test of independence with fixed margins (%s; %s)",
                                if (chosen == "exact") "Exact" else "Monte Carlo", label,
                                if (chosen == "exact") exact_method_text else
                                  table_method_text[[chosen]]),
               data.name = s$data.name,
               B = if (chosen == "exact") NA_real_ else replicates_used(s$B, run$replicates),
               seed = s$seed, max.null = max_null,
               observed = tab, statistic.type = statistic,
               row.scores = s$row_scores, col.scores = s$col_scores,
               core.row.scores = core$row, core.col.scores = core$col,
               core.factor = core$factor, table.method = chosen, na.dropped = s$na.dropped,
               parameter = if (statistic %in% c("pearson", "lr")) {
                 c(df = chisq_reference_df(rowSums(tab), colSums(tab)))
               } else if (statistic %in% c("cmh_general", "cmh_mean_score")) {
                 c(df = kernel$pooling$df)
               }), extra, table_effects(tab, conf.int, conf.level)))
  if (chosen == "exact") result <- as_exact_result(result, run)
  if (method == "auto" && chosen != "exact") result$reason.not.exact <- exact_declined_text
  result
}

vn_table_null <- function(x, y = NULL,
                          statistic = c("pearson", "lr", "linear", "mean_score", "cmh_general",
                                        "cmh_mean_score", "probability"),
                          row_scores = NULL, col_scores = NULL, scores_from_names = FALSE,
                          B = 2000, seed = NULL, method = c("auto", "shuffle", "tables"),
                          strata = NULL, ..., scores = NULL, threads = NULL) {
  check_full_names()
  check_no_extra_args(...)
  local_threads(threads)
  input <- table_input(x, y, strata, scores, row_scores, col_scores, c(
    arg_text(substitute(x)), arg_text(substitute(y)), arg_text(substitute(strata))))
  x <- input$x
  y <- input$y
  strata <- input$strata
  row_scores <- input$row_scores
  col_scores <- input$col_scores
  statistic <- match_choice(statistic, "statistic")
  method <- match_choice(method, "method")
  if (is_stratified(x, strata)) {
    return(stratified_table_null(x, y, strata, statistic, row_scores, col_scores,
                                 scores_from_names, B, seed, method, input$names))
  }
  s <- table_setup(x, y, statistic, row_scores, col_scores, scores_from_names, B,
                   seed, input$names[1L], input$names[2L])
  if (statistic %in% c("linear", "mean_score")) {
    # refuses scores whose statistics overflow
    score_statistic_setup(s$table, statistic, s$row_scores, s$col_scores)
  }
  tab <- s$table
  chosen <- resolve_table_method(method, tab, s$code)
  if (chosen == "shuffle" && !is_pooled_code(s$code)) {
    check_shuffle_memory(tab, s$B, kept = TRUE)
    return(rc_null_sample(tab, s$code, s$row_scores, s$col_scores, s$B, s$seed))
  }
  run_strata_null(list(table_kernel(tab, s$code, s$row_scores, s$col_scores, chosen)), s$B,
                  s$seed)
}

linear_directions <- c(two.sided = "two-sided", less = "one-sided, towards negative association",
                       greater = "one-sided, towards positive association")

table_method_text <- c(shuffle = "units shuffled", tables = "tables drawn with their margins")

# The memory check of the compiled shuffle of one table, in the chunks that
# run_rc_test() and run_rc_null() take.
check_shuffle_memory <- function(tab, B, kept) {
  n <- sum(as.double(tab))
  check_table_memory(list(list(method = "shuffle", n = n, cells = length(tab),
                          first_cell = drawn_by_first_cell(tab))), B,
                     chunk_size_for(shuffle_work(n, length(tab))), kept)
}

# The null sample of the statistic that a table test result reports: the same
# margins, scores handed to the routines and seed give the very sample that
# the test used, here on the scale of the reported statistic (Z for the
# linear-by-linear statistic).
table_null_of <- function(x) {
  if (!is.null(x$null.kernels)) return(run_strata_null(x$null.kernels, x$B, x$seed) * x$core.factor)
  code <- table_statistics[[x$statistic.type]]
  if (identical(x$table.method, "tables") || is_pooled_code(code)) {
    kernel <- table_kernel(x$observed, code, x$core.row.scores, x$core.col.scores,
                           x$table.method)
    return(run_strata_null(list(kernel), x$B, x$seed) * x$core.factor)
  }
  rc_null_sample(x$observed, code, x$core.row.scores, x$core.col.scores, x$B, x$seed) *
    x$core.factor
}
