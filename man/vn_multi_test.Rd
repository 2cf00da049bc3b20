\name{vn_multi_test}
\alias{vn_multi_test}
\alias{vn_multi_test.default}
\alias{vn_multi_test.formula}
\title{Permutation Test of Several Categorical Variables against a Grouping}
\description{
  Tests several categorical variables, measured on the same observations,
  against one grouping. Each variable gets a statistic of its group-by-level
  table; the statistics are combined by their sum (the headline test) and by
  their maximum, and each variable gets its own Monte Carlo p-value. The
  null distribution comes from random relabellings of the observations, one
  by one or by whole clusters.
}
\usage{
vn_multi_test(x, ...)

\method{vn_multi_test}{default}(x, group, cluster = NULL,
              statistic = c("pearson", "mean_score"), B = 2000, seed = NULL,
              ..., threads = NULL)

\method{vn_multi_test}{formula}(formula, data, subset, na.action, cluster = NULL, ...)
}
\arguments{
  \item{x}{a data frame, a list of factors of equal length, a matrix (its
    columns are the variables) or a single factor. Vectors that are not
    factors become factors with sorted levels; a numeric variable with more
    than 10 distinct values gets a warning, since each value becomes a
    level of its own: group such measurements first, for example with
    \code{\link{cut}}.}
  \item{group}{a factor (or vector) with one value per observation; at least
    two of its levels must be used. Unused levels are dropped.}
  \item{cluster}{\code{NULL}, or a factor (or vector) with one value per
    observation naming its cluster: the permutation then moves whole
    clusters from group to group. Every level must be used. For the formula
    method, a variable of \code{data}.}
  \item{statistic}{\code{"pearson"}: the Pearson chi-square statistic of the
    group-by-level table; \code{"mean_score"}: each observation scores the
    index of its level (0, 1, 2, \dots, in the order of the factor's levels,
    unused levels included) and the statistic is the between-group sum of
    squares of the mean scores, weighted by group size.}
  \item{B}{the number of relabellings, a whole number of at least 1, or
    \code{"auto"} (or \code{\link{vn_auto_B}()}) to stop once the p-values are
    clearly below or above a level.}
  \item{seed}{\code{NULL} to draw the seed from R's random number generator,
    or a whole number between -2147483647 and 2147483647.}
  \item{threads}{\code{NULL}, or the number of threads that this R session
    runs the replicates on during the call; \code{NULL} takes the option
    \code{vantrel.threads}, and if that is unset the OpenMP runtime's default.
    Results are the same on any number of threads. See the section
    \sQuote{Threads and clusters} of \link{vantrel}.}
  \item{formula}{\code{y1 + y2 + ... ~ group}: the variables on the left,
    the grouping on the right; \code{. ~ group} takes every other variable
    of \code{data}. Strata (\code{|}) are not accepted: observations that
    belong together are given by \code{cluster}, and one variable is
    tested against the groups within strata by
    \code{\link{vn_table_test}(y ~ group | s)}.}
  \item{data}{for the formula method, a data frame (or list or environment)
    holding the variables of \code{formula} and \code{cluster}.}
  \item{subset}{an optional vector choosing the observations to use, as in
    \code{\link{model.frame}}.}
  \item{na.action}{a function choosing what to do with observations that
    have missing values, by default \code{getOption("na.action")} (usually
    \code{\link{na.omit}}); \code{\link{na.fail}} stops instead.}
  \item{\dots}{for the formula method, arguments passed to the default
    method (\code{statistic}, \code{B}, \code{seed}, \dots). The default
    method accepts no others.}
}
\details{
  Without clusters the group labels are permuted over the observations. With
  clusters the label of each cluster is permuted over the clusters and every
  observation takes the label of its cluster, so group sizes can change.
  Every cluster must lie within one group: relabelling gives all
  observations of a cluster one group, so a grouping that splits a cluster
  is not among the relabellings, and the p-value would have no meaning.
  Clusters that hold observations of different groups are therefore
  refused, and so is one cluster holding every observation. Paired and
  matched designs, in which every cluster holds every group (the
  \code{sleep} data with \code{cluster = ID}, or \code{infert} with
  \code{cluster = stratum}), cannot be tested by relabelling whole
  clusters; compare the groups within clusters instead, one variable at a
  time, with the stratified table test, \code{\link{vn_table_test}} with
  the clusters as its \code{strata}.

  Observations with a missing value (\code{NA} or \code{NaN}) in a
  variable, the grouping or the cluster are dropped, and counted in the
  result.

  The per-variable statistics are named \code{"X-squared"} (Pearson
  chi-square, with the degrees of freedom \eqn{(L' - 1)(G - 1)} of its
  chi-squared reference for \eqn{L'} levels with observations and \eqn{G}
  groups) or \code{"mean-score SS"} (the between-group sum of squares of
  the mean level indices, on their squared scale, which has no chi-squared
  reference).

  For the Pearson statistic each variable has two p-values. The Monte Carlo
  one, \code{p.value}, is valid for any table, however sparse, but it is
  never below \eqn{1/(B + 1)}: Holm's adjustment over \eqn{m} variables is
  never below \eqn{m/(B + 1)}, and Benjamini-Hochberg's falls to 0.05 only
  where at least \eqn{20m/(B + 1)} variables are that small together, so
  with many variables the adjusted values cannot reach significance unless
  \eqn{B} is at least \eqn{20m}; the print-out says so, and
  \code{\link[=summary.vn_htest]{summary}} names that \eqn{B}. The asymptotic
  one, \code{p.asymp}, is the p-value of \code{\link{chisq.test}} without
  continuity correction, with its own adjustments \code{p.asymp.holm} and
  \code{p.asymp.BH}; it has no such floor. It can be trusted when the
  expected counts of the group-by-level table are mostly 5 or more and none
  below 1; in sparse tables it can be far off, in either direction, and the
  Monte Carlo p-values should be used with a \eqn{B} large enough for the
  number of variables. With clusters (of more than one observation) the
  observations are not independent, the reference does not hold, and the
  asymptotic columns are left out.

  The sum and the maximum add and compare the variables' raw statistics.
  Under the null hypothesis a Pearson statistic is about as large as its
  degrees of freedom, so when the variables' degrees of freedom differ
  (\code{\link[=summary.vn_htest]{summary}} then says so), the variables
  with many levels dominate
  both: their chance variation fills the sum, and the largest statistic is
  usually one of theirs. A strong association of a variable with few
  levels, such as a two-level variable beside several twelve-level ones,
  can then be missed by both the sum and the maximum. The per-variable
  p-values, and their adjustments, do not have this problem; with the
  mean-score statistic every variable has \eqn{G - 1} degrees of freedom.

  The maximum's p-value controls the family-wise error over all variables
  at once: it tests whether any variable is associated with the grouping.
  Each variable's own p-value is adjusted over the variables by Holm's
  method (family-wise error, variable by variable) and by
  Benjamini-Hochberg's (false discovery rate), with
  \code{\link{p.adjust}}.

  Per-variable p-values are \eqn{(k + 1) / (B + 1)}, where \eqn{k} counts the
  replicates whose statistic for that variable reaches the observed one
  (within \eqn{10^{-12}}). The result does not depend on the number of
  threads; see \link{vantrel-package}.
}
\value{
  An object of class \code{c("vn_htest", "htest")}: a list with
  \item{statistic, p.value, mid.p.value, p.value.ci}{the sum of the
    per-variable statistics (named \code{"sum of X-squared"} or
    \code{"sum of mean-score SS"}), its Monte Carlo p-value, mid-p-value and 95\%
    Wilson interval.}
  \item{max}{the same for the maximum of the per-variable statistics, and
    \code{max.null}, the largest simulated maximum.}
  \item{max.null}{the largest simulated sum.}
  \item{parameter}{for the Pearson statistic, \code{df}, the sum of the
    per-variable degrees of freedom.}
  \item{units}{a data frame with one row per variable: \code{variable},
    \code{levels}, \code{statistic}, \code{df} (Pearson only),
    \code{p.value} and the adjusted \code{p.holm} and \code{p.BH}; for
    the Pearson statistic without clusters also the asymptotic
    \code{p.asymp} and its adjusted \code{p.asymp.holm} and
    \code{p.asymp.BH}.}
  \item{na.dropped}{the number of observations dropped for missing
    values.}
  \item{B, seed, statistic.type, n_clusters}{the settings used.}
  \item{method, data.name}{descriptions, as in \code{"htest"} objects.}
}
\seealso{\code{\link{print.vn_htest}}, \code{\link{plot.vn_htest}}.}
\examples{
## Engine and gearbox features of cars against transmission type
cars <- data.frame(cyl = factor(mtcars$cyl), gear = factor(mtcars$gear),
                   carb = factor(mtcars$carb), vs = factor(mtcars$vs))
res <- vn_multi_test(cars, mtcars$am, B = 500, seed = 1)
res
res$units

## The same through a formula: variables left, grouping right
vn_multi_test(cyl + gear + carb + vs ~ am, data = mtcars, B = 500, seed = 1)

## Ordinal variables with the mean-score statistic
vn_multi_test(esoph[c("alcgp", "tobgp")], esoph$agegp == "75+",
              statistic = "mean_score", B = 200, seed = 2)
}
\keyword{htest}
