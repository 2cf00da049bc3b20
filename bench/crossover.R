# Where the compiled shuffle and the tables drawn by r2dtable() cost the
# same: for tables of several shapes and totals, the time of B null
# statistics (Pearson) by each method, one after the other in one run, and
# the ratio shuffle / tables. "auto" (resolve_table_method()) draws tables
# where this ratio is above 1.
#
#   OMP_NUM_THREADS=1 R_LIBS=<lib> Rscript bench/crossover.R [B]
#
# Times are CPU seconds of this process (user + system), which load from
# other processes on a shared machine disturbs less than elapsed time; with
# OMP_NUM_THREADS=2 the shuffle's CPU time counts both threads.
suppressPackageStartupMessages(library(vantrel))
args <- commandArgs(trailingOnly = TRUE)
B <- if (length(args) >= 1L) as.integer(args[1]) else 2000L
ns <- asNamespace("vantrel")

cpu <- function(f, min_t = 0.2) {
  f()
  k <- 1
  repeat {
    t <- system.time(for (i in seq_len(k)) f(), gcFirst = TRUE)
    t <- t[["user.self"]] + t[["sys.self"]]
    if (t >= min_t || k >= 1024) return(t / k)
    k <- k * 2
  }
}

even_table <- function(n_rows, n_cols, n) {
  p <- outer(seq_len(n_rows) + 1, seq_len(n_cols) + 2)
  matrix(as.vector(stats::rmultinom(1, n, p / sum(p))), n_rows, n_cols)
}

cat(sprintf("B = %d, threads: %s; seconds of CPU per call; ratio > 1: tables are cheaper\n", B,
            Sys.getenv("OMP_NUM_THREADS", "all")))
cat(sprintf("%-6s %6s %8s %9s %9s %7s %s\n", "table", "n/cell", "N", "shuffle", "tables",
            "ratio", "auto"))
set.seed(3)
shapes <- list(c(2, 3), c(3, 3), c(4, 4), c(3, 8), c(6, 6), c(10, 10), c(15, 15), c(20, 20),
               c(30, 30))
for (s in shapes) {
  for (per_cell in c(2, 5, 10, 20, 40, 80)) {
    n <- per_cell * s[1] * s[2]
    tab <- even_table(s[1], s[2], n)
    k_tables <- ns$table_kernel(tab, 2L, seq_len(s[1]), seq_len(s[2]), "tables")
    k_shuffle <- ns$table_kernel(tab, 2L, seq_len(s[1]), seq_len(s[2]), "shuffle")
    t_shuffle <- cpu(function() ns$kernel_null(k_shuffle, B, 1L))
    t_tables <- cpu(function() ns$kernel_null(k_tables, B, 1L))
    cat(sprintf("%-6s %6.0f %8.0f %9.5f %9.5f %7.2f %s\n", paste0(s[1], "x", s[2]), per_cell, n,
                t_shuffle, t_tables, t_shuffle / t_tables,
                ns$resolve_table_method("auto", tab, 2L)))
  }
}
