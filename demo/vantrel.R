## A short tour of vantrel on data that ships with R.
library(vantrel)
set.seed(2024)   # every call below draws its seed from R's generator

## The plots (sections 4 and 5) show on screen in an interactive session.
## Elsewhere (Rscript, R CMD BATCH) there is no screen: they go to the PDF
## file vantrel-demo.pdf in the working directory, or to the file named by
## options(vantrel.demo_file = ), and the last line says where.
if (!interactive()) {
  plot_file <- getOption("vantrel.demo_file", "vantrel-demo.pdf")
  grDevices::pdf(plot_file)
}

## 1. Permutation test of independence with both margins fixed:
##    fathers' by sons' occupational status.
res <- vn_table_test(occupationalStatus, B = 2000)
print(res)

## The same table, linear-by-linear association of the status ranks: two-sided
## by default, with the standardized statistic Z; alternative = "greater"
## tests for positive association only.
print(vn_table_test(occupationalStatus, statistic = "linear", B = 2000))
print(vn_table_test(occupationalStatus, statistic = "linear", alternative = "greater",
                    B = 2000)$p.value)

## From a data frame with a formula, as xtabs() reads it: cylinders by gears
## of cars, likelihood-ratio statistic. Incomplete observations are dropped,
## as chisq.test(x, y) drops them, and the print-out says how many.
print(vn_table_test(~ cyl + gear, data = mtcars, statistic = "lr", B = 2000))
print(vn_table_test(~ Month + cut(Ozone, 3), data = airquality, B = 2000))

## 2. The null sample behind a test, and the p-value summary of any observed
##    value against any null sample.
null <- vn_table_null(occupationalStatus, B = 2000, seed = res$seed)
print(summary(null))
print(vn_pvalue(res$statistic, null))

## 3. Two tables: does the association of hair colour (dark to light) with
##    brown eyes differ between men and women, given each table's margins and
##    T1 + T2? With two columns the conditional law of T1 is computed
##    exactly; larger tables run swap chains side by side, whose spread gives
##    the Monte Carlo error (see ?vn_two_table_test).
brown <- function(sex) {
  x <- HairEyeColor[, , sex]
  cbind(Brown = x[, "Brown"], Other = rowSums(x[, -1]))
}
print(vn_two_table_test(brown("Male"), brown("Female")))

## 4. Several categorical variables against one grouping: engine and gearbox
##    features of cars against the transmission type, variables on the left of
##    the formula and the grouping on the right. The maximum over variables
##    and the Holm-adjusted p-values control the family-wise error.
multi <- vn_multi_test(cyl + gear + carb + vs ~ am, data = mtcars, B = 2000)
print(multi)
plot(multi, what = "p.value")

## 5. Differential correlation network of the iris measurements between species.
net <- vn_network_test(. ~ Species, data = iris, B = 2000)
print(net)
plot(net)

## 6. Simulated maxima of quadratic forms at random unit directions in 3-D, and
##    an observed maximum judged against them.
maxima <- vn_maxquad(list(diag(c(1, 0, 0)), matrix(1 / 3, 3, 3)), B = 5000)
print(quantile(maxima, c(0.5, 0.9, 0.95, 0.99)))
print(vn_pvalue(0.95, maxima))

if (!interactive()) {
  invisible(grDevices::dev.off())
  message("The demo's 2 plots are in ", normalizePath(plot_file), ".")
}
