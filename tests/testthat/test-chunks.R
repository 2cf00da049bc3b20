# Long runs in chunks (R/chunks.R): exact pooling, identical results under
# every future plan, progress per chunk, Ctrl-C between chunks, memory.

run_chunks <- vantrel:::run_chunks
chunk_size_for <- vantrel:::chunk_size_for

# A 2 x 2 table with 70,000 units: 256 replicates per chunk under a budget of
# 6e7. 40 variables on 200 observations (780 edges): 256 replicates per chunk
# under a budget of 3e7.
big_tab <- matrix(c(20000L, 15000L, 17000L, 18000L), 2)
big_cells <- as.integer(t(big_tab))
set.seed(4)
net_x <- matrix(rnorm(200 * 40), 200)
net_g <- rep(1:3, length.out = 200)

test_that("chunks last about a second of one thread, from 1 to 65536 replicates", {
  expect_identical(chunk_size_for(1), 65536L)
  expect_identical(chunk_size_for(1e9 / 100), 64L)
  # a 2 x 2 table of 2e7 units (3 ns each): 16 replicates, under a second
  expect_identical(chunk_size_for(3 * 2e7), 16L)
  # no floor: a replicate of more than a second is a chunk of its own
  expect_identical(chunk_size_for(5e9), 1L)
})

test_that("the chunks depend only on B and the data; B may pass 2^31 - 1", {
  # each chunk's size and seed; pooled: the count of chunks, the replicates,
  # the first three chunks' seeds, the last chunk's size and seed
  chunk <- function(b, seed, first) list(n = 1, b = b, first = first, head = seed, last = c(b, seed))
  pool <- function(acc, value) {
    if (is.null(acc)) return(value)
    list(n = acc$n + value$n, b = acc$b + value$b, first = acc$first,
         head = c(acc$head, value$head)[seq_len(min(3, acc$n + value$n))], last = value$last)
  }
  acc <- run_chunks(3e9, 7L, chunk, pool, work = 1)
  n <- ceiling(3e9 / 65536)
  expect_identical(acc$n, n)
  expect_identical(acc$b, 3e9)
  expect_true(acc$first)
  expect_identical(acc$head, routine_seed(7L, 0:2))
  expect_identical(acc$last, c(3e9 - (n - 1) * 65536, routine_seed(7L, n - 1)))
})

test_that("futures take contiguous runs of chunks, one per worker unless bounded", {
  runs <- function(chunks, workers, most = NULL) {
    old <- options(vantrel.future_chunks = most)
    on.exit(options(old))
    do.call(rbind, vantrel:::split_runs(chunks, workers))
  }
  # the earlier run takes a chunk that straddles the middle
  expect_identical(runs(7, 2), rbind(c(0, 3), c(4, 6)))
  expect_identical(runs(46.875, 2), rbind(c(0, 23), c(24, 46)))
  # but not when less than a quarter of it falls before (3.125 of 6.25)
  expect_identical(runs(6.25, 2), rbind(c(0, 2), c(3, 6)))
  expect_identical(runs(3, 100), rbind(c(0, 0), c(1, 1), c(2, 2)))
  expect_identical(runs(10, 2, most = 3), rbind(c(0, 2), c(3, 4), c(5, 7), c(8, 9)))
  expect_identical(runs(10, 1, most = Inf), rbind(c(0, 9)))
  # every chunk once, in order, and never more than `most` chunks in a future
  for (chunks in c(9.01, 23.5, 40, 61.3)) for (most in c(2, 3, 7)) for (workers in 1:5) {
    r <- runs(chunks, workers, most)
    label <- paste(chunks, most, workers)
    expect_true(all(r[, 2] >= r[, 1]), label = label)
    expect_identical(c(r[1, 1], r[nrow(r), 2]), c(0, ceiling(chunks) - 1), label = label)
    expect_identical(r[-1, 1], r[-nrow(r), 2] + 1, label = label)
    expect_lte(max(r[, 2] - r[, 1] + 1), most, label = label)
    expect_gte(nrow(r), min(ceiling(chunks), workers), label = label)
  }
  expect_error(runs(10, 2, most = 0), "option 'vantrel.future_chunks' must be")
})

