# The exact two-table test against enumeration of every pair of tables, and
# the chains' bound against the exact mid-p-value.

# The conditional law of T1 given T1 + T2 from every pair of tables with the
# observed margins, and the observed value's mid-p-value: the probability of
# the values less probable than it plus half that of the values as probable
# as it (equal to 1e-9 relative).
brute_two_table <- function(x1, x2, rs, cs, alpha = 0.05) {
  side <- function(x) {
    all <- tables_with_margins(rowSums(x), colSums(x))
    list(t = vapply(all$tables, function(m) sum(outer(rs, cs) * m), numeric(1)), p = all$prob)
  }
  a <- side(x1)
  b <- side(x2)
  t1 <- sum(outer(rs, cs) * x1)
  s <- t1 + sum(outer(rs, cs) * x2)
  pair <- outer(a$t, b$t, "+") == s
  joint <- outer(a$p, b$p) * pair
  law <- tapply(rowSums(joint), a$t, sum)
  law <- law[law > 0] / sum(law)
  values <- as.numeric(names(law))
  mid <- vapply(law, function(q) {
    sum(law[law < q * (1 - 1e-9)]) + sum(law[abs(law - q) <= 1e-9 * q]) / 2
  }, numeric(1))
  list(values = values, prob = as.vector(law), mid = unname(mid),
       p = unname(mid[values == t1]), alpha.mass = sum(law[mid <= alpha]))
}

cases <- list(
  list(name = "2 x 3, default scores",
       x1 = matrix(c(5, 2, 1, 2, 4, 3), 2, byrow = TRUE),
       x2 = matrix(c(3, 3, 2, 1, 2, 5), 2, byrow = TRUE), rs = 1:2, cs = 1:3),
  list(name = "2 x 4, column scores 0, 1, 2, 5",
       x1 = matrix(c(4, 2, 1, 0, 1, 2, 3, 2), 2, byrow = TRUE),
       x2 = matrix(c(1, 3, 2, 2, 3, 1, 2, 0), 2, byrow = TRUE), rs = 1:2, cs = c(0, 1, 2, 5)),
  list(name = "3 x 3, uneven scores on both sides",
       x1 = matrix(c(0, 1, 3, 0, 1, 1, 0, 1, 3), 3, byrow = TRUE),
       x2 = matrix(c(1, 3, 1, 1, 0, 3, 4, 5, 0), 3, byrow = TRUE), rs = c(0, 1, 3),
       cs = c(0, 1, 3)),
  list(name = "3 x 2, turned to 2 x 3 inside",
       x1 = matrix(c(2, 1, 0, 3, 2, 2), 3), x2 = matrix(c(1, 1, 3, 2, 0, 3), 3),
       rs = c(1, 2, 4), cs = 1:2),
  list(name = "2 x 2, two values of equal probability",
       x1 = matrix(c(1, 0, 0, 1), 2), x2 = matrix(c(0, 1, 1, 0), 2), rs = 1:2, cs = 1:2),
  list(name = "2 x 3, a symmetric law with the observed value's twin",
       x1 = matrix(c(3, 1, 2, 2, 1, 3), 2, byrow = TRUE),
       x2 = matrix(c(2, 2, 2, 2, 2, 2), 2, byrow = TRUE), rs = 1:2, cs = 1:3)
)

test_that("the exact test agrees with every pair of tables enumerated", {
  for (case in cases) {
    expected <- brute_two_table(case$x1, case$x2, case$rs, case$cs)
    res <- vn_two_table_test(case$x1, case$x2, row_scores = case$rs, col_scores = case$cs,
                             method = "exact")
    law <- res$conditional.law
    expect_equal(law$T1, expected$values, label = case$name)
    expect_equal(law$probability, expected$prob, tolerance = 1e-12, label = case$name)
    expect_equal(law$mid.p.value, expected$mid, tolerance = 1e-12, label = case$name)
    expect_equal(res$p.value, expected$p, tolerance = 1e-12, label = case$name)
    expect_equal(res$alpha.mass, expected$alpha.mass, tolerance = 1e-12, label = case$name)
    expect_true(res$exact)
    expect_false(res$p.value.bound)
    # mirrored row scores mirror T but leave every probability and mid-p-value
    mirrored <- max(case$rs) + min(case$rs) - case$rs
    turned <- vn_two_table_test(case$x1, case$x2, row_scores = mirrored, col_scores = case$cs,
                                method = "exact")
    expect_equal(turned$p.value, res$p.value, tolerance = 1e-12, label = case$name)
  }
})

