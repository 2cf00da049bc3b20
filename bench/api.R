# Cost of the R layer: each exported function against the direct .C call of
# its routine on the same input (the difference is input conversion and
# checking), and vn_table_test against chisq.test(simulate.p.value = TRUE),
# the peer an R user would otherwise reach for.
#
#   R_LIBS=/tmp/vn-build-<name>/lib Rscript bench/api.R
#
# Timings are medians of repeated runs in this process, under the thread count
# of the environment (OMP_NUM_THREADS, or all processors); run the script at
# least twice, the figures are noisy.
suppressPackageStartupMessages(library(vantrel))
seam <- asNamespace("vantrel")

# Median over `reps` timings of `calls` calls each, in seconds per call.
median_seconds <- function(f, reps, calls = 1L) {
  f()
  once <- function() system.time(for (k in seq_len(calls)) f())[["elapsed"]] / calls
  median(vapply(seq_len(reps), function(i) once(), numeric(1)))
}

compare <- function(label, wrapper, direct, reps = 7L, calls = 100L) {
  w <- median_seconds(wrapper, reps, calls)
  d <- median_seconds(direct, reps, calls)
  cat(sprintf("%-50s wrapper %8.5f s  direct .C %8.5f s  ratio %5.2f\n", label, w, d, w / d))
}

tab <- unclass(occupationalStatus)
cells <- as.integer(t(tab))
compare("vn_table_test, occupationalStatus, B = 200",
        function() vn_table_test(tab, B = 200, seed = 1),
        function() seam$call_rc_test(cells, 8L, 8L, 200L, 2L, as.double(1:8), as.double(1:8), 1L))

t1 <- unclass(HairEyeColor[, , "Male"])
t2 <- unclass(HairEyeColor[, , "Female"])
compare("vn_two_table_test, HairEyeColor, 11000 iterations",
        function() vn_two_table_test(t1, t2, n_samples = 10000, burn_in = 1000, thin = 1,
                                     chains = 1, seed = 1),
        function() seam$call_rc_two(as.integer(t(t1)), as.integer(t(t2)), 4L, 4L, 10000L, 1000L,
                                    1L, as.double(1:4), as.double(1:4), 0.05, 1L))

cars <- data.frame(cyl = factor(mtcars$cyl), gear = factor(mtcars$gear),
                   carb = factor(mtcars$carb), vs = factor(mtcars$vs))
codes <- unlist(lapply(cars, function(v) as.integer(v) - 1L), use.names = FALSE)
compare("vn_multi_test, 4 variables of mtcars, B = 200",
        function() vn_multi_test(cars, mtcars$am, B = 200, seed = 1),
        function() seam$call_multi(codes, 32L, 4L, 2L, as.integer(mtcars$am), c(3L, 3L, 6L, 2L),
                                   integer(32), 0L, 0L, 200L, 1L))

flowers <- as.matrix(iris[1:4])
compare("vn_network_test, iris, B = 200",
        function() vn_network_test(flowers, iris$Species, B = 200, seed = 1),
        function() seam$call_diffnet(as.vector(flowers), 150L, 4L, 3L,
                                     as.integer(iris$Species) - 1L, integer(150), 0L, 200L, 1L))

forms <- list(diag(c(1, 0, 0)), matrix(1 / 3, 3, 3))
compare("vn_maxquad, 2 forms in 3-D, B = 2000",
        function() vn_maxquad(forms, B = 2000, seed = 1),
        function() seam$call_sphere_maxquad(as.double(diag(3)), as.double(unlist(forms)), 3L,
                                            2L, 2000L, 1L))

cat("\nvn_table_test against chisq.test(simulate.p.value = TRUE), same B:\n")
big <- unclass(margin.table(HairEyeColor, c(1, 2)))
for (case in list(list("occupationalStatus", tab), list("hair x eye", big))) {
  for (b in c(2000L, 20000L)) {
    v <- median_seconds(function() vn_table_test(case[[2]], B = b, seed = 1), 5L)
    r <- median_seconds(function() chisq.test(case[[2]], simulate.p.value = TRUE, B = b), 5L)
    cat(sprintf("%-20s B = %5d  vantrel %7.4f s  chisq.test %7.4f s  speed-up %6.2f\n",
                case[[1]], b, v, r, r / v))
  }
}
