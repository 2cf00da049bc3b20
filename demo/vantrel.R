## A short tour of vantrel on data that ships with R.
library(vantrel)
set.seed(2024)   # every call below draws its seed from R's generator

## 1. Permutation test of independence with both margins fixed:
##    fathers' by sons' occupational status.
res <- vn_table_test(occupationalStatus, B = 2000)
print(res)

## The same table, linear-by-linear association of the status ranks.
print(vn_table_test(occupationalStatus, statistic = "linear", B = 2000))

## From two factors, like chisq.test(x, y): cylinders by gears of cars,
## likelihood-ratio statistic.
print(vn_table_test(mtcars$cyl, mtcars$gear, statistic = "lr", B = 2000))

## 2. The null sample behind a test, and the p-value summary of any observed
##    value against any null sample.
null <- vn_table_null(occupationalStatus, B = 2000, seed = res$seed)
print(summary(null))
print(vn_pvalue(res$statistic, null))

## 3. Two tables: does the association of hair and eye colour differ between
##    men and women, given each table's margins and T1 + T2?
##    Four chains side by side; their spread gives the Monte Carlo error.
print(vn_two_table_test(HairEyeColor[, , "Male"], HairEyeColor[, , "Female"]))

## 4. Several categorical variables against one grouping: engine and gearbox
##    features of cars against the transmission type.
cars <- data.frame(cyl = factor(mtcars$cyl), gear = factor(mtcars$gear),
                   carb = factor(mtcars$carb), vs = factor(mtcars$vs))
print(vn_multi_test(cars, factor(mtcars$am, labels = c("automatic", "manual")), B = 2000))

## 5. Differential correlation network of the iris measurements between species.
print(vn_network_test(iris[1:4], iris$Species, B = 2000))

## 6. Simulated maxima of quadratic forms at random unit directions in 3-D, and
##    an observed maximum judged against them.
maxima <- vn_maxquad(list(diag(c(1, 0, 0)), matrix(1 / 3, 3, 3)), B = 5000)
print(quantile(maxima, c(0.5, 0.9, 0.95, 0.99)))
print(vn_pvalue(0.95, maxima))
