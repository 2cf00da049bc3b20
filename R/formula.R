# Formula interfaces of the table, multi-variable and network tests, and the
# handling of missing values shared with their default methods.

vn_table_test <- function(x, ...) UseMethod("vn_table_test")
vn_multi_test <- function(x, ...) UseMethod("vn_multi_test")
vn_network_test <- function(x, ...) UseMethod("vn_network_test")

# Arguments that no formal of a default method took are an error, as they
# would be without the `...` that the generics require. They are named
# without being evaluated: `weights = x1` is unused even where x1 does not
# exist.
check_no_extra_args <- function(...) {
  if (...length() > 0L) {
    extra <- ...names()
    if (is.null(extra)) extra <- character(...length())
    extra[extra == ""] <- "(unnamed)"
    fail(sprintf("unused argument(s): %s%s", paste(extra, collapse = ", "),
                 simulate_hint(extra, names(formals(sys.function(sys.parent()))))))
  }
}

# Arguments are matched by their full names: R would match an abbreviated
# name to the one argument it begins (so `scores =` became
# `scores_from_names`, and `stat =` `statistic`). Called first in every
# exported function; refuses a name given in the call that is not an
# argument but begins one (before `...`, where R completes it, or after,
# where it would be an unused argument), naming the arguments it begins.
# `forward`: the function that the caller's `...` go to (the default method
# of a formula method), whose arguments are held to the same rule.
check_full_names <- function(forward = NULL) {
  parent <- sys.parent()
  given <- names(sys.call(parent))[-1L]
  given <- unique(given[!is.na(given) & nzchar(given)])
  formal <- setdiff(c(names(formals(sys.function(parent))),
                      if (!is.null(forward)) names(formals(forward))), "...")
  for (name in setdiff(given, formal)) {
    full <- unique(formal[startsWith(formal, name)])
    if (length(full) > 0L) {
      fail(sprintf("argument '%s' must be written in full (%s); vantrel does not complete names",
                   name, paste0("'", full, "'", collapse = " or ")))
    }
  }
}

# coin's scores = list(name = values) as row and column scores: the names
# are those of the table's two variables, `vars` (the variables of a
# formula, the columns of a data frame, the names of a table's dimensions,
# or the arguments x and y as written). NULL without scores; `given`: the
# names of the other arguments of the call, which must not give scores too.
scores_by_name <- function(scores, vars, given) {
  if (is.null(scores)) return(NULL)
  if (!is.list(scores) || is.null(names(scores)) || any(!nzchar(names(scores))) ||
      anyDuplicated(names(scores))) {
    fail(sprintf(paste0("'scores' must be a list of scores named by variable, as in coin: ",
                        "scores = list(%s = c(...))"), if (nzchar(vars[2L])) vars[2L] else "b"))
  }
  both <- intersect(c("row_scores", "col_scores"), given)
  if (length(both) > 0L) {
    fail(sprintf("give scores by 'scores' or by %s, not both",
                 paste0("'", both, "'", collapse = " and ")))
  }
  unknown <- setdiff(names(scores), vars)
  if (length(unknown) > 0L) {
    named <- nzchar(vars)
    fail(sprintf("'scores' names %s, which is not a variable of the table; its variables are %s",
                 first_few(paste0("'", unknown, "'")),
                 if (!any(named)) "unnamed: use 'row_scores' and 'col_scores'" else
                   paste(sprintf("'%s' (%s)", vars, c("rows", "columns"))[named],
                         collapse = " and ")))
  }
  list(row = scores[[vars[1L]]], col = scores[[vars[2L]]])
}

# The inputs of vn_table_test() and vn_table_null(): a data frame of
# observations split into its variables, and coin's scores by name made
# row and column scores. `names`: x, y and strata as written.
table_input <- function(x, y, strata, scores, row_scores, col_scores, names) {
  input <- table_observations(x, y, strata, names)
  if (!is.null(scores)) {
    vars <- if (is.array(input$x)) c(names(dimnames(input$x)), "", "")[1:2] else input$names[1:2]
    sc <- scores_by_name(scores, vars, c(if (!is.null(row_scores)) "row_scores",
                                         if (!is.null(col_scores)) "col_scores"))
    row_scores <- sc$row
    col_scores <- sc$col
  }
  c(input, list(row_scores = row_scores, col_scores = col_scores))
}

