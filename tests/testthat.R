# CRAN's checks allow at most two threads. The OpenMP runtime reads its
# settings once, when it starts, which can be before this script runs (R
# itself may link it), so setting them here would come too late: unless the
# limit is in place already, the tests run in a child R process started with it.
limit <- suppressWarnings(as.integer(Sys.getenv("OMP_THREAD_LIMIT")))
if (is.na(limit) || limit > 2L) {
  Sys.setenv(OMP_THREAD_LIMIT = "2", OMP_NUM_THREADS = "2")
  status <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", "testthat.R"))
  if (!identical(status, 0L)) stop("the tests failed in a child R process limited to two threads")
} else {
  library(testthat)
  library(vantrel)

  test_check("vantrel")
}
