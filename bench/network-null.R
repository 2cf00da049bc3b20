# Size and power of candidate nulls of vn_network_test's relabelling, side by
# side on the same data sets and the same seeds ("default" is the package's
# null = "correlation", "distribution" its other null). Each candidate is a transform
# of the (column-standardized) data within groups followed by plain
# relabelling of the compiled routine; the statistics themselves do not
# change except under normal scores.
#
#   OMP_NUM_THREADS=1 R_LIBS=build/lib nice -n 10 Rscript bench/network-null.R [sets] [B] [designs] [candidates]
#
# (Rscript reads the script as it runs: do not edit it during a run.)
#
# sets: data sets per design (default 500); B: relabellings (default 199);
# designs and candidates: comma-separated names (default all). Prints the
# rejection rate at 0.05 of the sum, of the maximum and of a single edge (the
# mean over edges), per design and candidate, and the 99% binomial range.

suppressPackageStartupMessages(library(vantrel))
ns <- asNamespace("vantrel")
args <- commandArgs(trailingOnly = TRUE)
n_sets <- if (length(args) >= 1L) as.integer(args[1]) else 500L
B <- if (length(args) >= 2L) as.integer(args[2]) else 199L

equicor <- function(p, r) {
  s <- matrix(r, p, p)
  diag(s) <- 1
  s
}
normal <- function(n, s) matrix(rnorm(n * ncol(s)), n) %*% chol(s)
t_df <- function(n, s, df) normal(n, s) / sqrt(rchisq(n, df) / df)
# five variables sharing one component: Poisson(m / 2) each, correlation 0.5
shared_poisson <- function(n, m, p = 5) {
  rpois(n, m / 2) + matrix(rpois(n * p, m / 2), n)
}
shared_normal <- function(n, p = 5) rnorm(n) + matrix(rnorm(n * p), n)
# four normal variables; the first two correlated 0.3 in group 1, 0.8 in 2
one_edge <- function(n, g) {
  x <- matrix(rnorm(n * 4), n)
  for (k in 1:2) {
    s <- diag(4)
    s[1, 2] <- s[2, 1] <- c(0.3, 0.8)[k]
    x[g == k, ] <- normal(sum(g == k), s)
  }
  x
}

designs <- list(
  pois1_20 = list(sizes = c(20, 20), data = function(n, g) shared_poisson(n, 1)),
  pois2_12 = list(sizes = c(12, 12), data = function(n, g) shared_poisson(n, 2)),
  pois10_12 = list(sizes = c(12, 12), data = function(n, g) shared_poisson(n, 10)),
  normal_20 = list(sizes = c(20, 20), data = function(n, g) shared_normal(n)),
  normal_12 = list(sizes = c(12, 12), data = function(n, g) shared_normal(n)),
  t3_40 = list(sizes = c(40, 40), data = function(n, g) t_df(n, equicor(6, 0.5), 3)),
  lognormal_3g = list(sizes = c(12, 15, 25),
                      data = function(n, g) exp(normal(n, equicor(4, 0.5)))),
  # variable 1 three times as spread in group 2, variable 2 in group 1
  crossed_30 = list(sizes = c(30, 30), data = function(n, g) {
    x <- normal(n, equicor(3, 0.6))
    x[g == 2, 1] <- 3 * x[g == 2, 1]
    x[g == 1, 2] <- 3 * x[g == 1, 2]
    x
  }),
  # spreads that differ less, or in small groups, where a test of the
  # spreads finds them less often
  crossed15_30 = list(sizes = c(30, 30), data = function(n, g) {
    x <- normal(n, equicor(3, 0.6))
    x[g == 2, 1] <- 1.5 * x[g == 2, 1]
    x[g == 1, 2] <- 1.5 * x[g == 1, 2]
    x
  }),
  crossed2_12 = list(sizes = c(12, 12), data = function(n, g) {
    x <- normal(n, equicor(3, 0.6))
    x[g == 2, 1] <- 2 * x[g == 2, 1]
    x[g == 1, 2] <- 2 * x[g == 1, 2]
    x
  }),
  # counts at another level in each group: Poisson(1) and Poisson(3)
  pois1v3_20 = list(sizes = c(20, 20), data = function(n, g) {
    x <- shared_poisson(n, 1)
    x[g == 2, ] <- shared_poisson(sum(g == 2), 3)
    x
  }),
  t5_wider = list(sizes = c(30, 30), data = function(n, g) {
    x <- t_df(n, equicor(4, 0.5), 5)
    x[g == 2, ] <- 3 * x[g == 2, ]
    x
  }),
  # power: one edge 0.3 in group 1 and 0.8 in group 2, four variables
  power_40 = list(sizes = c(40, 40), power = TRUE, data = function(n, g) one_edge(n, g)),
  # the same with every variable three times as spread in group 2
  power_wider = list(sizes = c(40, 40), power = TRUE, data = function(n, g) {
    x <- one_edge(n, g)
    x[g == 2, ] <- 3 * x[g == 2, ]
    x
  }))

# --- candidate transforms within groups -------------------------------------

