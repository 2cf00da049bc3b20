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
    fail(sprintf("unused argument(s): %s", paste(extra, collapse = ", ")))
  }
}

# The observations that are complete in every input. Each input is NULL, a
# vector or factor with one value per observation, or a matrix or data frame
# with one row per observation. Returns the inputs cut to the complete
# observations and the number of observations dropped.
complete_observations <- function(inputs, n) {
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
  if (!any(ok)) fail("every observation has a missing value")
  cut <- function(v) {
    if (per_row(v)) v[ok, , drop = FALSE] else if (per_value(v)) v[ok] else v
  }
  # Assigning through [] keeps NULL inputs in their places.
  inputs[] <- lapply(inputs, cut)
  list(inputs = inputs, dropped = sum(!ok))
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
  list(frame = mf, dropped = length(attr(mf, "na.action")))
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
  as.list(attr(t, "variables"))[-1L]
}

# The variables ("left") and grouping ("right") of `y1 + y2 ~ g`, evaluated
# as one model frame so that subset and na.action act on both together.
grouped_frame <- function(formula, call, env, data) {
  if (!inherits(formula, "formula") || length(formula) != 3L) {
    fail("'formula' must have the form 'y1 + y2 + ... ~ group'")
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

vn_table_test.formula <- function(formula, data, subset, na.action, ...) {
  if (!inherits(formula, "formula")) fail("'formula' must be a formula")
  call <- match.call(expand.dots = FALSE)
  env <- parent.frame()
  # `a + b | s`: the strata s enter the model frame as a third variable.
  rhs <- formula[[length(formula)]]
  stratified <- is.call(rhs) && identical(rhs[[1L]], as.name("|"))
  if (stratified) formula[[length(formula)]] <- call("+", rhs[[2L]], rhs[[3L]])
  t <- stats::terms(formula, data = if (missing(data)) NULL else data)
  labels <- attr(t, "term.labels")
  if (length(labels) != 2L + stratified || any(attr(t, "order") > 1L)) {
    fail(paste("'formula' must have the form '~ a + b' or 'counts ~ a + b',",
               "with strata '~ a + b | s' or 'counts ~ a + b | s'"))
  }
  if (attr(t, "response") == 1L) {
    # Missing counts are an error whatever the na.action: a table with an
    # unknown count cannot be tested.
    counts <- formula_frame(call, formula, env, na.action = quote(stats::na.pass))$frame[[1L]]
    check_no_missing(counts, all.vars(formula[[2L]])[1L])
  }
  fr <- formula_frame(call, formula, env)
  mf <- fr$frame
  by <- if (stratified) sprintf(" by %s", names(mf)[length(mf)]) else ""
  if (attr(t, "response") == 1L) {
    tab <- stats::xtabs(mf[[1L]] ~ ., data = mf[-1L])
    names(dimnames(tab)) <- names(mf)[-1L]
    result <- vn_table_test.default(unclass(tab), ...)
    data.name <- sprintf("%s and %s%s (counts: %s)", names(mf)[2L], names(mf)[3L], by,
                         names(mf)[1L])
  } else {
    result <- vn_table_test.default(mf[[1L]], mf[[2L]],
                                    strata = if (stratified) mf[[3L]], ...)
    names(dimnames(result$observed)) <- names(mf)
    data.name <- paste0(names(mf)[1L], " and ", names(mf)[2L], by)
  }
  formula_result(result, data.name, fr$dropped)
}

vn_multi_test.formula <- function(formula, data, subset, na.action, cluster = NULL, ...) {
  g <- grouped_frame(formula, match.call(expand.dots = FALSE), parent.frame(),
                     if (missing(data)) NULL else data)
  result <- vn_multi_test.default(as.list(g$left), g$group, cluster = g$cluster, ...)
  formula_result(result, g$data.name, g$dropped)
}

vn_network_test.formula <- function(formula, data, subset, na.action, cluster = NULL, ...) {
  g <- grouped_frame(formula, match.call(expand.dots = FALSE), parent.frame(),
                     if (missing(data)) NULL else data)
  # A single matrix on the left (such as cbind(a, b) or a matrix variable)
  # holds the variables as its columns.
  x <- if (length(g$left) == 1L && is.matrix(g$left[[1L]])) g$left[[1L]] else g$left
  result <- vn_network_test.default(x, g$group, cluster = g$cluster, ...)
  formula_result(result, g$data.name, g$dropped)
}
