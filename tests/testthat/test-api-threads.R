test_that("every exported function gives the same result on any number of threads", {
  expect_thread_invariant('
    cars <- data.frame(cyl = factor(mtcars$cyl), gear = factor(mtcars$gear))
    list(vn_table_test(occupationalStatus, B = 500, seed = 3),
         vn_table_null(occupationalStatus, statistic = "lr", B = 500, seed = 3),
         vn_table_test(UCBAdmissions[, , 1:3], statistic = "cmh_general", method = "shuffle",
                       B = 500, seed = 3),
         vn_two_table_test(HairEyeColor[, , 1], HairEyeColor[, , 2], n_samples = 2000, seed = 3),
         vn_multi_test(cars, mtcars$am, cluster = paste(mtcars$am, rep(1:4, 8)), B = 500, seed = 3),
         vn_network_test(iris[1:4], iris$Species, B = 500, seed = 3),
         vn_maxquad(list(diag(3), diag(c(1, 2, 3))), B = 500, seed = 3))
  ')
})

test_that("the tests run compiled code on at most two threads", {
  # CRAN's checks allow two: tools/run-tests and tests/testthat.R start the
  # tests with OMP_THREAD_LIMIT=2. A child R process with this session's
  # environment counts its threads after a call: OpenMP keeps a parallel
  # region's team of threads alive after the region.
  skip_if_not(dir.exists("/proc/self/task"), "counts threads through Linux's /proc")
  threads <- in_child_r('
    vn_network_test(iris[1:4], iris$Species, B = 50, seed = 1)
    length(dir("/proc/self/task"))
  ', threads = NULL)
  expect_lte(threads, 2L)
})

test_that("the threads argument and the option vantrel.threads give identical results", {
  skip_if_not_installed("RhpcBLASctl")
  before <- RhpcBLASctl::omp_get_max_threads()
  calls <- list(
    function(...) vn_table_test(occupationalStatus, B = 500, seed = 3, ...),
    function(...) vn_table_null(occupationalStatus, statistic = "lr", B = 500, seed = 3, ...),
    function(...) vn_multi_test(data.frame(cyl = factor(mtcars$cyl), gear = factor(mtcars$gear)),
                                mtcars$am, B = 500, seed = 3, ...),
    function(...) vn_network_test(iris[1:4], iris$Species, B = 500, seed = 3, ...),
    function(...) vn_maxquad(list(diag(3), diag(c(1, 2, 3))), B = 500, seed = 3, ...))
  for (f in calls) {
    one <- without_call(f(threads = 1))
    expect_identical(without_call(f(threads = 2)), one)
    old <- options(vantrel.threads = 2)
    expect_identical(without_call(f()), one)
    options(old)
    # the call restores the thread count it found
    expect_identical(RhpcBLASctl::omp_get_max_threads(), before)
  }
})

test_that("the thread count asked for is the one the routines run on", {
  skip_if_not_installed("RhpcBLASctl")
  skip_if_not(dir.exists("/proc/self/task"), "counts threads through Linux's /proc")
  # OpenMP keeps a parallel region's team of threads alive after the region
  threads <- in_child_r('
    tasks <- function() length(dir("/proc/self/task"))
    vn_network_test(iris[1:4], iris$Species, B = 50, seed = 1, threads = 1)
    one <- tasks()
    options(vantrel.threads = 2)
    vn_network_test(iris[1:4], iris$Species, B = 50, seed = 1)
    c(one = one, two = tasks())
  ', threads = 2)
  expect_identical(threads, c(one = 1L, two = 2L))
})

test_that("a thread count that is not a whole number of at least 1 is refused by name", {
  for (bad in list(0, -1, 1.5, Inf, NA, NA_integer_, "2", TRUE, c(1, 2), integer(0))) {
    expect_error(vn_maxquad(diag(2), B = 10, seed = 1, threads = bad),
                 "^'threads' must be a whole number of at least 1, not ", label = deparse(bad))
  }
  expect_error(vn_table_test(occupationalStatus, B = 10, seed = 1, threads = "2"),
               "'threads' must be a whole number")
  for (bad in list(1.5, Inf, 0, "4")) {
    old <- options(vantrel.threads = bad)
    expect_error(vn_network_test(iris[1:4], iris$Species, B = 10, seed = 1),
                 "option 'vantrel.threads' must be NULL or a whole number of at least 1, not ",
                 label = deparse(bad))
    options(old)
  }
})

test_that("a thread count above what the process can use is lowered, said once, same bits", {
  skip_if_not_installed("RhpcBLASctl")
  # Handed to the OpenMP runtime as they were, these counts ended the process
  # (a segfault, or a C stack overflow that tryCatch() cannot catch). In a
  # child whose runtime allows two threads; each value also runs the same call
  # with threads = 2 and records the messages of the lowered call.
  value <- in_child_r('
    set.seed(1)
    m <- matrix(rpois(25, 200), 5)
    x <- iris[1:4]
    forms <- list(diag(3), diag(c(1, 2, 3)))
    said <- character(0)
    run <- function(expr) withCallingHandlers(expr, message = function(m) {
      said <<- c(said, conditionMessage(m))
      invokeRestart("muffleMessage")
    })
    big <- list(
      table = run(vn_table_test(m, B = 999, seed = 1, method = "shuffle", threads = 1e6)),
      again = run(vn_table_test(m, B = 999, seed = 1, method = "shuffle", threads = 1e6)),
      network = run(vn_network_test(x, iris$Species, B = 300, seed = 1, threads = 1e6)),
      maxquad = run(vn_maxquad(forms, B = 500, seed = 1, threads = 1e5)),
      option = run({
        options(vantrel.threads = 1e6)
        on.exit(options(vantrel.threads = NULL))
        vn_table_null(m, B = 300, seed = 1)
      }))
    two <- list(
      table = vn_table_test(m, B = 999, seed = 1, method = "shuffle", threads = 2),
      again = vn_table_test(m, B = 999, seed = 1, method = "shuffle", threads = 2),
      network = vn_network_test(x, iris$Species, B = 300, seed = 1, threads = 2),
      maxquad = vn_maxquad(forms, B = 500, seed = 1, threads = 2),
      option = vn_table_null(m, B = 300, seed = 1, threads = 2))
    # a call that stops after setting its threads restores them too
    try(vn_table_test(m, B = -1, threads = 1), silent = TRUE)
    list(big = big, two = two, said = said, threads = RhpcBLASctl::omp_get_max_threads())
  ', threads = 2, timeout = 120)
  for (k in names(value$two)) {
    expect_identical(without_call(value$big[[k]]), without_call(value$two[[k]]), label = k)
  }
  # one message for each distinct request, none when a request comes again
  # (the second table call and the network test ask for 1e6 threads too)
  expect_identical(sub(" lowered to 2 \\(.*", "", value$said),
                   c("'threads' = 1000000", "'threads' = 100000",
                     "option 'vantrel.threads' = 1000000"))
  # the calls, and one that failed, restore the count they found
  expect_identical(value$threads, 2L)
})
