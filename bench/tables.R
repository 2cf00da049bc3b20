# The table test at every size against its peers, side by side in one run:
# vn_table_test with its default method against
# chisq.test(simulate.p.value = TRUE), against r2dtable() alone (drawing the
# tables and nothing else: the floor of any method that draws them with R's
# own Patefield generator; 2 x 2 tables are drawn by rhyper() instead, below
# that floor), and against coin's chisq_test and lbl_test with
# approximate() resampling, for 2 x 2, 5 x 4 and 10 x 10 tables of
# N = 100 to 1,000,000 observations, B = 20000.
#
#   OMP_NUM_THREADS=2 R_LIBS=<lib> Rscript bench/tables.R [rounds] [shapes, e.g. 2x2,5x4]
#
# Each size is timed in `rounds` rounds (default 3); within a round the
# methods run one after another in turn, and the ratios reported are the
# medians over rounds of each round's ratio, so that load that comes and goes
# on a shared machine hits both sides of a ratio alike; calls that take less
# than 0.2 s are timed in batches. coin resamples the N
# observations themselves, so its cost grows with N times the resamples: it
# runs with B resamples up to N = 10,000 and with fewer above (its time is
# scaled to B; the column says by how much).
suppressPackageStartupMessages(library(vantrel))
args <- commandArgs(trailingOnly = TRUE)
rounds <- if (length(args) >= 1L) as.integer(args[1]) else 3L
# an optional second argument picks shapes, e.g. "2x2,5x4"
shapes <- list(c(2, 2), c(5, 4), c(10, 10))
if (length(args) >= 2L) {
  shapes <- lapply(strsplit(strsplit(args[2], ",")[[1]], "x"), as.numeric)
}
B <- 20000
has_coin <- requireNamespace("coin", quietly = TRUE)

# A table with the given shape and total whose margins are uneven and whose
# rows and columns are mildly associated, so that the p-values are not all
# at their smallest value.
make_table <- function(n_rows, n_cols, n) {
  p <- outer(seq_len(n_rows) + 1, seq_len(n_cols) + 2) + 3 * diag(1, n_rows, n_cols)
  counts <- as.vector(stats::rmultinom(1, n, p / sum(p)))
  matrix(counts, n_rows, n_cols)
}

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))),
                 "common.R"))
elapsed <- function(expr) eval.parent(substitute(bench_elapsed(expr, 0.2)))

# The observations of a table as two factors, as coin takes them.
long_form <- function(tab) {
  cells <- which(tab > 0, arr.ind = TRUE)
  w <- tab[cells]
  data.frame(r = factor(rep(cells[, 1], w), levels = seq_len(nrow(tab))),
             c = factor(rep(cells[, 2], w), levels = seq_len(ncol(tab))))
}

# lbl_test takes ordered factors (scores 1, 2, ...), chisq_test nominal ones.
coin_seconds <- function(tab, resamples) {
  d <- long_form(tab)
  o <- data.frame(r = factor(d$r, ordered = TRUE), c = factor(d$c, ordered = TRUE))
  c(chisq = elapsed(coin::chisq_test(r ~ c, data = d,
                                     distribution = coin::approximate(nresample = resamples))),
    lbl = elapsed(coin::lbl_test(r ~ c, data = o,
                                 distribution = coin::approximate(nresample = resamples))))
}

cat(sprintf("vn_table_test (default method) against its peers, B = %d, %d round(s), threads: %s\n",
            B, rounds, Sys.getenv("OMP_NUM_THREADS", "all")))
cat("ratios are medians over rounds of (vn_table_test time / peer time); < 1: vn is faster\n\n")
cat(sprintf("%-6s %9s %-7s %8s %8s %8s %8s %9s %9s %7s\n", "table", "N", "method", "vn s",
            "chisq s", "vn/chisq", "vn/r2d", "vn/coinX2", "vn/coinLbl", "coin B"))
set.seed(20)
for (shape in shapes) {
  for (n in c(1e2, 1e3, 1e4, 1e5, 1e6)) {
    tab <- make_table(shape[1], shape[2], n)
    r <- rowSums(tab)
    cc <- colSums(tab)
    coin_b <- if (n <= 1e4) B else max(200, B * 1e4 / n)
    times <- matrix(NA_real_, rounds, 5,
                    dimnames = list(NULL, c("vn", "chisq", "r2d", "coin_chisq", "coin_lbl")))
    for (k in seq_len(rounds)) {
      times[k, "vn"] <- elapsed(res <- vn_table_test(tab, B = B, seed = k))
      times[k, "chisq"] <- elapsed(stats::chisq.test(tab, simulate.p.value = TRUE, B = B))
      times[k, "r2d"] <- elapsed(stats::r2dtable(B, r, cc))
      if (has_coin && k == 1L) {
        # one coin run per size (its runs are long), scaled to B resamples
        times[, c("coin_chisq", "coin_lbl")] <-
          rep(coin_seconds(tab, round(coin_b)) * B / round(coin_b), each = rounds)
      }
    }
    ratio <- function(peer) stats::median(times[, "vn"] / times[, peer])
    cat(sprintf("%-6s %9.0f %-7s %8.3f %8.3f %8.2f %8.2f %9.3f %9.3f %7.0f\n",
                paste0(shape[1], "x", shape[2]), n, res$table.method,
                stats::median(times[, "vn"]), stats::median(times[, "chisq"]), ratio("chisq"),
                ratio("r2d"), ratio("coin_chisq"), ratio("coin_lbl"), round(coin_b)))
  }
}