# A data frame given as the table's `x` holds observations, one column per
# variable, as table() and xtabs() read it: two columns give the rows and
# the columns of the table, a third the strata. `names` are x, y and strata
# as written; returns the inputs and their names, the columns' names for a
# data frame. A data frame that looks like counts (every column whole and
# non-negative with no row repeated, or one such column beside columns of
# categories that never repeat together) is read as observations all the
# same when it has two or three columns, with a message saying how to pass
# counts; with other numbers of columns it is refused with that advice.
table_observations <- function(x, y, strata, names) {
  if (!is.data.frame(x)) {
    if (!is.null(y) && is.atomic(x) && is.null(dim(x)) && length(x) == 0L && length(y) == 0L) {
      fail(sprintf("no observation is left: '%s' and '%s' are empty", names[1L], names[2L]))
    }
    return(list(x = x, y = y, strata = strata, names = names))
  }
  if (nrow(x) == 0L) fail(sprintf("no observation is left: '%s' has no rows", names[1L]))
  if (!is.null(y)) {
    fail("'y' must be NULL when 'x' is a data frame: its columns are the variables")
  }
  k <- length(x)
  if (k == 3L && !is.null(strata)) {
    fail(sprintf(paste0("'strata' must be NULL when '%s' is a data frame of three columns: ",
                        "the third holds the strata"), names[1L]))
  }
  advice <- counts_frame_advice(x, names[1L])
  if (k == 2L || (k == 3L && is.null(strata))) {
    if (!is.null(advice)) {
      message(sprintf("'%s' is read as observations, one row each, as table() reads it; %s",
                      names[1L], advice))
    }
    return(list(x = x[[1L]], y = x[[2L]], strata = if (k == 3L) x[[3L]] else strata,
                names = c(names(x), if (k == 2L) names[3L])))
  }
  fail(sprintf(paste0("'%s' is a data frame of %d column%s: a data frame holds observations, ",
                      "one column per variable, two for a table (rows and columns) or three ",
                      "with strata; %s"), names[1L], k, if (k == 1L) "" else "s",
               if (is.null(advice)) "choose the columns, as in x[c(\"a\", \"b\")]" else advice))
}

# How to pass the counts of a data frame that looks like counts, NULL when
# it does not.
counts_frame_advice <- function(x, name) {
  if (nrow(x) < 2L) return(NULL)
  counts <- vapply(x, function(v) {
    is.numeric(v) && !anyNA(v) && all(is.finite(v) & v >= 0 & v == round(v))
  }, TRUE)
  if (all(counts) && !anyDuplicated(x)) {
    return(sprintf("if it holds a table of counts, pass as.matrix(%s)", name))
  }
  if (sum(counts) == 1L && length(x) %in% 3:4 && !anyDuplicated(x[!counts])) {
    others <- names(x)[!counts]
    return(sprintf(paste0("if '%s' holds the counts of the other columns in long form, use the ",
                          "formula %s ~ %s with 'data = %s'"), names(x)[counts], names(x)[counts],
                   if (length(others) == 3L) paste(others[1L], "+", others[2L], "|", others[3L])
                   else paste(others, collapse = " + "), name))
  }
  NULL
}

