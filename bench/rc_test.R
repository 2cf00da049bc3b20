# Times the contingency-table permutation test against base R's
# chisq.test(simulate.p.value = TRUE) on the same tables and the same number
# of replicates, under 1 and 2 OpenMP threads (each in its own child R
# process), and reports the two-table swap chain's iterations per second.
#
#   R_LIBS=<library with vantrel> Rscript bench/rc_test.R [repeats]

suppressPackageStartupMessages(library(vantrel))

args <- commandArgs(trailingOnly = TRUE)
repeats <- if (length(args) >= 1 && args[1] != "child") as.integer(args[1]) else 3L

make_table <- function(n_rows, n_cols, n, seed) {
  set.seed(seed)
  p <- outer(seq_len(n_rows), seq_len(n_cols), function(i, j) 1 + 0.1 * ((i + j) %% 3))
  matrix(stats::rmultinom(1, n, as.vector(p)), n_rows, n_cols)
}

cases <- list(
  list(name = "2 x 2, N = 100",      tab = make_table(2, 2, 100, 1),     B = 20000L),
  list(name = "4 x 5, N = 1000",     tab = make_table(4, 5, 1000, 2),    B = 20000L),
  list(name = "10 x 10, N = 100000", tab = make_table(10, 10, 100000, 3), B = 2000L)
)

# The package's test: Pearson chi-square (code 2) of the table, by rows.
vn_rc_test <- function(tab, B, seed = 1L) {
  asNamespace("vantrel")$call_rc_test(as.integer(t(tab)), nrow(tab), ncol(tab), B, 2L,
                                      seq_len(nrow(tab)), seq_len(ncol(tab)), seed)$result
}

# Seconds per call: the median over `repeats` timings, each of enough calls
# to last at least 0.2 s, so the timer's resolution does not matter.
median_time <- function(expr_fun) {
  calls <- 1L
  while ((elapsed <- system.time(for (k in seq_len(calls)) expr_fun())[["elapsed"]]) < 0.2) {
    calls <- calls * 2L
  }
  times <- c(elapsed, vapply(seq_len(repeats - 1L), function(k) {
    system.time(for (k in seq_len(calls)) expr_fun())[["elapsed"]]
  }, 0))
  stats::median(times) / calls
}

if (identical(args[length(args)], "child")) {
  rows <- lapply(cases, function(case) {
    ours <- median_time(function() vn_rc_test(case$tab, case$B))
    base <- median_time(function() {
      suppressWarnings(stats::chisq.test(case$tab, simulate.p.value = TRUE, B = case$B))
    })
    p_ours <- vn_rc_test(case$tab, case$B)[["p_value"]]
    p_base <- suppressWarnings(stats::chisq.test(case$tab, simulate.p.value = TRUE,
                                                 B = case$B))$p.value
    data.frame(table = case$name, B = case$B, vantrel_s = ours, chisq_test_s = base,
               ratio = ours / base, p_vantrel = p_ours, p_chisq = p_base)
  })
  saveRDS(do.call(rbind, rows), Sys.getenv("VN_BENCH_OUT"))
  quit(save = "no")
}

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
lib_paths <- paste(.libPaths(), collapse = .Platform$path.sep)
for (threads in c(1L, 2L)) {
  out <- tempfile(fileext = ".rds")
  status <- system2(file.path(R.home("bin"), "Rscript"),
                    c("--vanilla", shQuote(script), repeats, "child"),
                    env = c(sprintf("OMP_NUM_THREADS=%d", threads),
                            sprintf("R_LIBS=%s", shQuote(lib_paths)),
                            sprintf("VN_BENCH_OUT=%s", shQuote(out))))
  if (!identical(status, 0L)) stop("benchmark child failed")
  res <- readRDS(out)
  unlink(out)
  cat(sprintf("\nC_vn_rc_test vs chisq.test(simulate.p.value = TRUE), %d thread(s), median of %d runs\n",
              threads, repeats))
  cat("(ratio = vantrel time / chisq.test time; below 1 means vantrel is faster)\n")
  print(res, digits = 4, row.names = FALSE)
}

# Two-table swap chain: iterations per second on the calling thread.
t1 <- c(5L, 2L, 1L, 2L, 4L, 3L)
t2 <- c(3L, 3L, 2L, 1L, 2L, 5L)
n_samples <- 2000000L
chain <- function(n_rows, n_cols, tab1, tab2, rs, cs) {
  asNamespace("vantrel")$call_rc_two(tab1, tab2, n_rows, n_cols, n_samples, 1000L, 1L, rs, cs,
                                     0.05, 12345L)$result
}
chains <- list(
  list(name = "2 x 3, N = 21 and 16", args = list(2L, 3L, t1, t2, c(0, 1), c(0, 1, 2))),
  list(name = "5 x 5, N = 500 each",
       args = list(5L, 5L, as.integer(t(make_table(5, 5, 500, 4))),
                   as.integer(t(make_table(5, 5, 500, 5))), as.double(1:5), as.double(1:5)))
)
cat(sprintf("\nC_vn_rc_two, %d recorded iterations after 1000 burn-in, median of %d runs\n",
            n_samples, repeats))
for (ch in chains) {
  secs <- median_time(function() do.call(chain, ch$args))
  res <- do.call(chain, ch$args)
  cat(sprintf("  %-22s %.3g iterations/s (acceptance %.3f)\n", ch$name,
              (n_samples + 1000) / secs, res[["acceptance_rate"]]))
}