by_groups <- function(x, g, f) {
  for (rows in split(seq_len(nrow(x)), g)) x[rows, ] <- f(x[rows, , drop = FALSE])
  x
}
safe_scale <- function(s, fallback) ifelse(s > 0, s, ifelse(fallback > 0, fallback, 1))
mean_sd <- function(m) {
  apply(m, 2L, function(v) (v - mean(v)) / safe_scale(sd(v), 1))
}
normal_scores <- function(m) {
  apply(m, 2L, function(v) qnorm((rank(v) - 0.5) / length(v)))
}
# which variables differ between the groups in location or spread
differs <- function(x, g, level) {
  apply(x, 2L, function(v) {
    p <- c(suppressWarnings(kruskal.test(v, g)$p.value),
           suppressWarnings(fligner.test(v, g)$p.value))
    any(p < level, na.rm = TRUE)
  })
}
# centred on its median and scaled by its MAD within each group (by its
# standard deviation where the MAD is 0, and by 1 where that is 0 too)
median_mad <- function(x, g) {
  by_groups(x, g, function(m) {
    apply(m, 2L, function(v) (v - median(v)) / safe_scale(mad(v), sd(v)))
  })
}
selective <- function(level, transform = median_mad) function(x, g) {
  d <- differs(x, g, level)
  if (any(d)) x[, d] <- transform(x[, d, drop = FALSE], g)
  x
}
# Each group's median and log MAD drawn towards the pooled ones by a
# positive-part James-Stein factor of their heterogeneity across groups: a
# difference no larger than sampling gives is left in place, a clear one is
# removed.
shrunk <- function(x, g) {
  groups <- split(seq_len(nrow(x)), g)
  n_g <- lengths(groups)
  k <- length(groups)
  for (j in seq_len(ncol(x))) {
    v <- x[, j]
    med <- vapply(groups, function(r) median(v[r]), 0)
    sc <- vapply(groups, function(r) {
      s <- mad(v[r])
      if (s > 0) s else sd(v[r])
    }, 0)
    if (any(!(sc > 0))) next
    w <- n_g / sc^2
    loc_bar <- sum(w * med) / sum(w)
    q_loc <- sum(w * (med - loc_bar)^2) / (pi / 2)
    ls <- log(sc)
    ls_bar <- sum(n_g * ls) / sum(n_g)
    q_sc <- sum(n_g * (ls - ls_bar)^2) / 1.36
    k_loc <- max(0, 1 - (k - 1) / q_loc)
    k_sc <- max(0, 1 - (k - 1) / q_sc)
    for (i in seq_along(groups)) {
      r <- groups[[i]]
      centre <- loc_bar + k_loc * (med[i] - loc_bar)
      scale <- exp(ls_bar + k_sc * (ls[i] - ls_bar))
      x[r, j] <- (v[r] - centre) / scale
    }
  }
  x
}

candidates <- list(
  # the package's default: the variables that differ, by its own
  # vectorised Kruskal-Wallis and Fligner-Killeen tests, as normal scores
  default = function(x, g) {
    d <- ns$differ_between_groups(x, factor(g))
    x[, d] <- ns$normal_scores_within_groups(x[, d, drop = FALSE], g)
    x
  },
  medmad = median_mad,
  distribution = function(x, g) x,
  meansd = function(x, g) by_groups(x, g, mean_sd),
  nscores = function(x, g) by_groups(x, g, normal_scores),
  select05 = selective(0.05),
  select01 = selective(0.01),
  select10 = selective(0.10),
  select20 = selective(0.20),
  # normal scores within groups for the variables that differ
  selns05 = selective(0.05, function(x, g) by_groups(x, g, normal_scores)),
  selns20 = selective(0.20, function(x, g) by_groups(x, g, normal_scores)),
  shrunk = shrunk)

if (length(args) >= 3L && args[3] != "all") designs <- designs[strsplit(args[3], ",")[[1]]]
if (length(args) >= 4L) candidates <- candidates[strsplit(args[4], ",")[[1]]]

run_design <- function(d) {
  g <- rep(seq_along(d$sizes), d$sizes)
  n <- length(g)
  rates <- replicate(n_sets, {
    x <- ns$standardize_columns(d$data(n, g))
    seed <- sample.int(1e6, 1)
    vapply(candidates, function(f) {
      y <- f(x, g)
      out <- ns$call_diffnet(as.vector(y), n, ncol(y), length(d$sizes), g - 1L, integer(n), 0L,
                             B, seed, check = FALSE)
      c(sum = out$result[["sum_p_value"]], max = out$result[["max_p_value"]],
        edge = mean(out$p_edge <= 0.05), edge1 = out$p_edge[1])
    }, numeric(4))
  })
  # rates: 4 x candidates x sets
  p <- rates[1:2, , , drop = FALSE] <= 0.05
  edge <- rates[3, , , drop = TRUE]
  res <- data.frame(sum = apply(p[1, , , drop = FALSE], 2, mean),
                    max = apply(p[2, , , drop = FALSE], 2, mean),
                    edge = if (is.matrix(edge)) rowMeans(edge) else mean(edge))
  if (isTRUE(d$power)) res$edge <- apply(rates[4, , , drop = FALSE] <= 0.05, 2, mean)
  res
}

set.seed(20261215)
cat(sprintf("%d data sets per design, B = %d; 99%% binomial range of 0.05: %s\n",
            n_sets, B, paste(qbinom(c(0.005, 0.995), n_sets, 0.05) / n_sets, collapse = " to ")))
cat("(power design: 'edge' is the rejection rate of the edge that differs)\n\n")
all <- list()
for (name in names(designs)) {
  t0 <- proc.time()[["elapsed"]]
  r <- run_design(designs[[name]])
  all[[name]] <- r
  cat(sprintf("%s  (%.0f s)\n", name, proc.time()[["elapsed"]] - t0))
  print(format(round(r, 3), nsmall = 3), quote = FALSE)
  cat("\n")
}
# one table per statistic: designs by candidates
for (what in c("sum", "max", "edge")) {
  cat(what, "\n")
  print(round(sapply(all, function(r) r[[what]]), 3) |> `rownames<-`(names(candidates)) |> t())
  cat("\n")
}