# The observations that are complete in every input. Each input is NULL, a
# vector or factor with one value per observation, or a matrix or data frame
# with one row per observation. Returns the inputs cut to the complete
# observations and the number of observations dropped. `names`: the inputs
# as the user wrote them, for the message when none is complete.
complete_observations <- function(inputs, n, names = NULL) {
  per_row <- function(v) (is.matrix(v) || is.data.frame(v)) && nrow(v) == n
  per_value <- function(v) is.atomic(v) && is.null(dim(v)) && length(v) == n
  # An input of the wrong length is for the checks to report, with the
  # original number of observations.
  if (!all(vapply(inputs, function(v) is.null(v) || per_row(v) || per_value(v), TRUE))) {
    return(list(inputs = inputs, dropped = 0L))
  }
  ok <- rep(TRUE, n)
  for (v in inputs) {
    if (per_row(v)) ok <- ok & stats::complete.cases(v)
    else if (per_value(v)) ok <- ok & !is.na(v)
  }
  if (all(ok)) return(list(inputs = inputs, dropped = 0L))
  if (!any(ok)) fail(no_complete_observation(inputs, names))
  cut <- function(v) {
    if (per_row(v)) v[ok, , drop = FALSE] else if (per_value(v)) v[ok] else v
  }
  # Assigning through [] keeps NULL inputs in their places.
  inputs[] <- lapply(inputs, cut)
  list(inputs = inputs, dropped = sum(!ok))
}

# The message when no observation is complete: the inputs missing
# everywhere, or else those with missing values, by the names written.
no_complete_observation <- function(inputs, names) {
  if (is.null(names)) return("no observation is left: every observation has a missing value")
  missing_all <- vapply(inputs, function(v) !is.null(v) && all(is.na(v)), TRUE)
  some <- vapply(inputs, function(v) !is.null(v) && anyNA(v), TRUE)
  quoted <- function(which) paste0("'", names[which], "'", collapse = ", ")
  if (any(missing_all)) {
    return(sprintf("no observation is left: every observation has a missing value (%s %s missing throughout)",
                   quoted(missing_all), if (sum(missing_all) > 1L) "are" else "is"))
  }
  sprintf("no observation is left: every observation has a missing value in one of %s",
          quoted(some))
}

# The model frame of a formula method's call: its formula replaced by
# `formula`, with data, subset, na.action and cluster (a variable looked up in
# `data` like subset) as the user gave them.
formula_frame <- function(call, formula, env, na.action = NULL) {
  keep <- match(c("data", "subset", "na.action", "cluster"), names(call), 0L)
  m <- call[c(1L, keep)]
  m[[1L]] <- quote(stats::model.frame)
  m$formula <- formula
  if (!is.null(na.action)) m$na.action <- na.action
  # Errors of model.frame (such as those of na.fail) without its long call.
  mf <- tryCatch(eval(m, env), error = function(e) fail(conditionMessage(e)))
  dropped <- length(attr(mf, "na.action"))
  if (nrow(mf) == 0L && dropped > 0L) {
    every <- formula_frame(call, formula, env, na.action = quote(stats::na.pass))$frame
    fail(no_complete_observation(as.list(every), names(every)))
  }
  if (nrow(mf) == 0L) fail(no_row_left(call, formula, env))
  list(frame = mf, dropped = dropped)
}

# The message of a model frame left without rows by no missing value: the
# data have none, or the subset selects none of them.
no_row_left <- function(call, formula, env) {
  subset <- call[["subset"]]
  if (!is.null(subset)) {
    call[["subset"]] <- NULL
    all_rows <- nrow(formula_frame(call, formula, env, na.action = quote(stats::na.pass))$frame)
    if (all_rows > 0L) {
      return(sprintf("no observation is left: 'subset' (%s) selects none of the %d observations",
                     arg_text(subset), all_rows))
    }
  }
  if (!is.null(call[["data"]])) {
    return(sprintf("no observation is left: 'data' (%s) has no rows", arg_text(call[["data"]])))
  }
  "no observation is left: the variables of 'formula' are empty"
}

