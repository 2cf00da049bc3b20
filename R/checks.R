# Argument checks shared by the exported functions. Every check runs in R
# before any compiled routine is called and stops with a message that names
# the argument at fault.

int_max <- .Machine$integer.max

fail <- function(...) stop(..., call. = FALSE)

is_whole <- function(x) all(is.finite(x) & x == round(x))

# A single whole number in [lower, upper], returned as an integer.
check_count <- function(x, name, lower, upper = int_max) {
  ok <- is.numeric(x) && length(x) == 1L && !is.na(x) && is_whole(x) &&
    x >= lower && x <= upper
  if (!ok) {
    if (upper >= int_max) {
      fail(sprintf("'%s' must be a whole number of at least %d", name, lower))
    }
    fail(sprintf("'%s' must be a whole number between %d and %d", name, lower, upper))
  }
  as.integer(x)
}

check_B <- function(B) check_count(B, "B", 1L)

# The seed of the compiled streams. With seed = NULL one is drawn from R's own
# generator, so set.seed() makes the whole call reproducible.
resolve_seed <- function(seed) {
  if (is.null(seed)) {
    # Uniform over [-(2^31 - 1), 2^31 - 1], the range of R's integers.
    return(as.integer(sample.int(4294967295, 1L) - 2147483648))
  }
  ok <- is.numeric(seed) && length(seed) == 1L && !is.na(seed) && is_whole(seed) &&
    abs(seed) <= int_max
  if (!ok) {
    fail("'seed' must be NULL or a whole number between -2147483647 and 2147483647")
  }
  as.integer(seed)
}

check_no_missing <- function(x, name) {
  if (anyNA(x)) fail(sprintf("'%s' must not contain missing values", name))
}

# A numeric vector of finite values of the given length.
check_scores <- function(scores, n, name, what) {
  if (!is.numeric(scores) || length(scores) != n) {
    fail(sprintf("'%s' must be a numeric vector with one score per %s (%d)", name, what, n))
  }
  check_no_missing(scores, name)
  if (!all(is.finite(scores))) fail(sprintf("'%s' must contain only finite values", name))
  as.double(scores)
}

# A two-way table of counts as a numeric matrix, checked: at least two rows and
# two columns, non-negative whole counts, a total that fits the compiled
# routines' 32-bit counters.
check_count_matrix <- function(x, name) {
  if (is.data.frame(x)) x <- as.matrix(x)
  if (!is.matrix(x) || length(dim(x)) != 2L) {
    fail(sprintf("'%s' must be a two-way table or matrix of counts", name))
  }
  if (!(is.numeric(x) || is.logical(x))) {
    fail(sprintf("'%s' must contain non-negative whole counts", name))
  }
  check_no_missing(x, name)
  if (!is_whole(x) || any(x < 0)) {
    fail(sprintf("'%s' must contain non-negative whole counts", name))
  }
  if (nrow(x) < 2L || ncol(x) < 2L) {
    fail(sprintf("'%s' must have at least 2 rows and 2 columns", name))
  }
  if (as.double(nrow(x)) * ncol(x) > int_max) {
    fail(sprintf("'%s' has too many cells", name))
  }
  if (sum(as.double(x)) > int_max) {
    fail(sprintf("the counts of '%s' must add up to at most %d", name, int_max))
  }
  storage.mode(x) <- "integer"
  x
}

# Level codes of a grouping as 0-based integers in the order of the factor's
# levels. Non-factors become factors with sorted levels.
as_factor <- function(x, name, n) {
  if (is.null(x)) fail(sprintf("'%s' must be given", name))
  if (is.list(x)) fail(sprintf("'%s' must be a factor or a vector", name))
  if (length(x) != n) {
    fail(sprintf("'%s' must have one value per observation (%d), not %d", name, n, length(x)))
  }
  check_no_missing(x, name)
  if (!is.factor(x)) x <- factor(x)
  x
}

factor_codes <- function(f) as.integer(f) - 1L

# The grouping of the relabelling tests: unused levels are dropped (an empty
# group adds nothing to any statistic), and at least two groups must remain.
check_group <- function(group, n, max_groups = int_max) {
  group <- droplevels(as_factor(group, "group", n))
  g <- nlevels(group)
  if (g < 2L) fail("'group' must have at least 2 levels with observations")
  if (g > max_groups) {
    fail(sprintf("'group' must have at most %d levels with observations, not %d", max_groups, g))
  }
  group
}

# Cluster identifiers: every cluster must hold an observation. A cluster whose
# observations fall in different groups is allowed with a warning, because the
# relabelling moves the whole cluster with the group of its last observation.
check_cluster <- function(cluster, group, n) {
  if (is.null(cluster)) return(list(ids = integer(n), n = 0L))
  cluster <- as_factor(cluster, "cluster", n)
  empty <- levels(cluster)[tabulate(cluster, nlevels(cluster)) == 0L]
  if (length(empty) > 0L) {
    fail(sprintf("'cluster' has levels without observations (%s); drop them with droplevels()",
                 first_few(empty)))
  }
  # Relabelling shuffles the groups of whole clusters, each cluster carrying
  # the group of its last observation; with one such group for all clusters
  # every replicate is the same.
  last_group <- group[!duplicated(cluster, fromLast = TRUE)]
  if (length(unique(last_group)) < 2L) {
    fail(sprintf(paste0("'cluster': relabelling whole clusters cannot change anything: %s, so ",
                        "every replicate gives the same grouping and the p-value would not ",
                        "depend on the data; use clusters that lie within groups"),
                 if (nlevels(cluster) == 1L) "one cluster holds every observation" else
                   sprintf("all %d clusters carry the group '%s' of their last observation",
                           nlevels(cluster), as.character(last_group[1L]))))
  }
  groups_per_cluster <- tapply(as.integer(group), cluster, function(g) length(unique(g)))
  mixed <- names(groups_per_cluster)[groups_per_cluster > 1L]
  if (length(mixed) > 0L) {
    warning(sprintf(paste0("'cluster': %d cluster(s) hold observations of different groups (%s); ",
                           "the permutation gives the whole cluster the group of its last observation"),
                    length(mixed), first_few(mixed)), call. = FALSE)
  }
  list(ids = factor_codes(cluster), n = nlevels(cluster))
}

# Argument text for data.name, like the tests of package stats.
arg_text <- function(expr) paste(deparse(expr, width.cutoff = 500L), collapse = " ")

# Up to five names, for messages.
first_few <- function(x) {
  shown <- paste(x[seq_len(min(5L, length(x)))], collapse = ", ")
  if (length(x) > 5L) paste0(shown, ", ...") else shown
}

# One of the choices in the default of argument `name` of the calling
# function, like match.arg() but with a message that names the argument.
match_choice <- function(arg, name) {
  choices <- eval(formals(sys.function(sys.parent()))[[name]])
  if (identical(arg, choices)) return(choices[1L])
  if (!is.character(arg) || length(arg) != 1L || is.na(arg) ||
      is.na(i <- pmatch(arg, choices))) {
    fail(sprintf("'%s' must be one of %s", name,
                 paste0("\"", choices, "\"", collapse = ", ")))
  }
  choices[i]
}