test_that("random small pairs, many with near-equal probabilities, agree with enumeration", {
  set.seed(20261214)
  for (i in 1:10) {
    nr <- sample(2:3, 1)
    nc <- if (nr == 2L) sample(2:4, 1) else 3L
    x1 <- matrix(rpois(nr * nc, 1.2), nr)
    x2 <- matrix(rpois(nr * nc, 1.2), nr)
    rs <- sort(sample(0:6, nr))
    cs <- sort(sample(0:9, nc))
    expected <- brute_two_table(x1, x2, rs, cs, alpha = 0.2)
    run <- function() vn_two_table_test(x1, x2, row_scores = rs, col_scores = cs,
                                        method = "exact", alpha = 0.2)
    # a law of one value leaves nothing to compare, and says so
    if (length(expected$values) == 1L) expect_warning(res <- run(), "nothing to compare") else
      res <- run()
    expect_equal(res$mid.p.value, expected$p, tolerance = 1e-12, label = paste("pair", i))
    expect_equal(res$alpha.mass, expected$alpha.mass, tolerance = 1e-12,
                 label = paste("pair", i))
  }
})

test_that("the exact test prints as exact, without chains or interval", {
  case <- cases[[2]]
  expect_no_warning(res <- vn_two_table_test(case$x1, case$x2, col_scores = case$cs))
  expect_true(res$exact)
  expect_identical(res$p.value.se, 0)
  expect_null(res$p.value.interval)
  out <- printed(res)
  expect_match(out, "exact conditional law, mid-p-value")
  expect_match(out, "Exact: the conditional law of T1 given both tables' margins and T1 \\+ T2")
  expect_match(out, "no Monte Carlo error")
  expect_false(grepl("Chains:|interval|standard error", out))
  g <- glance.vn_htest(res)
  expect_identical(g$p.value, res$p.value)
  expect_true(is.na(g$p.value.low))
})

test_that("the exact answer and a reliable chain agree", {
  case <- cases[[1]]
  exact <- vn_two_table_test(case$x1, case$x2, method = "exact")
  chain <- vn_two_table_test(case$x1, case$x2, method = "chain", n_samples = 2e4, seed = 1)
  expect_false(chain$exact)
  expect_lt(abs(chain$p.value - exact$p.value), 4 * chain$p.value.se)
  expect_lt(abs(chain$alpha.mass - exact$alpha.mass), 0.01)
})

test_that("'auto' takes the exact law within its budget and the chains beyond it", {
  case <- cases[[2]]
  expect_true(vn_two_table_test(case$x1, case$x2, seed = 1)$exact)
  men <- HairEyeColor[, , "Male"]
  women <- HairEyeColor[, , "Female"]
  expect_false(vn_two_table_test(men, women, n_samples = 200, burn_in = 10, max_se = 1,
                                 seed = 1)$exact)
  # a budget too small for the law sends 'auto' to the chains, with the
  # warning that uneven scores need only there
  old <- vantrel:::exact_work_second
  assignInNamespace("exact_work_second", 10, "vantrel")
  on.exit(assignInNamespace("exact_work_second", old, "vantrel"))
  expect_warning(res <- vn_two_table_test(case$x1, case$x2, col_scores = case$cs,
                                          n_samples = 500, max_se = 1, seed = 1),
                 "'col_scores' is not equally spaced.*method = \"exact\"")
  expect_false(res$exact)
  expect_true(vn_two_table_test(case$x1, case$x2, col_scores = case$cs, method = "exact")$exact)
  expect_error(vn_two_table_test(case$x1, case$x2, method = "sure"), "'method'")
})

# The chains' mass at level a as the compiled summary gives it, from the
# counts of the recorded values: values ordered by count (ties by value),
# mid-p-value the running sum less half the value's own, and the mass of
# those at most a.
summary_mass <- function(counts) {
  n <- sum(counts)
  p <- counts / n
  o <- order(p, seq_along(p))
  mid <- numeric(length(p))
  mid[o] <- cumsum(p[o]) - p[o] / 2
  function(a) sum(p[mid <= a])
}