# Names of the variables of one side of a formula, in the order written;
# "." stands for every variable of `data` not named in `others`.
formula_side <- function(side, others, data) {
  if (identical(side, quote(.))) {
    if (!is.data.frame(data) && !is.list(data)) fail("'.' in 'formula' needs 'data'")
    vars <- setdiff(names(data), others)
    return(lapply(vars, as.name))
  }
  t <- stats::terms(stats::as.formula(call("~", side)))
  if (attr(t, "intercept") == 0L || any(attr(t, "order") > 1L)) {
    fail("'formula' must list variables joined by '+' only")
  }
  vars <- as.list(attr(t, "variables"))[-1L]
  for (v in vars) {
    if (special_term(v)) fail(sprintf("'formula': %s", special_term_text(v)))
  }
  vars
}

# The variables ("left") and grouping ("right") of `y1 + y2 ~ g`, evaluated
# as one model frame so that subset and na.action act on both together.
grouped_frame <- function(formula, call, env, data, fun) {
  if (!inherits(formula, "formula") || length(formula) != 3L) {
    fail("'formula' must have the form 'y1 + y2 + ... ~ group'")
  }
  if ("|" %in% all.names(formula)) {
    fail(sprintf(paste0("'formula' %s: '|' (strata) is not accepted by %s(), whose formula has ",
                        "the form 'y1 + y2 + ... ~ group'; for observations that belong ",
                        "together give 'cluster', and for one variable against the groups ",
                        "within strata use vn_table_test(y ~ group | s)"),
                 paste(deparse(formula, width.cutoff = 500L), collapse = " "), fun))
  }
  cluster_vars <- all.vars(call$cluster)
  left <- formula_side(formula[[2L]], c(all.vars(formula[[3L]]), cluster_vars), data)
  right <- formula_side(formula[[3L]], c(all.vars(formula[[2L]]), cluster_vars), data)
  if (length(right) != 1L) fail("the right side of 'formula' must name one grouping variable")
  if (length(left) < 1L) fail("the left side of 'formula' must name at least one variable")
  all_vars <- Reduce(function(a, b) call("+", a, b), c(left, right))
  f <- stats::as.formula(call("~", all_vars), env = environment(formula))
  fr <- formula_frame(call, f, env)
  mf <- fr$frame
  n_left <- length(left)
  list(left = mf[seq_len(n_left)], group = mf[[n_left + 1L]], cluster = mf[["(cluster)"]],
       dropped = fr$dropped,
       data.name = paste(variables_text(names(mf)[seq_len(n_left)]), "by",
                         names(mf)[n_left + 1L]))
}

# "a and b", or "a, b, c, d, e, ... (7 variables)".
variables_text <- function(vars) {
  if (length(vars) <= 3L) return(paste(vars, collapse = " and "))
  sprintf("%s (%d variables)", first_few(vars), length(vars))
}

# Observations dropped by the formula's na.action are added to any dropped by
# the default method, and the description names the formula's variables.
formula_result <- function(result, data.name, dropped) {
  result$data.name <- data.name
  result$na.dropped <- dropped + if (is.null(result$na.dropped)) 0L else result$na.dropped
  result
}

# The forms of a table formula, for messages.
table_formula_forms <- paste(
  "the accepted forms are '~ a + b' (two factors), 'y ~ x' (a response y by groups x) and",
  "'counts ~ a + b' (counts in long form), each with strata as '~ a + b | s', 'y ~ x | s'",
  "or 'counts ~ a + b | s'")

# The terms of `expr` joined by `+`, in the order written; parentheses around
# a term or a sum are dropped.
plus_terms <- function(expr) {
  if (is.call(expr) && identical(expr[[1L]], as.name("+")) && length(expr) == 3L) {
    return(c(plus_terms(expr[[2L]]), plus_terms(expr[[3L]])))
  }
  if (is.call(expr) && identical(expr[[1L]], as.name("("))) return(plus_terms(expr[[2L]]))
  list(expr)
}

# TRUE for a term that is not a variable or a function of one but an
# operator of a model formula (an interaction, a nesting, a `|` out of place).
formula_operator <- function(term) {
  is.call(term) && as.character(term[[1L]])[1L] %in%
    c("+", "-", "*", ":", "/", "^", "|", "||", "%in%", "~")
}

