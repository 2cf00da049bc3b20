test_that("every exported function gives the same result on any number of threads", {
  expect_thread_invariant('
    cars <- data.frame(cyl = factor(mtcars$cyl), gear = factor(mtcars$gear))
    list(vn_table_test(occupationalStatus, B = 500, seed = 3),
         vn_table_null(occupationalStatus, statistic = "lr", B = 500, seed = 3),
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
