# Permutation tests of a two-way table with both margins fixed.

table_statistics <- c(linear = 0L, mean_score = 1L, pearson = 2L, lr = 3L)
table_statistic_names <- c(linear = "T", mean_score = "Q", pearson = "X-squared", lr = "G-squared")
table_statistic_labels <- c(linear = "linear-by-linear association",
                            mean_score = "row mean-score sum of squares",
                            pearson = "Pearson chi-square", lr = "likelihood-ratio chi-square")

# The observed table from a table or matrix of counts, or from two factors
# (rows follow the levels of x, columns those of y).
table_from_input <- function(x, y, xname, yname) {
  if (is.data.frame(x)) x <- as.matrix(x)
  if (is.matrix(x) || is.array(x)) {
    if (!is.null(y)) fail("'y' must be NULL when 'x' is a table or matrix of counts")
    return(list(table = check_count_matrix(x, "x"), data.name = xname))
  }
  if (is.null(y)) {
    fail("'x' must be a table or matrix of counts, or a factor with a factor 'y' of the same length")
  }
  if (is.list(x) || !is.atomic(x)) fail("'x' must be a table or matrix of counts, or a factor")
  n <- length(x)
  x <- as_factor(x, "x", n)
  y <- as_factor(y, "y", n)
  if (nlevels(x) < 2L) fail("'x' must have at least 2 levels")
  if (nlevels(y) < 2L) fail("'y' must have at least 2 levels")
  counts <- table(x, y, dnn = c(xname, yname))
  list(table = check_count_matrix(unclass(counts), "x"),
       data.name = paste(xname, "and", yname))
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

# Everything the compiled table routines need, checked, with the number of
# replicates and the seed resolved last.
table_setup <- function(x, y, statistic, row_scores, col_scores, scores_from_names, B, seed,
                        xname, yname) {
  if (!is.logical(scores_from_names) || length(scores_from_names) != 1L ||
      is.na(scores_from_names)) {
    fail("'scores_from_names' must be TRUE or FALSE")
  }
  input <- table_from_input(x, y, xname, yname)
  tab <- input$table
  input$row_scores <- scores_for(row_scores, nrow(tab), rownames(tab), scores_from_names,
                                 "row_scores", "row")
  input$col_scores <- scores_for(col_scores, ncol(tab), colnames(tab), scores_from_names,
                                 "col_scores", "column")
  input$statistic <- statistic
  input$code <- table_statistics[[statistic]]
  input$B <- check_B(B)
  input$seed <- resolve_seed(seed)
  input
}

rc_null_sample <- function(tab, code, row_scores, col_scores, B, seed) {
  run_rc_null(rowSums(tab), colSums(tab), B, code, row_scores, col_scores, seed)
}

vn_table_test <- function(x, y = NULL, statistic = c("pearson", "lr", "linear", "mean_score"),
                          row_scores = NULL, col_scores = NULL, scores_from_names = FALSE,
                          B = 2000, seed = NULL) {
  s <- table_setup(x, y, match.arg(statistic), row_scores, col_scores, scores_from_names, B,
                   seed, arg_text(substitute(x)), arg_text(substitute(y)))
  tab <- s$table
  # The compiled routine reads the table row by row.
  result <- run_rc_test(as.integer(t(tab)), nrow(tab), ncol(tab), s$B, s$code, s$row_scores,
                        s$col_scores, s$seed)
  new_vn_htest("table", stats::setNames(result[["statistic"]],
                                        table_statistic_names[[s$statistic]]),
               unname(result[pvalue_fields]),
               method = sprintf("Monte Carlo permutation test of independence with fixed margins (%s)",
                                table_statistic_labels[[s$statistic]]),
               data.name = s$data.name, B = s$B, seed = s$seed, max.null = result[["max_null"]],
               observed = tab, statistic.type = s$statistic,
               row.scores = s$row_scores, col.scores = s$col_scores)
}

vn_table_null <- function(x, y = NULL, statistic = c("pearson", "lr", "linear", "mean_score"),
                          row_scores = NULL, col_scores = NULL, scores_from_names = FALSE,
                          B = 2000, seed = NULL) {
  s <- table_setup(x, y, match.arg(statistic), row_scores, col_scores, scores_from_names, B,
                   seed, arg_text(substitute(x)), arg_text(substitute(y)))
  rc_null_sample(s$table, s$code, s$row_scores, s$col_scores, s$B, s$seed)
}

# The null sample behind a table test result: the same margins, statistic,
# scores and seed give the very sample that the test used.
table_null_of <- function(x) {
  rc_null_sample(x$observed, table_statistics[[x$statistic.type]], x$row.scores, x$col.scores,
                 x$B, x$seed)
}