# Terms that model formulas read specially rather than as variables: an
# offset, the error strata of aov(), survival's strata, clusters and time
# transforms, the smooths of additive models. Such a term would otherwise be
# evaluated as if it were a variable (offset(x) is x itself).
special_functions <- c("offset", "Error", "strata", "cluster", "tt", "frailty", "pspline",
                       "ridge", "s", "te", "ti", "t2", "lo")

special_term <- function(term) {
  is.call(term) && is.name(term[[1L]]) && as.character(term[[1L]]) %in% special_functions
}

special_term_text <- function(term) {
  sprintf("'%s' is a special term of model formulas (%s()), not a variable", deparse1(term),
          as.character(term[[1L]]))
}

# The parts of a table formula as the user wrote them: `lhs` (NULL, the
# response or the counts), the two table variables `rows` and `cols` (for
# `y ~ x` the groups x give the rows, the response y the columns), `strata`
# (NULL or one term) and `kind`: "factors", "response" or "counts".
parse_table_formula <- function(formula, data) {
  written <- paste(deparse(formula, width.cutoff = 500L), collapse = " ")
  refuse <- function(why) fail(sprintf("'formula' %s: %s; %s", written, why, table_formula_forms))
  lhs <- if (length(formula) == 3L) formula[[2L]]
  rhs <- formula[[length(formula)]]
  while (is.call(rhs) && identical(rhs[[1L]], as.name("("))) rhs <- rhs[[2L]]
  strata <- NULL
  if (is.call(rhs) && identical(rhs[[1L]], as.name("|"))) {
    strata <- plus_terms(rhs[[3L]])
    rhs <- rhs[[2L]]
  }
  vars <- plus_terms(rhs)
  dot <- vapply(vars, identical, TRUE, quote(.))
  if (any(dot)) {
    if (!is.list(data) || is.null(names(data))) refuse("'.' needs 'data'")
    others <- all.vars(as.call(c(as.name("c"), lhs, vars[!dot], strata)))
    vars <- c(vars[!dot], lapply(setdiff(names(data), others), as.name))
  }
  terms <- c(if (!is.null(lhs)) list(lhs), vars, strata)
  for (term in terms) {
    if (formula_operator(term)) {
      out_of_place <- identical(term[[1L]], as.name("|"))
      refuse(sprintf("'%s' is not a variable%s", deparse1(term),
                     if (out_of_place) " ('|' must come last, before the strata)" else ""))
    }
    if (special_term(term)) refuse(special_term_text(term))
  }
  text <- vapply(terms, deparse1, "")
  if (anyDuplicated(text)) {
    refuse(sprintf("%s appears more than once", first_few(unique(text[duplicated(text)]))))
  }
  n_vars <- length(vars)
  if (is.null(lhs) && n_vars != 2L) {
    refuse(sprintf("without a left side it needs two variables%s, not %d",
                   if (is.null(strata)) "" else " before '|'", n_vars))
  }
  if (!is.null(lhs) && !n_vars %in% 1:2) {
    refuse(sprintf(paste0("with a left side it needs one variable (a response) or two (counts) ",
                          "on the right%s, not %d"), if (is.null(strata)) "" else " before '|'",
                   n_vars))
  }
  if (length(strata) > 1L) {
    refuse(sprintf(paste0("the strata after '|' must be one variable, not %d (%s); for strata ",
                          "made by several, use their interaction, as in '| interaction(%s)'"),
                   length(strata), paste(vapply(strata, deparse1, ""), collapse = ", "),
                   paste(vapply(strata, deparse1, ""), collapse = ", ")))
  }
  kind <- if (is.null(lhs)) "factors" else if (n_vars == 1L) "response" else "counts"
  list(lhs = lhs, rows = vars[[1L]], cols = if (kind == "response") lhs else vars[[2L]],
       strata = if (length(strata) == 1L) strata[[1L]], kind = kind)
}