test_that("the rare mass takes in exactly the values recorded at most `count` times", {
  set.seed(4)
  for (i in 1:20) {
    counts <- c(sample(1:6, sample(3:40, 1), replace = TRUE), sample(50:400, 5))
    counts <- sample(counts)
    f <- summary_mass(counts)
    for (count in 1:4) {
      expect_equal(rare_mass(f, count, sum(counts)), sum(counts[counts <= count]) / sum(counts),
                   tolerance = 1e-12)
    }
  }
})

test_that("the bound of chains that never revisit the observed value lies above the exact mid-p", {
  # two rows: the exact mid-p-value is 1.67e-3 (the observed value's own
  # probability 2.2e-4); the rule of three alone, 3 / 6000 = 5e-4, is below
  a <- c(56, 50, 43, 37, 30, 24)
  x1 <- rbind(a, 80 - a)
  x2 <- rbind(c(48, 40, 40, 40, 32, 40), c(32, 40, 40, 40, 48, 40))
  exact <- vn_two_table_test(x1, x2, method = "exact")
  expect_equal(exact$p.value, 1.6686e-3, tolerance = 1e-4)
  expect_false(exact$p.value.bound)
  long <- nzchar(Sys.getenv("VANTREL_LONG_TESTS"))
  # seeds whose chains all miss the observed value (thin = 1000: seeds 1 and 2
  # of the first 8; thin = 20: 2, 4, 5 and 6)
  runs <- if (long) list(list(seed = 1, thin = 1000, burn_in = 1e4),
                         list(seed = 2, thin = 1000, burn_in = 1e4)) else
    list(list(seed = 2, thin = 20, burn_in = 1000), list(seed = 4, thin = 20, burn_in = 1000))
  for (run in runs) {
    expect_warning(res <- vn_two_table_test(x1, x2, method = "chain", chains = 4,
                                            n_samples = 1500, thin = run$thin,
                                            burn_in = run$burn_in, seed = run$seed),
                   "reported as a bound instead, p < .* = 5e-04 \\+ .*at most 3 times")
    expect_true(res$p.value.bound)
    expect_gt(res$p.value, exact$p.value)
    expect_match(printed(res), "a bound, not an estimate")
  }
})

test_that("chains run in a child process give what they give in the session", {
  case <- cases[[1]]
  old <- vantrel:::child_iterations
  on.exit(assignInNamespace("child_iterations", old, "vantrel"))
  assignInNamespace("child_iterations", 0, "vantrel")
  forked <- vn_two_table_test(case$x1, case$x2, method = "chain", n_samples = 3000, chains = 1,
                              seed = 5)
  assignInNamespace("child_iterations", Inf, "vantrel")
  here <- vn_two_table_test(case$x1, case$x2, method = "chain", n_samples = 3000, chains = 1,
                            seed = 5)
  expect_identical(without_call(forked), without_call(here))
})

test_that("an interrupt stops a long chain at once, and the session goes on", {
  skip_on_cran()
  skip_on_os("windows")
  skip_if_not(dir.exists("/proc"), "no /proc to list the child processes")
  script <- tempfile(fileext = ".R")
  pid_file <- tempfile()
  out <- tempfile()
  on.exit(unlink(c(script, pid_file, out)))
  # one chain of 2e8 iterations takes half a minute or more; the script
  # catches the interrupt as a session would, then counts its child processes
  writeLines(c("library(vantrel)",
               "pids <- function() {",
               "  stat <- file.path(list.files('/proc', '^[0-9]+$', full.names = TRUE), 'stat')",
               "  line <- vapply(stat, function(f) tryCatch(readLines(f, warn = FALSE)[1],",
               "                                            error = function(e) ''), '')",
               "  parent <- vapply(strsplit(sub('.*\\\\) ', '', line), ' '), `[`, '', 2)",
               "  which(parent == Sys.getpid())",
               "}",
               sprintf("writeLines(as.character(Sys.getpid()), %s)", deparse(pid_file)),
               "tryCatch(vn_two_table_test(matrix(c(9, 8, 7, 6, 5, 4), 2),",
               "                           matrix(c(4, 5, 6, 7, 8, 9), 2), method = 'chain',",
               "                           n_samples = 2e7, thin = 10, chains = 1, seed = 1),",
               "         interrupt = function(e) cat('interrupted\\n'))",
               "cat('children left:', length(pids()), '\\n')"), script)
  # started from a shell, so that this session does not count the script
  # among its own children
  system2(file.path(R.home("bin"), "Rscript"), shQuote(script), stdout = out, stderr = out,
          env = sprintf("R_LIBS=%s", shQuote(paste(.libPaths(), collapse = ":"))), wait = FALSE)
  waited <- 0
  while (!file.exists(pid_file) && waited < 30) {
    Sys.sleep(0.1)
    waited <- waited + 0.1
  }
  pid <- as.integer(readLines(pid_file))
  on.exit(tools::pskill(pid, tools::SIGKILL), add = TRUE)
  Sys.sleep(2)
  tools::pskill(pid, tools::SIGINT)
  started <- Sys.time()
  while (!any(grepl("children left", readLines(out, warn = FALSE))) &&
         Sys.time() - started < 10) {
    Sys.sleep(0.1)
  }
  text <- paste(readLines(out, warn = FALSE), collapse = "\n")
  expect_match(text, "interrupted")
  expect_match(text, "children left: 0")
})

