# Time per replicate of every replicate routine: this build against a base
# build of the package (an earlier commit installed into another library),
# on 1 and 2 threads, with the peers an R user would reach for, all in one
# run. Each measurement runs in a child R process (the library and the thread
# count are fixed per process); each timing is the median of several runs.
# Every round measures both builds on 1 and 2 threads, in an order that
# alternates between rounds, and the ratios are taken within each round:
# the machine's load changes from one minute to the next, and a ratio of
# timings taken minutes apart would mix quiet and busy periods. The median
# and quartiles of the per-round ratios are reported.
#
#   VN_BASE_LIB=/tmp/old-lib R_LIBS=build/lib Rscript bench/speed.R [rounds]
#
# Ratios: speed-up = base time / this build's time; 1 -> 2 = time on one
# thread / time on two; peer ratio = peer time / this build's time. The
# machine's other load shows in the two-thread figures first. Elapsed time
# is reported, and the one-thread speed-up also in process CPU time, which
# other processes disturb less.

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
args <- commandArgs(trailingOnly = TRUE)

make_table <- function(n_rows, n_cols, n, seed) {
  set.seed(seed)
  p <- outer(seq_len(n_rows), seq_len(n_cols), function(i, j) 1 + 0.1 * ((i + j) %% 3))
  matrix(stats::rmultinom(1, n, as.vector(p)), n_rows, n_cols)
}

# B is chosen so that one call of this build lasts about 0.1 s or more: the
# timer's resolution is a millisecond.
cases <- list(
  table_2x2 = list(kind = "table", tab = make_table(2, 2, 100, 1), B = 200000L,
                   label = "table 2 x 2, N = 100 (Pearson)"),
  table_2x2_lbl = list(kind = "table_lbl", tab = make_table(2, 2, 100, 1), B = 200000L,
                       label = "table 2 x 2, N = 100 (LBL)"),
  table_4x5 = list(kind = "table", tab = make_table(4, 5, 1000, 2), B = 40000L,
                   label = "table 4 x 5, N = 1000 (Pearson)"),
  table_10x10 = list(kind = "table", tab = make_table(10, 10, 100000, 3), B = 300L,
                     label = "table 10 x 10, N = 1e5 (Pearson)"),
  network = list(kind = "network", B = 200L, label = "network N = 300, P = 100, G = 3"),
  sphere = list(kind = "sphere", B = 300000L, label = "sphere n = 20, K = 10"),
  multi = list(kind = "multi", B = 20000L, label = "multi N = 1000, K = 10, G = 3")
)

network_data <- function() {
  set.seed(1)
  n <- 300L; p <- 100L
  x <- matrix(rnorm(n * p), n, p)
  labels <- rep(0:2, length.out = n)
  x[labels == 1L, 2] <- x[labels == 1L, 1] + 0.5 * x[labels == 1L, 2]
  list(x = x, labels = labels, n = n, p = p, g = 3L)
}

sphere_data <- function() {
  set.seed(1)
  n <- 20L; k <- 10L
  list(n = n, k = k, transform = matrix(rnorm(n * n), n),
       forms = lapply(seq_len(k), function(i) crossprod(matrix(rnorm(n * n), n)) / n))
}

multi_data <- function() {
  set.seed(3)
  n <- 1000L; k <- 10L
  levels <- rep_len(2:5, k)
  list(n = n, k = k, levels = levels, labels = sample.int(3L, n, replace = TRUE) - 1L,
       codes = unlist(lapply(levels, function(l) sample.int(l, n, replace = TRUE) - 1L)))
}

# One call of the case's routine (or of a peer) with B replicates.
runner <- function(case, who) {
  B <- case$B
  switch(case$kind,
    table = , table_lbl = {
      tab <- case$tab
      type <- if (case$kind == "table") 2L else 0L
      cells <- as.integer(t(tab))
      switch(who,
        vantrel = function() .C("C_vn_rc_test", cells, nrow(tab), ncol(tab), B, type,
                                as.double(seq_len(nrow(tab))), as.double(seq_len(ncol(tab))),
                                1L, double(6), PACKAGE = "vantrel"),
        chisq = function() suppressWarnings(stats::chisq.test(tab, simulate.p.value = TRUE,
                                                               B = B)),
        coin = {
          suppressPackageStartupMessages(library(coin))
          tt <- as.table(tab)
          if (case$kind == "table") {
            function() coin::chisq_test(tt, distribution = coin::approximate(nresample = B))
          } else {
            cells <- which(tab > 0, arr.ind = TRUE)
            counts <- tab[cells]
            units <- data.frame(r = ordered(rep(cells[, 1], counts), levels = seq_len(nrow(tab))),
                                c = ordered(rep(cells[, 2], counts), levels = seq_len(ncol(tab))))
            function() coin::lbl_test(c ~ r, data = units,
                                      distribution = coin::approximate(nresample = B))
          }
        })
    },
    network = {
      d <- network_data()
      e <- d$p * (d$p - 1L) / 2L
      switch(who,
        vantrel = function() .C("C_vn_diffnet", as.double(d$x), d$n, d$p, d$g, d$labels,
                                integer(d$n), 0L, B, 5L, double(12), double(e), double(e),
                                PACKAGE = "vantrel"),
        plain = function() {
          up <- upper.tri(diag(d$p))
          q_of <- function(labels) {
            z <- sapply(0:(d$g - 1L), function(g) {
              r <- stats::cor(d$x[labels == g, , drop = FALSE])[up]
              atanh(pmax(pmin(r, 0.999999), -0.999999))
            })
            w <- tabulate(labels + 1L, d$g) - 3
            zb <- drop(z %*% w) / sum(w)
            drop(((z - zb)^2) %*% w)
          }
          q0 <- q_of(d$labels)
          for (r in seq_len(B)) q_of(sample(d$labels))
          q0
        })
    },
    sphere = {
      d <- sphere_data()
      tr <- as.double(t(d$transform))
      fm <- as.double(unlist(lapply(d$forms, t)))
      switch(who,
        vantrel = function() .C("C_vn_sphere_maxquad", tr, fm, d$n, d$k, B, 17L, double(B),
                                PACKAGE = "vantrel"),
        plain = function() {
          z <- matrix(rnorm(B * d$n), B, d$n)
          y <- z %*% t(d$transform)
          y <- y / sqrt(rowSums(y * y))
          do.call(pmax, lapply(d$forms, function(a) rowSums((y %*% t(a)) * y)))
        })
    },
    multi = {
      d <- multi_data()
      switch(who,
        vantrel = function() .C("C_vn_multi", d$codes, d$n, d$k, 3L, d$labels, d$levels,
                                integer(d$n), 0L, 0L, B, 7L, double(12), double(d$k),
                                double(d$k), PACKAGE = "vantrel"),
        plain = function() {
          stat <- function(labels) {
            g <- factor(labels, levels = 0:2)
            sum(vapply(seq_len(d$k), function(k) {
              x <- d$codes[(k - 1L) * d$n + seq_len(d$n)]
              suppressWarnings(stats::chisq.test(table(g, x), correct = FALSE)$statistic)
            }, 0))
          }
          for (r in seq_len(B %/% 20L)) stat(sample(d$labels))
        })
    })
}

