# Bit-for-bit comparison of two builds of the package through the same .C
# calls on many shapes: each build runs in its own R process (one package
# name per process) and saves every output; the saved outputs are then
# compared with identical().
#
#   R_LIBS=<library of build A> Rscript bench/compare-versions.R run a.rds
#   R_LIBS=<library of build B> Rscript bench/compare-versions.R run b.rds
#   Rscript bench/compare-versions.R compare a.rds b.rds
#
# The thread count comes from OMP_NUM_THREADS; run with 1 and 2 to compare
# thread counts as well.

args <- commandArgs(trailingOnly = TRUE)

table_cases <- function() {
  set.seed(101)
  out <- list()
  shapes <- list(c(2, 2, 0), c(2, 2, 1), c(2, 2, 100), c(2, 3, 7), c(3, 2, 50), c(4, 5, 1000),
                 c(1, 6, 40), c(6, 1, 40), c(10, 10, 100000), c(2, 2, 300000),
                 c(7, 3, 257), c(3, 300, 2000), c(2, 2, 65536), c(2, 2, 65537), c(3, 4, 150000),
                 c(2, 3, 1200000))
  for (s in shapes) {
    n <- s[3]
    rows <- tabulate(sample.int(s[1], n, replace = TRUE), s[1])
    cols <- tabulate(sample.int(s[2], n, replace = TRUE, prob = seq_len(s[2])), s[2])
    for (type in 0:3) {
      out[[length(out) + 1]] <- list(rows = as.integer(rows), cols = as.integer(cols),
                                     type = type, b = if (n > 200000) 3L else 70L,
                                     seed = as.integer(n + type))
    }
  }
  out
}

run_all <- function() {
  library(vantrel)
  res <- list()
  for (cs in table_cases()) {
    r <- length(cs$rows)
    k <- length(cs$cols)
    key <- sprintf("rc_null %s | %s type %d", paste(cs$rows, collapse = ","),
                   paste(cs$cols, collapse = ","), cs$type)
    res[[key]] <- .C("C_vn_rc_null", cs$rows, cs$cols, r, k, cs$b, cs$type,
                     as.double(seq_len(r)), as.double(seq_len(k)^2), cs$seed, double(cs$b),
                     PACKAGE = "vantrel")[[10]]
  }
  set.seed(202)
  for (n in c(10L, 37L, 100L, 300L)) {
    for (p in c(2L, 5L, 33L, 100L)) {
      for (g in c(2L, 3L, 5L)) {
        for (nc in c(0L, 7L)) {
          if (n * p > 12000 && (g != 3L || nc != 0L)) next
          x <- matrix(rnorm(n * p), n, p)
          if (p > 3) x[, 2] <- x[, 1]
          if (p > 4) x[, 4] <- -2 * x[, 3]
          ids <- if (nc > 0) (seq_len(n) - 1L) %% nc else integer(n)
          labels <- if (nc > 0) ids %% g else (seq_len(n) - 1L) %% g
          e <- p * (p - 1L) / 2L
          out <- .C("C_vn_diffnet", as.double(x), n, p, g, as.integer(labels), as.integer(ids),
                    nc, 70L, n + p, result = double(12), q = double(e), pe = double(e),
                    PACKAGE = "vantrel")
          res[[sprintf("diffnet n %d p %d g %d clusters %d", n, p, g, nc)]] <-
            out[c("result", "q", "pe")]
        }
      }
    }
  }
  for (n in c(50L, 1000L)) {
    for (nc in c(0L, 20L)) {
      k <- 6L
      levels <- rep_len(2:4, k)
      codes <- unlist(lapply(levels, function(l) sample.int(l, n, replace = TRUE) - 1L))
      ids <- (seq_len(n) - 1L) %% max(nc, 1L)
      labels <- if (nc > 0) ids %% 3L else sample.int(3L, n, replace = TRUE) - 1L
      for (ord in 0:1) {
        out <- .C("C_vn_multi", as.integer(codes), n, k, 3L, as.integer(labels),
                  as.integer(levels), as.integer(ids), nc, ord, 70L, 9L,
                  result = double(12), s = double(k), p = double(k), PACKAGE = "vantrel")
        res[[sprintf("multi n %d clusters %d ordinal %d", n, nc, ord)]] <-
          out[c("result", "s", "p")]
      }
    }
  }
  for (n in c(1L, 2L, 3L, 7L, 8L, 9L, 16L, 17L, 20L, 50L, 256L, 257L)) {
    for (k in c(1L, 4L)) {
      tr <- matrix(rnorm(n * n), n)
      forms <- unlist(lapply(seq_len(k), function(i) rnorm(n * n) * 10^runif(n * n, -3, 3)))
      b <- if (n > 100) 20L else 500L
      res[[sprintf("sphere n %d k %d", n, k)]] <-
        .C("C_vn_sphere_maxquad", as.double(tr), as.double(forms), n, k, b, n + k, double(b),
           PACKAGE = "vantrel")[[7]]
    }
  }
  res
}

if (length(args) == 2 && args[1] == "run") {
  res <- run_all()
  saveRDS(res, args[2])
  cat(sprintf("%d cases saved to %s (OMP_NUM_THREADS=%s)\n", length(res), args[2],
              Sys.getenv("OMP_NUM_THREADS")))
} else if (length(args) == 3 && args[1] == "compare") {
  a <- readRDS(args[2])
  b <- readRDS(args[3])
  stopifnot(identical(names(a), names(b)))
  same <- mapply(identical, a, b)
  cat(sprintf("%d of %d cases identical\n", sum(same), length(same)))
  if (!all(same)) {
    cat("different:\n", paste(names(a)[!same], collapse = "\n "), "\n")
    quit(status = 1)
  }
} else {
  stop("usage: compare-versions.R run <out.rds> | compare <a.rds> <b.rds>")
}
