# The exact engine beside its peers, one thread, in one run: real tables
# (p-values, CPU seconds and ratios against fisher.test() and
# mantelhaen.test(exact = TRUE)), then the reach: for each shape the largest
# N of a grid at which each answers exactly within one second, on tables
# drawn under independence with uneven margins (seeded).
#
# Usage: Rscript bench/exact.R [reach]   ("reach" runs the grid only)
suppressPackageStartupMessages(library(vantrel))
options(vantrel.threads = 1L)
args <- commandArgs(trailingOnly = TRUE)

cpu <- function(expr) {
  t0 <- proc.time()
  value <- tryCatch(expr, error = function(e) e)
  t <- proc.time() - t0
  list(value = value, time = t[["user.self"]] + t[["sys.self"]])
}
p_of <- function(v) if (inherits(v, "error") || is.null(v$p.value)) NA_real_ else v$p.value
exact_of <- function(v) !inherits(v, "error") && isTRUE(v$exact)

if (!identical(args, "reach")) {
  sparse8 <- matrix(c(0,2,1,0,0,1,0,0, 0,1,0,1,0,0,1,1, 1,1,1,1,2,1,0,1, 1,2,1,0,1,2,0,0,
                      2,0,0,1,0,3,0,1, 2,1,0,1,0,0,0,1, 0,0,0,0,1,0,0,0, 0,0,0,0,0,2,2,0), 8)
  cases <- list(
    list("Titanic class x survival, probability", margin.table(Titanic, c(1, 4)), "probability",
         function(t) fisher.test(t, workspace = 2e6)),
    list("occupationalStatus[1:3, 1:3], probability", occupationalStatus[1:3, 1:3],
         "probability", function(t) fisher.test(t)),
    list("mtcars gear x carb, probability", table(mtcars$gear, mtcars$carb), "probability",
         function(t) fisher.test(t)),
    list("infert education x induced, probability", table(infert$education, infert$induced),
         "probability", function(t) fisher.test(t)),
    list("sparse 8 x 8, N = 40, probability", sparse8, "probability",
         function(t) fisher.test(t, workspace = 2e7)),
    list("the same, transposed", t(sparse8), "probability",
         function(t) fisher.test(t, workspace = 2e7)),
    list("matrix(2, 3, 5), Pearson", matrix(2, 3, 5), "pearson", NULL),
    list("UCBAdmissions, linear, greater", UCBAdmissions, "linear",
         function(t) mantelhaen.test(t, exact = TRUE, alternative = "greater"))
  )
  cat("Real tables, one thread, CPU seconds\n")
  cat(sprintf("%-44s %-12s %-12s %8s %8s %7s %s\n", "table", "vantrel p", "peer p", "vantrel",
              "peer", "ratio", "exact"))
  for (cs in cases) {
    alt <- if (cs[[3]] == "linear") "greater" else "two.sided"
    v <- cpu(vn_table_test(cs[[2]], statistic = cs[[3]], alternative = alt, B = 2000, seed = 1))
    peer <- if (is.null(cs[[4]])) list(value = NULL, time = NA) else cpu(cs[[4]](cs[[2]]))
    cat(sprintf("%-44s %-12.6g %-12.6g %8.3f %8.3f %7.1f %s\n", cs[[1]], p_of(v$value),
                p_of(peer$value), v$time, peer$time, v$time / peer$time, exact_of(v$value)))
  }
  # the sparse table's p against the package's own Monte Carlo estimate
  mc <- vn_table_test(sparse8, statistic = "probability", method = "tables", B = 2e5, seed = 1)
  cat(sprintf("sparse 8 x 8: Monte Carlo p (B = 2e5) %.4f, Wilson interval %.4f to %.4f\n",
              mc$p.value, mc$p.value.ci[1], mc$p.value.ci[2]))
  # two tables and strata
  men <- Titanic[, "Male", "Adult", ]
  women <- Titanic[, "Female", "Adult", ]
  v <- cpu(vn_two_table_test(men, women))
  cat(sprintf("two tables, Titanic adults men vs women: %s p = %.4g in %.2f s\n",
              if (exact_of(v$value)) "exact" else "chains", p_of(v$value), v$time))
  set.seed(1)
  strata <- array(rpois(4 * 200, 3) + 1, c(2, 2, 200))
  v <- cpu(vn_table_test(strata, statistic = "linear", alternative = "greater", B = 2000,
                         seed = 1))
  peer <- cpu(mantelhaen.test(strata, exact = TRUE, alternative = "greater"))
  cat(sprintf("2 x 2 x 200 strata, linear: vantrel %s p = %.6g in %.2f s; mantelhaen %.6g in %.2f s\n",
              if (exact_of(v$value)) "exact" else "Monte Carlo", p_of(v$value), v$time,
              p_of(peer$value), peer$time))
  v <- cpu(vn_table_test(array(c(2, 1, 0, 2, 1, 1, 3, 0, 1, 1, 2, 2, 0, 1, 3, 2, 1, 1), c(2, 3, 3)),
                         statistic = "probability", method = "exact"))
  cat(sprintf("2 x 3 x 3 strata, probability, method = \"exact\": p = %.6g in %.2f s\n",
              p_of(v$value), v$time))
  v <- cpu(vn_table_test(array(rpois(4 * 1000, 3) + 1, c(2, 2, 1000)), statistic = "pearson",
                         B = 200, seed = 1))
  cat(sprintf("2 x 2 x 1000 strata, Pearson, auto: %s after %.2f s\n",
              if (exact_of(v$value)) "exact" else "Monte Carlo", v$time))
  cat("\n")
}

# The reach: tables under independence with uneven margins.
draw_table <- function(R, C, N, seed) {
  set.seed(seed)
  rp <- runif(R, 0.5, 1.5)
  cp <- runif(C, 0.5, 1.5)
  m <- matrix(rmultinom(1, N, outer(rp, cp)), R)
  m[rowSums(m) > 0, colSums(m) > 0, drop = FALSE]
}
grid <- list(c(2, 3), c(2, 5), c(2, 8), c(3, 3), c(3, 4), c(4, 4), c(5, 5))
sizes <- c(20, 30, 50, 75, 100, 150, 200, 300, 500, 1000, 2000, 5000)
# exact (a vantrel result says so; fisher.test() is exact or fails) within 1 s
within <- function(f, ours) {
  r <- cpu(f())
  !inherits(r$value, "error") && r$time <= 1 && (!ours || isTRUE(r$value$exact))
}
cat("Reach: the largest N of the grid answered exactly within 1 s (one table per N)\n")
cat(sprintf("%-6s %12s %12s %12s %14s\n", "shape", "vn prob.", "vn Pearson", "fisher",
            "fisher 2e7"))
for (s in grid) {
  best <- c(prob = 0, pearson = 0, fisher = 0, fisher7 = 0)
  alive <- rep(TRUE, 4)
  for (n in sizes) {
    tab <- draw_table(s[1], s[2], n, n)
    tests <- list(
      function() vn_table_test(tab, statistic = "probability", B = 100, seed = 1),
      function() vn_table_test(tab, statistic = "pearson", B = 100, seed = 1),
      function() fisher.test(tab),
      function() fisher.test(tab, workspace = 2e7))
    for (i in which(alive)) {
      if (within(tests[[i]], i <= 2)) best[i] <- n else alive[i] <- FALSE
    }
    if (!any(alive)) break
  }
  cat(sprintf("%-6s %12g %12g %12g %14g\n", paste(s, collapse = "x"), best[1], best[2], best[3],
              best[4]))
}
