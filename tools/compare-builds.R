#!/usr/bin/env Rscript
# Compares two installed builds of vantrel bit for bit: every registered
# routine is called directly through .C on many shapes, seeds and statistics
# in each library (each in its own R process), and every output is compared
# with identical().
#
# Usage: Rscript tools/compare-builds.R OLD_LIBRARY NEW_LIBRARY [OUT_DIR]
# Prints one line per routine and every case that differs; exits with status 1
# when any case differs. Set VANTREL_COMPARE_QUICK=1 for a smaller run.

cases <- function() {
  quick <- nzchar(Sys.getenv("VANTREL_COMPARE_QUICK"))
  out <- list()
  add <- function(routine, args) out[[length(out) + 1L]] <<- list(routine = routine, args = args)
  gen <- function(seed) { set.seed(seed); invisible(NULL) }
  seeds <- c(1L, 0L, -1L, 42L, 123456789L, -2147483647L)
  if (quick) seeds <- seeds[1:2]

  # P-value summary, including values on the edge of the tie tolerance.
  gen(1)
  for (k in 1:40) {
    n <- sample(c(0L, 1L, 5L, 99L, 1000L), 1)
    obs <- sample(c(0, 1, 5, 1e6, 4000, -3, rnorm(1)), 1)
    null <- obs + sample(c(0, 5e-13, -5e-13, 2e-12, -2e-12, 1e-9, rnorm(1)), n, TRUE)
    add("C_vn_pvalue", list(as.double(obs), as.double(null), as.integer(n), double(4)))
  }

  # Tables: null samples and observed tests of many shapes, all four codes.
  shapes <- list(c(2, 2, 10), c(2, 2, 100), c(3, 4, 60), c(5, 3, 1000), c(2, 300, 900),
                 c(8, 8, 3000), c(1, 5, 20), c(4, 1, 20), c(2, 2, 0), c(10, 70000, 70000))
  if (quick) shapes <- shapes[1:5]
  for (sh in shapes) {
    for (code in 0:4) {
      for (seed in seeds[1:2]) {
        gen(sum(sh) + code + seed)
        r <- sh[1]; cc <- sh[2]; n <- sh[3]
        tab <- matrix(0L, r, cc)
        if (n > 0) {
          idx <- sample.int(r * cc, n, TRUE)
          tab <- matrix(tabulate(idx, r * cc), r, cc)
        }
        rs <- rnorm(r); cs <- runif(cc) * 3
        B <- if (cc > 1000) 3L else if (n > 1000) 50L else 200L
        add("C_vn_rc_test", list(as.integer(t(tab)), as.integer(r), as.integer(cc), B,
                                 as.integer(code), rs, cs, as.integer(seed), rep(NA_real_, 6)))
        add("C_vn_rc_null", list(as.integer(rowSums(tab)), as.integer(colSums(tab)),
                                 as.integer(r), as.integer(cc), B, as.integer(code), rs, cs,
                                 as.integer(seed), rep(NA_real_, B)))
      }
    }
  }

  # Null samples whose margins have empty rows and columns (first, last and
  # inside) and rows of one unit, with few replicates and with many.
  for (k in 1:40) {
    gen(500 + k)
    r <- sample(2:6, 1); cc <- sample(2:5, 1)
    rows <- as.integer(sample(c(0, 0, 1, 2, 7, 40, 300), r, TRUE))
    if (sum(rows) == 0) rows[r] <- 3L
    cols <- tabulate(sample.int(cc, sum(rows), TRUE, prob = c(0, seq_len(cc - 1))), cc)
    B <- if (k %% 2) 20L else 100L
    add("C_vn_rc_null", list(rows, as.integer(cols), as.integer(r), as.integer(cc), B,
                             as.integer(k %% 4), rnorm(r), runif(cc), as.integer(k),
                             rep(NA_real_, B)))
  }

  # Two-table chains.
  for (seed in seeds) {
    gen(abs(seed) %% 1000 + 7)
    for (sh in list(c(2, 3), c(3, 3), c(4, 5))) {
      t1 <- matrix(rpois(prod(sh), 4), sh[1]); t2 <- matrix(rpois(prod(sh), 4), sh[1])
      add("C_vn_rc_two", list(as.integer(t(t1)), as.integer(t(t2)), as.integer(sh[1]),
                              as.integer(sh[2]), 2000L, 100L, 3L, as.double(seq_len(sh[1])),
                              as.double(seq_len(sh[2])), 0.05, as.integer(seed),
                              rep(NA_real_, 5)))
    }
  }

  # Multi-variable test: plain and by clusters, both statistics.
  mshapes <- list(c(30, 1, 2, 0), c(203, 5, 3, 0), c(203, 5, 3, 29), c(500, 9, 4, 0),
                  c(500, 9, 4, 100), c(64, 2, 2, 64), c(2000, 1, 3, 0), c(1, 2, 2, 1))
  if (quick) mshapes <- mshapes[1:4]
  for (sh in mshapes) {
    for (ord in 0:1) {
      for (seed in seeds[1:3]) {
        gen(sum(sh) + ord + seed)
        n <- sh[1]; k <- sh[2]; g <- sh[3]; nc <- sh[4]
        lev <- sample(1:7, k, TRUE)
        if (n == 2000) lev <- n
        codes <- unlist(lapply(lev, function(l) if (l == n) 0:(n - 1) else sample.int(l, n, TRUE) - 1L))
        labels <- rep_len(0:(g - 1), n)[sample.int(n)]
        ids <- if (nc > 0) rep_len(0:(nc - 1), n)[sample.int(n)] else integer(n)
        B <- 200L
        add("C_vn_multi", list(as.integer(codes), as.integer(n), as.integer(k), as.integer(g),
                               as.integer(labels), as.integer(lev), as.integer(ids),
                               as.integer(nc), as.integer(ord), B, as.integer(seed),
                               rep(NA_real_, 12), rep(NA_real_, k), rep(NA_real_, k)))
      }
    }
  }

  # Network test.
  dshapes <- list(c(40, 5, 3, 0), c(40, 5, 3, 7), c(120, 17, 4, 0), c(300, 40, 3, 0),
                  c(60, 2, 2, 0), c(90, 9, 64, 0), c(200, 12, 5, 30))
  if (quick) dshapes <- dshapes[1:3]
  for (sh in dshapes) {
    for (seed in seeds[1:3]) {
      gen(sum(sh) + seed)
      n <- sh[1]; p <- sh[2]; g <- sh[3]; nc <- sh[4]
      x <- matrix(rnorm(n * p), n) + rep(rnorm(p, sd = 3), each = n)
      labels <- rep_len(0:(g - 1), n)[sample.int(n)]
      ids <- if (nc > 0) rep_len(0:(nc - 1), n)[sample.int(n)] else integer(n)
      e <- p * (p - 1) / 2
      B <- if (p >= 40) 20L else 100L
      add("C_vn_diffnet", list(as.double(x), as.integer(n), as.integer(p), as.integer(g),
                               as.integer(labels), as.integer(ids), as.integer(nc), B,
                               as.integer(seed), rep(NA_real_, 12), rep(NA_real_, e),
                               rep(NA_real_, e)))
    }
  }

  # Quadratic-form maxima.
  for (dim in c(1L, 2L, 3L, 7L, 20L, 33L)) {
    for (nf in c(0L, 1L, 4L, 10L)) {
      for (seed in seeds[1:3]) {
        gen(dim * 100 + nf + seed)
        tr <- matrix(rnorm(dim * dim), dim)
        forms <- unlist(lapply(seq_len(nf), function(i) {
          a <- matrix(rnorm(dim * dim), dim); a + t(a)
        }))
        B <- 300L
        add("C_vn_sphere_maxquad", list(as.double(tr), as.double(forms), dim, nf, B,
                                        as.integer(seed), rep(NA_real_, B)))
      }
    }
  }
  out
}