# Counts in long form (the left side of `counts ~ a + b`), checked one by
# one before any is summed into its cell: numbers, whole and not negative.
# `name` is the left side as written; the rows are named by the frame.
check_long_counts <- function(counts, name, rows) {
  if (!(is.numeric(counts) || is.logical(counts)) || !is.null(dim(counts))) {
    fail(sprintf(paste0("'%s', the left side of 'counts ~ a + b', must be a numeric vector of ",
                        "counts; for a response by groups write '%s ~ x'"), name, name))
  }
  check_no_missing(counts, name)
  bad <- !(is.finite(counts) & counts >= 0 & counts == round(counts))
  if (any(bad)) {
    fail(sprintf(paste0("'%s' must hold non-negative whole counts: %s in row%s %s; each count ",
                        "is checked before counts of the same cell are added"),
                 name, first_few(format(counts[bad], digits = 15)),
                 if (sum(bad) > 1L) "s" else "", first_few(rows[bad])))
  }
}

# A numeric response with many values is read as categories, one column per
# value; counts belong on the left of two variables.
warn_numeric_response <- function(y, name, x_name) {
  values <- length(unique(y))
  if (is.numeric(y) && values > many_values) {
    warning(sprintf(paste0("'%s' is numeric with %d distinct values and is read as a response ",
                           "with one category per value; counts in long form go on the left of ",
                           "two variables, as in '%s ~ %s + b'"), name, values, name, x_name),
            call. = FALSE)
  }
}

vn_table_test.formula <- function(formula, data, subset, na.action, ..., scores = NULL) {
  check_full_names(vn_table_test.default)
  if (!inherits(formula, "formula")) fail("'formula' must be a formula")
  call <- match.call(expand.dots = FALSE)
  env <- parent.frame()
  f <- parse_table_formula(formula, if (missing(data)) NULL else data)
  stratified <- !is.null(f$strata)
  plus <- function(terms) Reduce(function(a, b) call("+", a, b), terms)
  table_terms <- c(list(f$rows, f$cols), if (stratified) list(f$strata))
  frame_formula <- if (f$kind == "counts") {
    call("~", f$lhs, plus(table_terms))
  } else {
    call("~", plus(table_terms))
  }
  frame_formula <- stats::as.formula(frame_formula, env = environment(formula))
  if (f$kind == "counts") {
    # Missing counts are an error whatever the na.action: a table with an
    # unknown count cannot be tested. Every count is checked as given.
    counts <- formula_frame(call, frame_formula, env, na.action = quote(stats::na.pass))$frame
    check_long_counts(counts[[1L]], deparse1(f$lhs), rownames(counts))
  }
  fr <- formula_frame(call, frame_formula, env)
  mf <- fr$frame
  vars <- names(mf)[seq_len(length(table_terms)) + (f$kind == "counts")]
  for (v in vars) {
    if (length(dim(mf[[v]])) == 2L && ncol(mf[[v]]) != 1L) {
      fail(sprintf("'formula' %s: '%s' has %d columns, not one value per observation; %s",
                   paste(deparse(formula, width.cutoff = 500L), collapse = " "), v,
                   ncol(mf[[v]]), table_formula_forms))
    }
  }
  # coin's scores = list(name = values), by the variables' names
  sc <- scores_by_name(scores, vars[1:2], ...names())
  by <- if (stratified) sprintf(" by %s", vars[3L]) else ""
  if (f$kind == "counts") {
    tab <- stats::xtabs(mf[[1L]] ~ ., data = mf[-1L])
    names(dimnames(tab)) <- vars
    result <- if (is.null(sc)) vn_table_test.default(unclass(tab), ...) else
      vn_table_test.default(unclass(tab), ..., row_scores = sc$row, col_scores = sc$col)
    data.name <- sprintf("%s and %s%s (counts: %s)", vars[1L], vars[2L], by, names(mf)[1L])
  } else {
    if (f$kind == "response") warn_numeric_response(mf[[2L]], vars[2L], vars[1L])
    s <- if (stratified) mf[[3L]]
    result <- if (is.null(sc)) vn_table_test.default(mf[[1L]], mf[[2L]], strata = s, ...) else
      vn_table_test.default(mf[[1L]], mf[[2L]], strata = s, ..., row_scores = sc$row,
                            col_scores = sc$col)
    names(dimnames(result$observed)) <- vars
    data.name <- if (f$kind == "response") {
      paste0(vars[2L], " by ", vars[1L], if (stratified) sprintf(", stratified by %s", vars[3L]))
    } else {
      paste0(vars[1L], " and ", vars[2L], by)
    }
  }
  formula_result(result, data.name, fr$dropped)
}