test_that("threads = is taken by the two-table test and vn_pvalue", {
  case <- cases[[1]]
  expect_identical(without_call(vn_two_table_test(case$x1, case$x2, seed = 1, threads = 1)),
                   without_call(vn_two_table_test(case$x1, case$x2, seed = 1)))
  expect_identical(without_call(vn_pvalue(2, c(1, 3, 2), threads = 1)),
                   without_call(vn_pvalue(2, c(1, 3, 2))))
  expect_error(vn_two_table_test(case$x1, case$x2, threads = 0), "'threads'")
  expect_error(vn_pvalue(2, 1:3, threads = "two"), "'threads'")
})

test_that("tables whose margins fix T1 given T1 + T2 leave nothing to compare, and say why", {
  a2 <- matrix(c(3, 1, 2, 4, 0, 2), 2)
  one_row <- matrix(c(5, 0, 3, 0, 1, 0), 2)
  # T1 + T2 is reached by the observed pair of tables alone
  lone1 <- matrix(c(1, 0, 0, 0, 1, 0), 3)
  lone2 <- matrix(c(1, 0, 0, 0, 0, 1), 3)
  cases <- list(
    list(quote(vn_two_table_test(matrix(0, 2, 3), a2, method = "exact")), "'x1' has no counts"),
    list(quote(vn_two_table_test(matrix(0, 2, 3), matrix(0, 2, 3))),
         "'x1' and 'x2' have no counts"),
    list(quote(vn_two_table_test(one_row, a2, method = "exact")),
         "fewer than two rows or two columns of 'x1' hold counts"),
    list(quote(vn_two_table_test(a2, one_row)),
         "fewer than two rows or two columns of 'x2' hold counts"),
    list(quote(vn_two_table_test(matrix(c(5, 1, 3, 1, 0, 0), 2), a2, col_scores = c(1, 1, 2))),
         "the column scores are equal on every column of 'x1' that holds counts"),
    # no chain is run for a law of one value
    list(quote(vn_two_table_test(one_row, a2, method = "chain", seed = 1)),
         "fewer than two rows or two columns of 'x1' hold counts"),
    list(quote(vn_two_table_test(lone1, lone2, method = "exact")),
         "no other pair of tables has these margins and this T1 \\+ T2"))
  for (case in cases) {
    label <- deparse(case[[1]], width.cutoff = 500L)[1]
    expect_warning(res <- eval(case[[1]]),
                   sprintf(paste0("^the test had nothing to compare: %s, so the margins and ",
                                  "T1 \\+ T2 fix T1 at its observed value and the p-value is 1$"),
                           case[[2]]), label = label)
    expect_true(res$exact, label = label)
    expect_identical(res$conditional.law$T1, unname(res$statistic), label = label)
    expect_identical(c(res$p.value, res$mid.p.value), c(1, 0.5), label = label)
  }
  expect_match(printed(suppressWarnings(vn_two_table_test(one_row, a2))),
               "over 1 value; no Monte Carlo error")
})