run_in <- function(lib, file) {
  script <- tempfile(fileext = ".R")
  writeLines(c(
    sprintf("source(%s)", deparse(normalizePath(sys_file))),
    sprintf("library(vantrel, lib.loc = %s)", deparse(normalizePath(lib))),
    "cs <- cases()",
    "res <- lapply(cs, function(k) do.call(.C, c(list(k$routine), k$args, PACKAGE = 'vantrel', NAOK = TRUE)))",
    sprintf("saveRDS(list(cases = cs, results = res), %s)", deparse(file))
  ), script)
  env <- c(sprintf("OMP_NUM_THREADS=%s", Sys.getenv("OMP_NUM_THREADS", "2")),
           "VANTREL_COMPARE_LIBRARY_ONLY=1")
  status <- system2(file.path(R.home("bin"), "Rscript"), script, env = env)
  if (status != 0) stop("running the cases in ", lib, " failed")
  readRDS(file)
}

sys_file <- local({
  args <- commandArgs(FALSE)
  f <- sub("^--file=", "", args[grep("^--file=", args)])
  if (length(f)) f[1] else "tools/compare-builds.R"
})

if (!nzchar(Sys.getenv("VANTREL_COMPARE_LIBRARY_ONLY"))) {
  args <- commandArgs(TRUE)
  if (length(args) < 2) stop("usage: Rscript tools/compare-builds.R OLD_LIBRARY NEW_LIBRARY [OUT_DIR]")
  out_dir <- if (length(args) >= 3) args[3] else tempdir()
  dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)
  old <- run_in(args[1], file.path(out_dir, "compare-old.rds"))
  new <- run_in(args[2], file.path(out_dir, "compare-new.rds"))
  stopifnot(identical(old$cases, new$cases))
  routines <- vapply(old$cases, `[[`, "", "routine")
  differing <- 0L
  for (i in seq_along(routines)) {
    if (!identical(old$results[[i]], new$results[[i]])) {
      differing <- differing + 1L
      a <- old$results[[i]]; b <- new$results[[i]]
      where <- which(!vapply(seq_along(a), function(j) identical(a[[j]], b[[j]]), TRUE))
      cat(sprintf("DIFFERS case %d %s, arguments %s\n", i, routines[i],
                  paste(where, collapse = ",")))
      for (j in where) {
        cat("  old:", format(head(a[[j]], 12), digits = 17), "\n")
        cat("  new:", format(head(b[[j]], 12), digits = 17), "\n")
      }
    }
  }
  for (r in unique(routines)) {
    cat(sprintf("%-22s %4d cases, %d differ\n", r, sum(routines == r),
                sum(routines == r & vapply(seq_along(routines), function(i)
                  !identical(old$results[[i]], new$results[[i]]), TRUE))))
  }
  if (differing > 0L) quit(status = 1L)
}
