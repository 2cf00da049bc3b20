# Results of the table test and its null sample from two builds of the
# package (or one build on two thread counts), compared with identical():
# each build runs in its own R process and saves every result; the saved
# results are then compared. Tables of 2 x 2 to 10 x 10 with 3 to 200 units
# per cell, every statistic, the methods "shuffle" and "tables" named
# explicitly and "auto", several seeds, one run that takes several chunks,
# and B = "auto".
#
#   OMP_NUM_THREADS=1 R_LIBS=<library of build A> Rscript bench/compare-tables.R run a.rds
#   OMP_NUM_THREADS=2 R_LIBS=<library of build B> Rscript bench/compare-tables.R run b.rds
#   Rscript bench/compare-tables.R compare a.rds b.rds [methods]
#
# `methods` (e.g. shuffle,tables) limits the comparison to those methods;
# the cases of the others are listed as different or not, without failing.

args <- commandArgs(trailingOnly = TRUE)

table_cases <- function() {
  set.seed(77)
  shapes <- list(c(2, 2), c(2, 3), c(3, 3), c(4, 4), c(3, 8), c(6, 6), c(10, 10))
  out <- list()
  for (s in shapes) {
    for (per_cell in c(3, 12, 30, 200)) {
      n <- per_cell * s[1] * s[2]
      p <- outer(stats::runif(s[1]) + 0.3, stats::runif(s[2]) + 0.3) + diag(0.2, s[1], s[2])
      tab <- matrix(as.vector(stats::rmultinom(1, n, p / sum(p))), s[1], s[2])
      out[[length(out) + 1L]] <- tab
    }
  }
  out[[length(out) + 1L]] <- HairEyeColor[, , 1]
  out[[length(out) + 1L]] <- HairEyeColor[, , 2]
  out[[length(out) + 1L]] <- occupationalStatus
  out
}

statistics <- c("pearson", "lr", "linear", "mean_score", "cmh_general", "cmh_mean_score",
                "probability")

# What a result reports, without the call that made it.
kept <- function(res) {
  res <- unclass(res)
  res$call <- NULL
  res
}

run_all <- function() {
  suppressPackageStartupMessages(library(vantrel))
  res <- list()
  tabs <- table_cases()
  for (t in seq_along(tabs)) {
    tab <- tabs[[t]]
    for (statistic in statistics) {
      for (method in c("shuffle", "tables", "auto")) {
        for (seed in c(1, -7, 123456)) {
          B <- if (seed == 1) 2000 else 199
          key <- sprintf("table %d %s %s seed %d B %d", t, statistic, method, seed, B)
          res[[key]] <- kept(vn_table_test(tab, statistic = statistic, B = B, seed = seed,
                                           method = method))
        }
        if (method != "auto") {
          res[[sprintf("null table %d %s %s", t, statistic, method)]] <-
            vn_table_null(tab, statistic = statistic, B = 500, seed = t, method = method)
        }
      }
    }
    for (method in c("shuffle", "tables", "auto")) {
      res[[sprintf("table %d pearson %s B auto", t, method)]] <-
        kept(vn_table_test(tab, B = "auto", seed = 11, method = method))
    }
  }
  # runs of several chunks: 2 x 2 tables drawn by their first cell, and a
  # larger table, with both methods
  big <- matrix(c(40, 25, 30, 55), 2)
  for (method in c("shuffle", "tables")) {
    res[[sprintf("chunks 2x2 %s", method)]] <- kept(vn_table_test(big, B = 150000, seed = 5,
                                                                  method = method))
    res[[sprintf("chunks 4x4 %s", method)]] <-
      kept(vn_table_test(tabs[[16]], B = 70000, seed = 6, method = method))
  }
  res
}

if (length(args) == 2L && args[1] == "run") {
  res <- run_all()
  saveRDS(res, args[2])
  cat(sprintf("%d results saved to %s (OMP_NUM_THREADS=%s)\n", length(res), args[2],
              Sys.getenv("OMP_NUM_THREADS")))
} else if (length(args) %in% 3:4 && args[1] == "compare") {
  a <- readRDS(args[2])
  b <- readRDS(args[3])
  stopifnot(identical(names(a), names(b)))
  same <- mapply(identical, a, b)
  method_of <- sub("^.* (shuffle|tables|auto)( .*)?$", "\\1", names(a))
  checked <- if (length(args) == 4L) method_of %in% strsplit(args[4], ",")[[1]] else
    rep(TRUE, length(a))
  for (m in unique(method_of)) {
    cat(sprintf("method %-8s %4d of %4d results identical%s\n", m, sum(same[method_of == m]),
                sum(method_of == m), if (any(checked[method_of == m])) "" else " (not checked)"))
  }
  if (!all(same)) cat("different:\n ", paste(names(a)[!same], collapse = "\n  "), "\n")
  if (!all(same[checked])) quit(status = 1)
} else {
  stop("usage: compare-tables.R run <out.rds> | compare <a.rds> <b.rds> [methods]")
}
