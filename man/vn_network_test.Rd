\name{vn_network_test}
\alias{vn_network_test}
\alias{vn_network_test.default}
\alias{vn_network_test.formula}
\title{Differential Correlation-Network Test between Groups}
\description{
  Tests whether the correlations between variables differ between groups of
  observations. Every pair of variables is an edge; its statistic is the
  heterogeneity across groups of the Fisher-transformed within-group
  correlations. The edge statistics are combined by their sum (the headline
  test) and by their maximum, and each edge gets its own Monte Carlo p-value.
}
\usage{
vn_network_test(x, ...)

\method{vn_network_test}{default}(x, group, cluster = NULL, B = 2000, seed = NULL, ...,
                null = c("correlation", "distribution"), threads = NULL)

\method{vn_network_test}{formula}(formula, data, subset, na.action, cluster = NULL, ...)
}
\arguments{
  \item{x}{a numeric matrix or data frame of finite values: rows are
    observations, columns variables (at least two).}
  \item{group}{a factor (or vector) with one value per observation, using 2
    to 64 levels. Unused levels are dropped.}
  \item{cluster}{\code{NULL}, or a factor (or vector) with one value per
    observation naming its cluster: the permutation then moves whole
    clusters from group to group. Every level must be used. For the formula
    method, a variable of \code{data}.}
  \item{B}{the number of relabellings, a whole number of at least 1, or
    \code{"auto"} (or \code{\link{vn_auto_B}()}) to stop once the p-values are
    clearly below or above a level.}
  \item{seed}{\code{NULL} to draw the seed from R's random number generator,
    or a whole number between -2147483647 and 2147483647.}
  \item{null}{the null hypothesis that relabelling tests.
    \code{"correlation"} (the default): the groups have the same
    correlations, whatever the location, spread and shape of each variable
    in each group; every variable whose location or spread differs between
    the groups is first replaced by its normal scores within each group.
    \code{"distribution"}: the groups have the same joint distribution; the
    data are relabelled as they are, so a difference in location or spread
    between groups can also lead to rejection. See \sQuote{Which null}.}
  \item{threads}{\code{NULL}, or the number of threads that this R session
    runs the replicates on during the call; \code{NULL} takes the option
    \code{vantrel.threads}, and if that is unset the OpenMP runtime's default.
    Results are the same on any number of threads. See the section
    \sQuote{Threads and clusters} of \link{vantrel}.}
  \item{formula}{\code{y1 + y2 + ... ~ group}: the numeric variables on
    the left (or one matrix, such as \code{cbind(y1, y2, y3)}), the grouping
    on the right; \code{. ~ group} takes every other variable of
    \code{data}. Strata (\code{|}) are not accepted; observations that
    belong together are given by \code{cluster}.}
  \item{data}{for the formula method, a data frame (or list or environment)
    holding the variables of \code{formula} and \code{cluster}.}
  \item{subset}{an optional vector choosing the observations to use, as in
    \code{\link{model.frame}}.}
  \item{na.action}{a function choosing what to do with observations that
    have missing values, by default \code{getOption("na.action")} (usually
    \code{\link{na.omit}}); \code{\link{na.fail}} stops instead.}
  \item{\dots}{for the formula method, arguments passed to the default
    method (\code{B}, \code{seed}, \code{null}, \dots). The default
    method accepts no others.}
}
\details{
  For an edge \eqn{(a, b)} and group \eqn{g} with \eqn{n_g} observations, let
  \eqn{r_g} be the correlation of \eqn{a} and \eqn{b} in the group,
  \eqn{z_g = \mathrm{atanh}(r_g)} (with \eqn{|r_g|} capped at 0.999999) and
  \eqn{w_g = n_g - 3}. The edge statistic is
  \eqn{Q = \sum_g w_g (z_g - \bar z)^2} with
  \eqn{\bar z = \sum_g w_g z_g / \sum_g w_g}. Groups of three or fewer
  observations get weight 0 (a warning names them); a group in which one of
  the two variables is constant takes part with \eqn{z_g = 0} at its full
  weight, so the variable's edges can look different between groups only
  because it does not vary there: a warning names such variables and
  groups. When fewer than two groups have more than three observations,
  every observed statistic is 0 (up to rounding) and every p-value 1, and a
  warning says that the test had nothing to test.

  Every column is centred on its mean and divided by its standard deviation
  before the statistics are formed. Correlations do not depend on location
  and scale, and this keeps their within-group sums accurate for
  measurements far from zero or of any magnitude, such as positions,
  timestamps or concentrations. A variable counts as constant (in all the
  data or in a group) only when its values there are all equal: values
  that differ only in their last digits, such as \code{1e15 + 0.125} and
  \code{1e15}, keep their differences.

  Relabelling observations tests whether the groups are exchangeable,
  that is, whether they have the same distribution. With
  \code{null = "correlation"} (the default) every variable is first tested
  for a difference between the groups in location (Kruskal-Wallis,
  \code{\link{kruskal.test}}) and in spread (Fligner-Killeen,
  \code{\link{fligner.test}}); a variable with either p-value below 0.05
  is replaced within each group by its normal scores,
  \code{qnorm((rank - 1/2) / n_g)} (equal values, as in counts, share their
  average rank and so their score). Such a variable then has the same
  margin in every group, so that the test rejects for differences in
  correlation and not for a variable that is more spread, or placed
  elsewhere, in one group; its edges' statistics are those of the
  correlations of its scores, which, unlike the data's, are not pulled by
  a group's outliers. The other variables are relabelled as they are, and
  their edges keep the statistics of the data. The result's \code{scored}
  names the variables replaced, and the print-out says how many. The
  test is approximate, since which variables differ is decided from the
  data. With \code{null = "distribution"} the data are relabelled as they
  are: the test is exact for the hypothesis that the groups have the same
  joint distribution, and a variable more spread in one group than in
  another can make it reject (or, when every variable is, make it
  conservative) even when the correlations are equal.

  The edge statistic, named \code{"Fisher-z Q"}, is Cochran's
  heterogeneity statistic of the Fisher-transformed correlations: on the
  scale of a chi-squared variable with \eqn{G' - 1} degrees of freedom for
  the \eqn{G'} groups of more than three observations.

  Each edge has two p-values. The Monte Carlo one, \code{p.value}, needs no
  distributional assumption, but it is never below \eqn{1/(B + 1)}, so
  Holm's adjustment over \eqn{m} edges is never below \eqn{m/(B + 1)}, and
  Benjamini-Hochberg's falls to 0.05 only where at least
  \eqn{20m/(B + 1)} edges are that small together: with many edges its
  adjusted values cannot reach significance unless \eqn{B} is at least
  \eqn{20m}: the print-out says so, and
  \code{\link[=summary.vn_htest]{summary}} names that \eqn{B}. The
  asymptotic one,
  \code{p.asymp}, refers Q to the chi-squared distribution with
  \eqn{G' - 1} degrees of freedom, with its own adjustments
  \code{p.asymp.holm} and \code{p.asymp.BH}; it has no such floor and
  makes discoveries among thousands of edges possible. It can be trusted
  when the data are close to normal within each group and every group has
  a few dozen observations or more: the variance \eqn{1/(n_g - 3)} of
  Fisher's z holds for bivariate normal data, and heavy tails or skewness
  make it too small and the asymptotic p-values too small with it. Trust
  the Monte Carlo p-values where the data are far from normal or the groups
  small, and use a \eqn{B} large enough for the number of edges. With
  clusters (of more than one observation) the observations are not
  independent, the reference does not hold, and the asymptotic columns are
  left out.

  Observations with a missing value in \code{x}, the grouping or the cluster
  are dropped, and counted in the result.

  The maximum's p-value controls the family-wise error over all edges at
  once: it tests whether any correlation differs between the groups. Each
  edge's own p-value is adjusted over the edges by Holm's method
  (family-wise error, edge by edge) and by Benjamini-Hochberg's (false
  discovery rate), with \code{\link{p.adjust}}.

  The null distribution comes from permuting the group labels over the
  observations, or the labels of whole clusters over the clusters; every
  cluster must lie within one group (see \code{\link{vn_multi_test}}). Per-edge
  p-values are \eqn{(k + 1) / (B + 1)}, where \eqn{k} counts the replicates
  whose statistic for that edge reaches the observed one. The result does
  not depend on the number of threads; see \link{vantrel-package}.
}
\section{Which null}{
  Use the default, \code{null = "correlation"}, to ask whether the
  correlations differ when the variables may have other locations or
  spreads in different groups (other instruments, batches or conditions),
  for counts, and for data with heavy tails or skewness. Use
  \code{null = "distribution"} when any difference between the groups'
  joint distributions is of interest, or when the groups are known to
  differ at most in their correlations: the test is then exact, and its
  statistics are those of the data.

  Simulations by the package's developers (\file{bench/network-null.R} in
  the package's sources), with equal correlations in all groups, rejected
  at 0.05 as follows: 2000 data sets per design, \code{B = 199}; the
  rates of the sum, of the maximum and of one edge (the mean over edges),
  for the default, for \code{"distribution"} and for centring and scaling
  every variable within groups by its median and MAD (the default of
  earlier versions). Rates between 0.038 and 0.063 are within the 99\%
  range of chance around 0.05.
  \tabular{lccc}{
    design \tab default \tab \code{"distribution"} \tab median/MAD \cr
    Poisson(1) counts, 20 / 20 \tab 0.046 / 0.040 / 0.048 \tab 0.042 / 0.038 / 0.047 \tab 0.070 / 0.055 / 0.056 \cr
    Poisson(2) counts, 12 / 12 \tab 0.060 / 0.062 / 0.049 \tab 0.054 / 0.060 / 0.050 \tab 0.080 / 0.066 / 0.059 \cr
    Poisson(10) counts, 12 / 12 \tab 0.056 / 0.050 / 0.049 \tab 0.056 / 0.053 / 0.050 \tab 0.070 / 0.050 / 0.056 \cr
    Poisson(1) and Poisson(3), 20 / 20 \tab 0.056 / 0.044 / 0.048 \tab 0.074 / 0.064 / 0.068 \tab 0.072 / 0.056 / 0.060 \cr
    normal, 20 / 20 \tab 0.048 / 0.046 / 0.047 \tab 0.047 / 0.045 / 0.048 \tab 0.056 / 0.047 / 0.051 \cr
    normal, 12 / 12 \tab 0.048 / 0.046 / 0.046 \tab 0.049 / 0.044 / 0.049 \tab 0.054 / 0.048 / 0.054 \cr
    t (3 df), 40 / 40 \tab 0.048 / 0.050 / 0.053 \tab 0.046 / 0.052 / 0.051 \tab 0.052 / 0.046 / 0.054 \cr
    log-normal, 12 / 15 / 25 \tab 0.056 / 0.054 / 0.050 \tab 0.051 / 0.052 / 0.050 \tab 0.038 / 0.042 / 0.044 \cr
    normal, crossed 3x spreads, 30 / 30 \tab 0.050 / 0.051 / 0.052 \tab 0.122 / 0.102 / 0.138 \tab 0.059 / 0.052 / 0.053 \cr
    normal, crossed 1.5x spreads, 30 / 30 \tab 0.052 / 0.058 / 0.054 \tab 0.056 / 0.065 / 0.067 \tab 0.050 / 0.052 / 0.054 \cr
    normal, crossed 2x spreads, 12 / 12 \tab 0.054 / 0.050 / 0.051 \tab 0.083 / 0.073 / 0.082 \tab 0.051 / 0.051 / 0.054 \cr
    t (5 df), one group 3x wider, 30 / 30 \tab 0.048 / 0.050 / 0.045 \tab 0.025 / 0.020 / 0.036 \tab 0.059 / 0.046 / 0.052 \cr
  }
  The counts are five variables sharing one component (correlation 0.5;
  in the fourth design the counts of one group are Poisson(1), of the
  other Poisson(3)), and so are the normal data in groups of 20 and 12; the t
  and log-normal data have correlations 0.5, the crossed designs 0.6 with
  one variable more spread in one group and another in the other.
  Estimating every group's location and scale takes away the differences
  between groups that chance gives them, which makes relabelling
  liberal, the more so when the MAD of counts is 0 or jumps; the default
  estimates nothing for the variables that show no difference. For one
  correlation of 0.3 in one group and 0.8 in the other (normal data, four
  variables, groups of 40 and 40) the sum rejected in 0.664, 0.672 and
  0.674 of the data sets (the maximum in 0.786, 0.791, 0.793); with
  every variable also three times as spread in one group, in 0.606, 0.244
  and 0.664 (the maximum in 0.746, 0.557, 0.784): there the default's
  normal scores cost some power against the median and MAD, and the
  \code{"distribution"} null loses most of it.
}
\value{
  An object of class \code{c("vn_htest", "htest")}: a list with
  \item{statistic, p.value, mid.p.value, p.value.ci}{the sum of the edge
    statistics (named \code{"sum of Fisher-z Q"}), its Monte Carlo p-value, mid-p-value and 95\% Wilson
    interval.}
  \item{max}{the same for the largest edge statistic, and \code{max.null},
    the largest simulated maximum.}
  \item{max.null}{the largest simulated sum.}
  \item{units}{a data frame with one row per edge, in the order (1, 2),
    (1, 3), \dots, (1, P), (2, 3), \dots: \code{var1}, \code{var2},
    \code{statistic}, \code{df}, \code{p.value} and the adjusted
    \code{p.holm} and \code{p.BH}; without clusters also the asymptotic
    \code{p.asymp} and its adjusted \code{p.asymp.holm} and
    \code{p.asymp.BH}.}
  \item{parameter}{\code{df}, the sum of the per-edge degrees of freedom.}
  \item{na.dropped}{the number of observations dropped for missing
    values.}
  \item{variables}{the variable names.}
  \item{scored}{for \code{null = "correlation"}, the names of the
    variables replaced by their normal scores within groups (\code{NULL}
    for \code{"distribution"}).}
  \item{B, seed, null, n_clusters}{the settings used.}
  \item{method, data.name}{descriptions, as in \code{"htest"} objects.}
}
\seealso{\code{\link{plot.vn_htest}} for a heat map of the edges.}
\examples{
res <- vn_network_test(iris[1:4], iris$Species, B = 500, seed = 1)
res
plot(res)
plot(res, what = "p.value")

## The same through a formula: every other variable of iris, by species
vn_network_test(. ~ Species, data = iris, B = 500, seed = 1)
}
\keyword{htest}
