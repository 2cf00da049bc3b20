# Bit-for-bit comparison of two builds of the network test on many shapes:
# P from 2 to a few thousand (around the panel of 8 variables and the block
# of 32 first variables), 2 to 64 groups of even and very uneven sizes
# (groups of three or fewer observations among them), clusters, constant
# columns, exact and negated copies of columns (correlations of +-1), huge
# offsets (cancellation) and a NaN. Each build runs in its own R process and
# saves every output; the saved outputs are compared with identical().
#
#   R_LIBS=<library of build A> OMP_NUM_THREADS=1 Rscript bench/diffnet-bits.R run a.rds
#   R_LIBS=<library of build B> OMP_NUM_THREADS=2 Rscript bench/diffnet-bits.R run b.rds
#   Rscript bench/diffnet-bits.R compare a.rds b.rds
#
# Builds with only the baseline kernels (the AVX2 versions left out) come
# from R_MAKEVARS_USER naming a file with the line
#   CPPFLAGS += -DVANTREL_BASELINE_ONLY
# VANTREL_BITS_QUICK=1 leaves out the largest shapes.

args <- commandArgs(trailingOnly = TRUE)

network_cases <- function() {
  quick <- nzchar(Sys.getenv("VANTREL_BITS_QUICK"))
  shapes <- rbind(
    # n, p, groups, clusters, B
    c(40, 2, 2, 0, 300), c(40, 3, 2, 7, 300), c(50, 7, 3, 0, 300), c(50, 8, 3, 0, 300),
    c(50, 9, 2, 10, 300), c(60, 31, 4, 0, 100), c(60, 32, 2, 0, 100), c(60, 33, 5, 12, 100),
    c(33, 36, 2, 0, 600), c(100, 64, 64, 0, 50), c(300, 65, 64, 0, 30), c(200, 100, 17, 40, 30),
    c(100, 200, 2, 0, 20), c(7, 70, 2, 0, 50), c(1000, 40, 3, 0, 20), c(100, 257, 6, 25, 10),
    c(100, 1000, 2, 0, 3), c(60, 1001, 5, 0, 3), c(100, 2000, 2, 0, 2), c(80, 2500, 3, 20, 2))
  if (quick) shapes <- shapes[shapes[, 2] <= 300, , drop = FALSE]
  out <- list()
  for (k in seq_len(nrow(shapes))) {
    s <- shapes[k, ]
    n <- s[1]; p <- s[2]; g <- s[3]; nc <- s[4]; b <- s[5]
    set.seed(k)
    x <- matrix(rnorm(n * p), n) + rep(rnorm(p, sd = 3), each = n)
    if (p >= 6) {
      x[, 2] <- 2.5                     # constant
      x[, 3] <- x[, 1] * 4              # r = 1
      x[, 4] <- -x[, 5]                 # r = -1
      x[, 6] <- x[, 6] * 100 + 1e7      # cancellation in the centred sums
    }
    if (k %% 5 == 0) x[n %/% 2, p] <- NaN
    # Uneven groups: some of three or fewer observations.
    sizes <- if (k %% 3 == 0) c(1:3, rep(1, g))[seq_len(g)] * rexp(g) + 0.05 else rep(1, g)
    labels <- sample.int(g, n, replace = TRUE, prob = sizes) - 1L
    labels[seq_len(min(n, g))] <- seq_len(min(n, g)) - 1L
    ids <- if (nc > 0) sample(rep_len(seq_len(nc) - 1L, n)) else integer(n)
    out[[length(out) + 1]] <- list(x = x, n = as.integer(n), p = as.integer(p),
                                   g = as.integer(g), labels = as.integer(labels),
                                   ids = as.integer(ids), nc = as.integer(nc),
                                   b = as.integer(b), seed = as.integer(1000 + k))
  }
  out
}

if (length(args) == 2 && args[1] == "run") {
  library(vantrel)
  res <- list()
  for (cs in network_cases()) {
    e <- cs$p * (cs$p - 1) / 2
    out <- .C("C_vn_diffnet", as.double(cs$x), cs$n, cs$p, cs$g, cs$labels, cs$ids, cs$nc,
              cs$b, cs$seed, result = double(12), q = double(e), pe = double(e), NAOK = TRUE,
              PACKAGE = "vantrel")
    key <- sprintf("n %d p %d g %d clusters %d B %d", cs$n, cs$p, cs$g, cs$nc, cs$b)
    res[[key]] <- out[c("result", "q", "pe")]
  }
  saveRDS(res, args[2])
  cat(length(res), "cases saved to", args[2], "\n")
} else if (length(args) == 3 && args[1] == "compare") {
  a <- readRDS(args[2])
  b <- readRDS(args[3])
  stopifnot(identical(names(a), names(b)))
  differ <- names(a)[!vapply(names(a), function(k) identical(a[[k]], b[[k]]), TRUE)]
  for (k in differ) cat("DIFFERS:", k, "\n")
  cat(sprintf("%d cases, %d differ\n", length(a), length(differ)))
  if (length(differ)) quit(status = 1)
} else {
  stop("usage: Rscript bench/diffnet-bits.R run OUT.rds | compare A.rds B.rds")
}
