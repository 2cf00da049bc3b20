\name{pvalue}
\alias{pvalue}
\alias{midpvalue}
\alias{statistic}
\alias{pvalue.vn_htest}
\alias{midpvalue.vn_htest}
\alias{statistic.vn_htest}
\alias{pvalue.default}
\alias{midpvalue.default}
\alias{statistic.default}
\title{The p-Value, Mid-p-Value and Statistic of a Result, as coin Gives Them}
\description{
  \pkg{coin}'s accessors for the results of every test of this package:
  \code{pvalue} gives the p-value, \code{midpvalue} the mid-p-value and
  \code{statistic} the statistic.
}
\usage{
pvalue(object, ...)
midpvalue(object, ...)
statistic(object, ...)

\method{statistic}{vn_htest}(object,
          type = c("test", "linear", "centered", "standardized"), ...)
}
\arguments{
  \item{object}{a result of \code{\link{vn_pvalue}},
    \code{\link{vn_table_test}}, \code{\link{vn_two_table_test}},
    \code{\link{vn_multi_test}} or \code{\link{vn_network_test}}; with
    \pkg{coin} loaded, also a result of \pkg{coin}'s tests.}
  \item{type}{as in \pkg{coin}: \code{"test"}, the statistic of the test
    (the component \code{statistic}); for the linear-by-linear statistic
    also \code{"linear"} (\eqn{T}), \code{"centered"} (\eqn{T - E T}) and
    \code{"standardized"} (\eqn{Z}, the statistic of the test).}
  \item{\dots}{for \pkg{coin}'s results, passed to \pkg{coin}'s function;
    none for this package's results.}
}
\details{
  These are generic functions of this package. When \pkg{coin} is loaded,
  before or after this package, its S4 generics of the same names get
  methods for this package's results, and this package's generics hand
  \pkg{coin}'s results to \pkg{coin}'s: whichever package is attached last
  masks the other's functions (R says so when it attaches it), and either
  way \code{pvalue(r)} answers for the results of both. The values are
  plain numbers without names or intervals; the Wilson interval of a Monte
  Carlo p-value is the component \code{p.value.ci}. For a two-table test
  whose p-value is a bound (component \code{p.value.bound}),
  \code{pvalue} gives the bound.
}
\value{A single number.}
\seealso{\code{\link{tidy.vn_htest}}, \code{\link{print.vn_htest}}}
\examples{
r <- vn_table_test(gear ~ cyl, data = mtcars, statistic = "linear", B = 500, seed = 1)
pvalue(r)
midpvalue(r)
statistic(r)
statistic(r, type = "linear")
}
\keyword{htest}
