\name{vn_table_null}
\alias{vn_table_null}
\title{Permutation Null Sample of a Two-Way Table Statistic}
\description{
  Simulates tables with the margins of a given table and returns their
  statistics: the null sample behind \code{\link{vn_table_test}}.
}
\usage{
vn_table_null(x, y = NULL,
              statistic = c("pearson", "lr", "linear", "mean_score", "cmh_general",
                            "cmh_mean_score", "probability"),
              row_scores = NULL, col_scores = NULL, scores_from_names = FALSE,
              B = 2000, seed = NULL, method = c("auto", "shuffle", "tables"),
              strata = NULL, ..., scores = NULL, threads = NULL)
}
\arguments{
  \item{x, y, statistic, row_scores, col_scores, scores_from_names, method, strata, scores}{the
    table (only its margins are used) and the statistic, as in
    \code{\link{vn_table_test}}; a data frame \code{x} holds observations.}
  \item{\dots}{none are accepted; arguments are named in full.}
  \item{B}{the number of simulated tables, a whole number of at least 1.}
  \item{seed}{\code{NULL} to draw the seed from R's random number generator,
    or a whole number between -2147483647 and 2147483647.}
  \item{threads}{\code{NULL}, or the number of threads that this R session
    runs the replicates on during the call; \code{NULL} takes the option
    \code{vantrel.threads}, and if that is unset the OpenMP runtime's default.
    Results are the same on any number of threads. See the section
    \sQuote{Threads and clusters} of \link{vantrel}.}
}
\details{
  With the same table, statistic, scores, \code{B} and \code{seed},
  \code{vn_table_null} returns exactly the null sample that
  \code{vn_table_test} compared the observed statistic with (both choose
  the same \code{method} for a table). The values depend on the table, the
  method and the seed, never on the number of threads or the \pkg{future}
  plan. The linear-by-linear statistic is returned as \eqn{T} on the scale
  of the scores, the mean-score statistic on the squared scale of the
  column scores. With strata the values are the sums over the strata of
  their statistics on those scales (strata that cannot vary add their
  constant statistic). The generalized Cochran-Mantel-Haenszel statistics
  (\code{"cmh_general"}, \code{"cmh_mean_score"}) and \code{"probability"}
  are returned as the test reports them: the pooled statistic of all
  strata, and \eqn{-\log P}{-log P} with simulated values within
  \code{fisher.test}'s tolerance of the observed one set to it.
}
\value{
  A numeric vector of \code{B} simulated statistics.
}
\seealso{\code{\link{vn_table_test}}, \code{\link{vn_pvalue}}.}
\examples{
tab <- margin.table(HairEyeColor, c(1, 2))
null <- vn_table_null(tab, B = 500, seed = 4)
summary(null)
observed <- vn_table_test(tab, B = 500, seed = 4)$statistic
hist(null, xlim = range(null, observed), main = "Pearson statistic under independence")
abline(v = observed, col = "red")
}
\keyword{htest}