# Seconds per replicate: median over `times` timings (elapsed, and CPU).
time_case <- function(name, who, times = 5L) {
  case <- cases[[name]]
  f <- runner(case, who)
  reps <- case$B
  if (who == "plain" && case$kind == "multi") reps <- case$B %/% 20L
  f()
  el <- cpu <- numeric(times)
  for (i in seq_len(times)) {
    tm <- system.time(f())
    el[i] <- tm[["elapsed"]]
    cpu[i] <- tm[["user.self"]] + tm[["sys.self"]]
  }
  c(stats::median(el), stats::median(cpu)) / reps
}

if (length(args) >= 3 && args[1] == "--child") {
  if (args[3] == "vantrel") suppressPackageStartupMessages(library(vantrel))
  cat(format(time_case(args[2], args[3]), digits = 15), "\n")
  quit(save = "no")
}

rounds <- if (length(args) >= 1) as.integer(args[1]) else 5L
base_lib <- Sys.getenv("VN_BASE_LIB")
if (!nzchar(base_lib)) stop("set VN_BASE_LIB to the library of the base build")
this_lib <- paste(.libPaths(), collapse = .Platform$path.sep)

child <- function(name, who, lib, threads) {
  out <- system2(file.path(R.home("bin"), "Rscript"),
                 c("--vanilla", shQuote(script), "--child", name, who),
                 env = c(sprintf("OMP_NUM_THREADS=%d", threads),
                         sprintf("R_LIBS=%s", shQuote(lib))),
                 stdout = TRUE)
  as.numeric(strsplit(trimws(out[length(out)]), " +")[[1]])
}

peers <- list(table = c("chisq", "coin"), table_lbl = "coin", network = "plain",
              sphere = "plain", multi = "plain")
us <- function(x) sprintf("%8.2f", x * 1e6)
# "median [lower quartile, upper quartile]" of per-round ratios.
spread <- function(x) {
  q <- stats::quantile(x, c(0.5, 0.25, 0.75), names = FALSE, type = 7)
  sprintf("%5.2f [%4.2f,%4.2f]", q[1], q[2], q[3])
}
cat(sprintf(paste("Time per replicate in microseconds (median over %d rounds, each timing a",
                  "median of 5),\nand per-round ratios, median [quartiles]\n"), rounds))
cat(sprintf("%-34s %8s %8s %20s %20s %20s %6s  %s\n", "case", "base 1t", "this 1t",
            "speed-up 1t", "speed-up 1t cpu", "this 1->2", "base", "peers (time, peer/this)"))
for (name in names(cases)) {
  case <- cases[[name]]
  slots <- list(b1 = list(base_lib, 1L), n1 = list(this_lib, 1L),
                b2 = list(base_lib, 2L), n2 = list(this_lib, 2L))
  m <- list()
  for (r in seq_len(rounds)) {
    # The order alternates between rounds, so that both builds meet the
    # machine's load alike; ratios are taken within a round.
    order <- if (r %% 2) names(slots) else rev(names(slots))
    for (s in order) {
      m[[s]] <- rbind(m[[s]], child(name, "vantrel", slots[[s]][[1]], slots[[s]][[2]]))
    }
  }
  pe <- list()
  for (p in peers[[case$kind]]) pe[[p]] <- child(name, p, this_lib, 1L)[1]
  med <- lapply(m, function(x) apply(x, 2, stats::median))
  peer_text <- paste(vapply(names(pe), function(p) {
    sprintf("%s %.1f us (%.2f)", p, pe[[p]] * 1e6, pe[[p]] / med$n1[1])
  }, ""), collapse = ", ")
  cat(sprintf("%-34s %s %s %20s %20s %20s %6.2f  %s\n", case$label, us(med$b1[1]),
              us(med$n1[1]),
              spread(m$b1[, 1] / m$n1[, 1]), spread(m$b1[, 2] / m$n1[, 2]),
              spread(m$n1[, 1] / m$n2[, 1]), stats::median(m$b1[, 1] / m$b2[, 1]), peer_text))
}
cat("speed-up = base 1t / this 1t (elapsed, and in process CPU time); 1->2 = this 1t / this 2t;\n",
    "base = the same for the base build; peers on one thread\n")
