\name{vn_network_test}
\alias{vn_network_test}
\title{Differential Correlation-Network Test between Groups}
\description{
  Tests whether the correlations between variables differ between groups of
  observations. Every pair of variables is an edge; its statistic is the
  heterogeneity across groups of the Fisher-transformed within-group
  correlations. The edge statistics are combined by their sum (the headline
  test) and by their maximum, and each edge gets its own Monte Carlo p-value.
}
\usage{
vn_network_test(x, group, cluster = NULL, B = 2000, seed = NULL)
}
\arguments{
  \item{x}{a numeric matrix or data frame of finite values: rows are
    observations, columns variables (at least two).}
  \item{group}{a factor (or vector) with one value per observation, using 2
    to 64 levels. Unused levels are dropped.}
  \item{cluster}{\code{NULL}, or a factor (or vector) with one value per
    observation naming its cluster: the permutation then moves whole
    clusters from group to group. Every level must be used.}
  \item{B}{the number of relabellings, a whole number of at least 1.}
  \item{seed}{\code{NULL} to draw the seed from R's random number generator,
    or a whole number between -2147483647 and 2147483647.}
}
\details{
  For an edge \eqn{(a, b)} and group \eqn{g} with \eqn{n_g} observations, let
  \eqn{r_g} be the correlation of \eqn{a} and \eqn{b} in the group,
  \eqn{z_g = \mathrm{atanh}(r_g)} (with \eqn{|r_g|} capped at 0.999999) and
  \eqn{w_g = n_g - 3}. The edge statistic is
  \eqn{Q = \sum_g w_g (z_g - \bar z)^2} with
  \eqn{\bar z = \sum_g w_g z_g / \sum_g w_g}. Groups of three or fewer
  observations get weight 0 (a warning names them); a group in which one of
  the two variables is constant takes part with \eqn{z_g = 0}. When fewer
  than two groups have more than three observations, every observed
  statistic is 0 and a warning says that the test had nothing to test.

  Every column is centred on its mean and divided by its standard deviation
  before the statistics are formed. Correlations do not depend on location
  and scale, and this keeps their within-group sums accurate for
  measurements far from zero or of any magnitude, such as positions,
  timestamps or concentrations; a column that is constant stays constant.

  The null distribution comes from permuting the group labels over the
  observations, or the labels of whole clusters over the clusters (see
  \code{\link{vn_multi_test}} for clusters that span groups). Per-edge
  p-values are \eqn{(k + 1) / (B + 1)}, where \eqn{k} counts the replicates
  whose statistic for that edge reaches the observed one. The result does
  not depend on the number of threads; see \link{vantrel-package}.
}
\value{
  An object of class \code{c("vn_htest", "htest")}: a list with
  \item{statistic, p.value, mid.p.value, p.value.ci}{the sum of the edge
    statistics, its Monte Carlo p-value, mid-p-value and 95\% Wilson
    interval.}
  \item{max}{the same for the largest edge statistic, and \code{max.null},
    the largest simulated maximum.}
  \item{max.null}{the largest simulated sum.}
  \item{units}{a data frame with one row per edge, in the order (1, 2),
    (1, 3), \dots, (1, P), (2, 3), \dots: \code{var1}, \code{var2},
    \code{statistic} and \code{p.value}.}
  \item{variables}{the variable names.}
  \item{B, seed, n_clusters}{the settings used.}
  \item{method, data.name}{descriptions, as in \code{"htest"} objects.}
}
\seealso{\code{\link{plot.vn_htest}} for a heat map of the edges.}
\examples{
res <- vn_network_test(iris[1:4], iris$Species, B = 500, seed = 1)
res
plot(res)
plot(res, what = "p.value")
}
\keyword{htest}