vn_multi_test.formula <- function(formula, data, subset, na.action, cluster = NULL, ...) {
  check_full_names(vn_multi_test.default)
  g <- grouped_frame(formula, match.call(expand.dots = FALSE), parent.frame(),
                     if (missing(data)) NULL else data, "vn_multi_test")
  result <- vn_multi_test.default(as.list(g$left), g$group, cluster = g$cluster, ...)
  formula_result(result, g$data.name, g$dropped)
}

vn_network_test.formula <- function(formula, data, subset, na.action, cluster = NULL, ...) {
  check_full_names(vn_network_test.default)
  g <- grouped_frame(formula, match.call(expand.dots = FALSE), parent.frame(),
                     if (missing(data)) NULL else data, "vn_network_test")
  # A single matrix on the left (such as cbind(a, b) or a matrix variable)
  # holds the variables as its columns.
  x <- if (length(g$left) == 1L && is.matrix(g$left[[1L]])) g$left[[1L]] else g$left
  result <- vn_network_test.default(x, g$group, cluster = g$cluster, ...)
  formula_result(result, g$data.name, g$dropped)
}

# update() as for model fits: the call kept in the result run again with
# changed arguments, its formula changed by `formula.` as update.formula()
# changes it. A one-sided formula stays one-sided (`. ~ .` adds no left
# side), and `. ~ .` keeps strata after `|` as they are.
update.vn_htest <- function(object, formula., ..., evaluate = TRUE) {
  call <- object[["call"]]
  if (is.null(call)) fail("'object' keeps no call to run again")
  if (!missing(formula.)) {
    if (is.null(call$formula)) {
      fail(paste0("'formula.': this result was not made from a formula; give the changed ",
                  "arguments by name, as in update(result, B = 10000)"))
    }
    call$formula <- update_table_formula(eval(call$formula, parent.frame()), formula.)
  }
  extras <- match.call(expand.dots = FALSE)$...
  if (length(extras) > 0L) {
    if (is.null(names(extras)) || !all(nzchar(names(extras)))) {
      fail("the arguments that update() changes must be named")
    }
    for (name in names(extras)) call[[name]] <- extras[[name]]
  }
  if (evaluate) eval(call, parent.frame()) else call
}

update_table_formula <- function(old, new) {
  new <- stats::as.formula(new)
  # the strata after `|` are kept apart from update.formula(), which would
  # read `a + b | s` as one term
  strata_of <- function(f) {
    rhs <- f[[length(f)]]
    if (is.call(rhs) && identical(rhs[[1L]], as.name("|"))) rhs[[3L]]
  }
  without_strata <- function(f) {
    if (!is.null(strata_of(f))) f[[length(f)]] <- f[[length(f)]][[2L]]
    f
  }
  old_strata <- strata_of(old)
  new_strata <- strata_of(new)
  updated <- stats::update.formula(without_strata(old), without_strata(new))
  if (length(old) == 2L && length(updated) == 3L && identical(updated[[2L]], quote(.))) {
    updated <- updated[-2L]
  }
  # `| .` or a right side of just `.` keeps the old strata
  keep <- if (is.null(new_strata)) identical(without_strata(new)[[length(new)]], quote(.)) else
    identical(new_strata, quote(.))
  strata <- if (keep) old_strata else new_strata
  if (!is.null(strata)) updated[[length(updated)]] <- call("|", updated[[length(updated)]], strata)
  environment(updated) <- environment(old)
  updated
}
