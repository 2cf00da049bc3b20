# The Monte Carlo table test beside chisq.test(simulate.p.value = TRUE), in
# one run: Pearson's statistic of 2 x 2, 4 x 4 and 10 x 10 tables of N = 100
# to 1,000,000 units, B = 2000, 10^4 and 10^5, vn_table_test on one and on
# two threads. vn_table_test runs with the method that "auto" takes for the
# table beyond the reach of exact enumeration (named explicitly, since
# "auto" enumerates the small tables exactly).
#
#   R_LIBS=<lib> Rscript bench/mc-speed.R [rounds] [shapes, e.g. 2x2,4x4] [B values]
#
# Times are elapsed seconds. Each case is timed in `rounds` rounds (default
# 3); within a round chisq.test and vn_table_test on one and two threads run
# one after another, and each ratio (vn / chisq) is the median over rounds
# of that round's ratio, so that load that comes and goes on a shared
# machine hits both sides of a ratio alike. Calls shorter than 0.1 s are
# timed in batches. Thread counts are set with the argument `threads`,
# which needs the package RhpcBLASctl. The column "effect s" is the part of
# a vantrel call that reports the effect size (for a 2 x 2 table the
# conditional maximum-likelihood odds ratio and its exact 95% interval, as
# fisher.test() gives them, which chisq.test() does not compute), timed
# alone in the same rounds.
suppressPackageStartupMessages(library(vantrel))
args <- commandArgs(trailingOnly = TRUE)
rounds <- if (length(args) >= 1L) as.integer(args[1]) else 3L
shapes <- list(c(2, 2), c(4, 4), c(10, 10))
if (length(args) >= 2L) shapes <- lapply(strsplit(strsplit(args[2], ",")[[1]], "x"), as.numeric)
Bs <- if (length(args) >= 3L) as.numeric(strsplit(args[3], ",")[[1]]) else c(2000, 1e4, 1e5)
if (!requireNamespace("RhpcBLASctl", quietly = TRUE)) {
  stop("bench/mc-speed.R sets thread counts with the argument 'threads', which needs RhpcBLASctl")
}

# A table with the given shape and total whose margins are uneven and whose
# rows and columns are mildly associated.
make_table <- function(n_rows, n_cols, n) {
  p <- outer(seq_len(n_rows) + 1, seq_len(n_cols) + 2) + 3 * diag(1, n_rows, n_cols)
  matrix(as.vector(stats::rmultinom(1, n, p / sum(p))), n_rows, n_cols)
}

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))),
                 "common.R"))
elapsed <- function(expr) eval.parent(substitute(bench_elapsed(expr, 0.1)))

auto_method <- get("resolve_table_method", asNamespace("vantrel"))
effects <- get("table_effects", asNamespace("vantrel"))
cat(sprintf(paste0("vn_table_test (Pearson, method as \"auto\" takes it beyond exact reach) ",
                   "against chisq.test(simulate.p.value = TRUE); %d round(s)\n"), rounds))
cat("ratio: median over rounds of vn time / chisq.test time (< 1: vantrel is faster)\n\n")
cat(sprintf("%-6s %8s %7s %-7s %9s %9s %9s %8s %8s %9s\n", "table", "N", "B", "method",
            "chisq s", "vn 1t s", "vn 2t s", "1t/chisq", "2t/chisq", "effect s"))
set.seed(20)
worst <- c(one = 0, two = 0)
for (shape in shapes) {
  for (n in c(1e2, 1e3, 1e4, 1e5, 1e6)) {
    tab <- make_table(shape[1], shape[2], n)
    method <- auto_method("auto", tab, 2L)
    for (B in Bs) {
      times <- matrix(NA_real_, rounds, 4,
                      dimnames = list(NULL, c("chisq", "one", "two", "effect")))
      for (k in seq_len(rounds)) {
        times[k, "chisq"] <- elapsed(stats::chisq.test(tab, simulate.p.value = TRUE, B = B))
        times[k, "one"] <- elapsed(vn_table_test(tab, B = B, seed = k, method = method,
                                                 threads = 1))
        times[k, "two"] <- elapsed(vn_table_test(tab, B = B, seed = k, method = method,
                                                 threads = 2))
        times[k, "effect"] <- elapsed(effects(tab))
      }
      ratio <- function(what) stats::median(times[, what] / times[, "chisq"])
      worst <- pmax(worst, c(ratio("one"), ratio("two")))
      cat(sprintf("%-6s %8.0f %7.0f %-7s %9.4f %9.4f %9.4f %8.2f %8.2f %9.4f\n",
                  paste0(shape[1], "x", shape[2]), n, B, method,
                  stats::median(times[, "chisq"]), stats::median(times[, "one"]),
                  stats::median(times[, "two"]), ratio("one"), ratio("two"),
                  stats::median(times[, "effect"])))
    }
  }
}
cat(sprintf("\nlargest ratio: %.2f on one thread, %.2f on two\n", worst[["one"]], worst[["two"]]))
