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
  expect_error(vn_maxquad(diag(2), B = 10, seed = 1, threads = 0),
               "'threads' must be a whole number of at least 1")
  expect_error(vn_table_test(occupationalStatus, B = 10, seed = 1, threads = "2"),
               "'threads' must be a whole number")
  old <- options(vantrel.threads = 1.5)
  on.exit(options(old))
  expect_error(vn_network_test(iris[1:4], iris$Species, B = 10, seed = 1),
               "option 'vantrel.threads' must be NULL or a whole number of at least 1")
})