test_that("a multi-chunk table test pools the direct calls exactly", {
  local_budget(6e7)
  B <- 600
  res <- vn_table_test(big_tab, B = B, seed = 5, method = "shuffle")
  sizes <- c(256, 256, 88)
  seeds <- routine_seed(5, 0:2)
  null <- unlist(lapply(1:3, function(k) {
    call_rc_null(rowSums(big_tab), colSums(big_tab), sizes[k], 2, 1:2, 1:2, seeds[k])$null_stats
  }))
  expect_identical(vn_table_null(big_tab, B = B, seed = 5, method = "shuffle"), null)
  # the routine's own summary of the whole null sample, bit for bit
  direct <- call_pvalue(res$statistic, null)$summary
  expect_identical(c(res$p.value, res$mid.p.value, as.vector(res$p.value.ci)), unname(direct))
  expect_identical(res$max.null, max(null))
  first <- call_rc_test(big_cells, 2, 2, 256, 2, 1:2, 1:2, seeds[1])$result
  expect_identical(unname(res$statistic), first[["statistic"]])
})

test_that("a multi-chunk network test pools counts, largest values and unit p-values", {
  local_budget(3e7)
  B <- 600
  res <- vn_network_test(net_x, net_g, B = B, seed = 9, null = "distribution")
  sizes <- c(256, 256, 88)
  chunks <- lapply(1:3, function(k) {
    # the routine sees every column centred and scaled
    call_diffnet(as.vector(standardize_columns(net_x)), 200, 40, 3, net_g - 1L, integer(200), 0,
                 sizes[k], routine_seed(9, k - 1))
  })
  # counts of each chunk from its summary: reach = p (b + 1) - 1, 2 greater + ties
  # = 2 mid-p (b + 1) - 2
  counts <- function(part) {
    sapply(1:3, function(k) {
      r <- chunks[[k]]$result
      reach <- round(r[[paste0(part, "_p_value")]] * (sizes[k] + 1)) - 1
      twice <- round(2 * r[[paste0(part, "_mid_p_value")]] * (sizes[k] + 1)) - 2
      c(twice - reach, 2 * reach - twice)
    })
  }
  for (part in c("sum", "max")) {
    n <- rowSums(counts(part))
    got <- if (part == "sum") res$p.value else res$max$p.value
    expect_identical(got, (n[2] + (n[1] + 1)) / (B + 1))
    got_mid <- if (part == "sum") res$mid.p.value else res$max$mid.p.value
    expect_identical(got_mid, (0.5 * n[2] + (n[1] + 1)) / (B + 1))
    # the interval of prop.test for the pooled proportion
    ci <- if (part == "sum") res$p.value.ci else res$max$p.value.ci
    expect_equal(as.vector(ci), prop.test(sum(n), B, correct = FALSE)$conf.int[1:2],
                 tolerance = 1e-12)
  }
  exceed <- Reduce(`+`, lapply(1:3, function(k) round(chunks[[k]]$p_edge * (sizes[k] + 1)) - 1))
  expect_identical(res$units$p.value, (exceed + 1) / (B + 1))
  expect_identical(res$units$statistic, chunks[[1]]$q_obs)
  expect_identical(res$max.null,
                   max(sapply(chunks, function(o) o$result[["largest_null_sum"]])))
})

test_that("a one-chunk run gives the routine's own summary through the pooling", {
  for (seed in c(1, -7, 2024)) {
    res <- vn_multi_test(data.frame(cyl = factor(mtcars$cyl), gear = factor(mtcars$gear)),
                         mtcars$am, B = 999, seed = seed)
    direct <- call_multi(c(as.integer(factor(mtcars$cyl)), as.integer(factor(mtcars$gear))) - 1L,
                         32, 2, 2, mtcars$am, c(3, 3), integer(32), 0, 0, 999,
                         routine_seed(seed))$result
    expect_identical(c(res$p.value, res$mid.p.value, as.vector(res$p.value.ci),
                       res$max$p.value, res$max$mid.p.value, as.vector(res$max$p.value.ci)),
                     unname(direct[c(paste0("sum_", vantrel:::pvalue_fields),
                                     paste0("max_", vantrel:::pvalue_fields))]))
  }
})

