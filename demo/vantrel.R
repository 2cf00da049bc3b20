## A short tour of vantrel on data that ships with R.
library(vantrel)

## Monte Carlo p-value summary: the observed Pearson statistic of
## occupationalStatus against statistics of tables simulated by R itself.
tab <- unclass(occupationalStatus)
observed <- suppressWarnings(chisq.test(tab))$statistic
set.seed(1)
null <- vapply(r2dtable(199, rowSums(tab), colSums(tab)),
               function(t) suppressWarnings(chisq.test(t))$statistic, numeric(1))
out <- .C("C_vn_pvalue", as.double(observed), as.double(null), length(null), double(4),
          PACKAGE = "vantrel")[[4]]
print(setNames(out, c("p.value", "mid.p.value", "ci.lower", "ci.upper")))