test_that("results are identical under sequential, multisession and multicore plans", {
  local_budget(3e7)
  run_all <- function() {
    list(vn_table_test(big_tab, B = 600, seed = 3),
         vn_table_null(big_tab, B = 600, seed = 3),
         vn_table_test(big_tab, B = 600, seed = 3, method = "shuffle"),
         vn_network_test(net_x, net_g, B = 600, seed = 3)[c("statistic", "p.value", "max", "units")],
         vn_maxquad(list(diag(2), diag(c(1, 2))), B = 70000, seed = 3))
  }
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  sequential <- run_all()
  future::plan(future::multisession, workers = 2)
  expect_identical(run_all(), sequential)
  future::plan(future::sequential)
  # Forked workers of a parent whose compiled code has already run on two
  # threads: the OpenMP thread pool does not survive a fork, and the library's
  # fork guard runs the children on one thread. A child R process on two
  # threads runs everything itself, then again under plan(multicore), within
  # a time limit so that a hang fails the test.
  skip_on_os("windows")
  child <- in_child_r(paste(
    "if (!future::supportsMulticore()) return('no multicore')",
    budget_code(3e7),
    "tasks <- function() if (dir.exists('/proc/self/task')) length(dir('/proc/self/task')) else NA",
    sprintf("big_tab <- %s; set.seed(4)", deparse(big_tab)),
    "net_x <- matrix(rnorm(200 * 40), 200); net_g <- rep(1:3, length.out = 200)",
    sprintf("run_all <- %s", paste(deparse(run_all), collapse = "\n")),
    "before <- tasks()",
    "parent <- run_all()",
    "threads_started <- tasks() - before",
    "future::plan(future::multicore, workers = 2)",
    "list(parent = parent, threads_started = threads_started,",
    "     multicore = inherits(future::plan('next'), 'multicore') && future::nbrOfWorkers() == 2,",
    "     forked = run_all())", sep = "\n"), threads = 2, timeout = 60)
  skip_if(identical(child, "no multicore"), "forked workers are not supported here")
  expect_identical(child$parent, sequential)
  # OpenMP keeps the second thread of the parent's regions alive after them.
  if (!is.na(child$threads_started)) expect_gte(child$threads_started, 1)
  expect_true(child$multicore)
  expect_identical(child$forked, sequential)
})

test_that("a default plan named by R_FUTURE_PLAN or options(future.plan) is honoured", {
  # future reads both when it loads; the sequential path loads it only then
  seen <- in_child_r('
    before <- isNamespaceLoaded("future")
    Sys.setenv(R_FUTURE_PLAN = "multisession")
    vantrel:::plan_workers()
    env <- c(isNamespaceLoaded("future"), inherits(future::plan("next"), "multisession"))
    future::plan("sequential")
    unloadNamespace("future.apply"); unloadNamespace("future")
    Sys.unsetenv("R_FUTURE_PLAN")
    options(future.plan = "multicore")
    vantrel:::plan_workers()
    option <- c(isNamespaceLoaded("future"), inherits(future::plan("next"), "multicore"))
    list(before = before, env = env, option = option)
  ', threads = 1)
  expect_identical(seen, list(before = FALSE, env = c(TRUE, TRUE), option = c(TRUE, TRUE)))
})

test_that("each worker runs one contiguous run of chunks on one thread and reports progress", {
  skip_if_not_installed("RhpcBLASctl")
  local_budget(1e9)
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  progress <- options(progressr.enable = TRUE)
  on.exit(options(progress), add = TRUE)
  loadNamespace("progressr")
  where <- local(function(b, seed, first) {
    list(c(pid = Sys.getpid(), threads = RhpcBLASctl::omp_get_max_threads()))
  }, envir = new.env(parent = globalenv()))
  steps <- 0
  runs <- withCallingHandlers(
    vantrel:::run_chunks(6, 1L, where, function(acc, value) c(acc, value), work = 1e9),
    progression = function(cond) if (identical(cond$type, "update")) steps <<- steps + cond$amount)
  runs <- do.call(rbind, runs)
  expect_identical(nrow(runs), 6L)
  # two workers, chunks 0-2 on one and 3-5 on the other
  expect_identical(rle(runs[, "pid"])$lengths, c(3L, 3L))
  expect_false(Sys.getpid() %in% runs[, "pid"])
  expect_identical(unname(runs[, "threads"]), rep(1L, 6))
  expect_identical(steps, 6)
})

test_that("one progress step is signalled per chunk", {
  local_budget(6e7)
  old <- options(progressr.enable = TRUE)
  on.exit(options(old))
  loadNamespace("progressr")
  steps <- function(expr) {
    n <- 0
    withCallingHandlers(expr, progression = function(cond) {
      if (identical(cond$type, "update")) n <<- n + cond$amount
    })
    n
  }
  expect_identical(steps(vn_table_test(big_tab, B = 600, seed = 1, method = "shuffle")), 3)
  expect_identical(steps(vn_table_test(big_tab, B = 256, seed = 1, method = "shuffle")), 1)
  expect_identical(steps(vn_maxquad(diag(3), B = 70000, seed = 1)), 2)
})

test_that("a kept sample that cannot fit stops up front, naming its memory", {
  withr_limit <- options(vantrel.memory_limit = 1e9)
  on.exit(options(withr_limit))
  expect_error(vn_table_null(big_tab, B = 3e9, seed = 1),
               "null sample of B = 3000000000 values would need 24 GB of memory.*smaller B")
  expect_error(vn_maxquad(diag(2), B = 2e8, seed = 1), "would need 1.6 GB")
})

test_that("an interrupt is taken between two chunks, before the next one starts", {
  # A chunk that interrupts its own process: R notices a pending interrupt on
  # its own only every so many evaluation steps, more than a chunk loop takes,
  # so without the check between chunks the later chunks would still run.
  ran <- in_child_r('
    ran <- integer()
    chunk <- function(b, seed, first) {
      ran <<- c(ran, length(ran))
      if (length(ran) == 2L) tools::pskill(Sys.getpid(), tools::SIGINT)
      list(n = 1)
    }
    value <- tryCatch(vantrel:::run_chunks(5, 1L, chunk, function(acc, v) v, work = 1e9),
                      interrupt = function(e) "interrupted")
    list(value = value, ran = ran)
  ', threads = 1, timeout = 60)
  expect_identical(ran$value, "interrupted")
  expect_identical(ran$ran, 0:1)
})

test_that("chunk seeds follow their formula exactly for chunk indices beyond 2^53 / 0x9e3779b9", {
  # (k * 0x9e3779b9) mod 2^32 byte by byte of the constant: every partial
  # product stays below 2^40
  step <- function(k) {
    bytes <- c(0xb9, 0x79, 0x37, 0x9e)
    sum(((k %% 2^32) * bytes * 256^(0:3)) %% 2^32) %% 2^32
  }
  for (seed in c(0L, 7L, -123456789L)) {
    k <- c(3393262, 3393263, 3393264, 2^40 + 5, 2^53 - 1)
    shifted <- (seed %% 2^32 + vapply(k, step, 0)) %% 2^32
    # chunk k of a seed is chunk 0 of the seed stepped by k * 0x9e3779b9
    expect_identical(routine_seed(seed, k),
                     routine_seed(ifelse(shifted >= 2^31, shifted - 2^32, shifted), 0),
                     label = sprintf("routine_seed(%d, k)", seed))
  }
  expect_false(all(routine_seed(1L, 3393263 + 0:63) %% 2L == 0L))
})

test_that("a null sample longer than one call of the summary is taken in pieces", {
  set.seed(2)
  null <- c(round(rnorm(1000), 1), 0.3, 0.3)
  whole <- call_pvalue(0.3, null)$summary
  for (piece in c(7, 100, 1001)) {
    expect_identical(vantrel:::pvalue_summary(0.3, null, piece = piece), whole,
                     label = sprintf("pieces of %d", piece))
  }
})
