\name{print.vn_htest}
\alias{print.vn_htest}
\alias{plot.vn_htest}
\alias{vn_htest}
\title{Printing and Plotting vantrel Test Results}
\description{
  Test results of \pkg{vantrel} are \code{"htest"} objects with the class
  \code{"vn_htest"} on top. \code{print} shows them as \code{print.htest}
  does, followed by the Monte Carlo details and, for the multi-variable and
  network tests, the test of the maximum and the per-variable or per-edge
  table. \code{plot} draws what says more than the numbers.
}
\usage{
\method{print}{vn_htest}(x, digits = getOption("digits"), n = 10L, ...)
\method{plot}{vn_htest}(x, what = c("statistic", "p.value"), main = NULL, ...)
}
\arguments{
  \item{x}{a result of \code{\link{vn_pvalue}}, \code{\link{vn_table_test}},
    \code{\link{vn_two_table_test}}, \code{\link{vn_multi_test}} or
    \code{\link{vn_network_test}}.}
  \item{digits}{significant digits, as in \code{print.htest}.}
  \item{n}{the number of rows of the per-variable or per-edge table to print,
    sorted by p-value.}
  \item{what}{for the multi-variable and network tests: plot the statistics
    or the p-values of the variables or edges.}
  \item{main}{the plot title; a default is chosen from the result.}
  \item{\dots}{further arguments passed to \code{print.htest}, or to the
    plotting function (\code{hist}, \code{dotchart} or \code{image}).}
}
\details{
  \code{plot} draws:
  \itemize{
    \item for \code{vn_pvalue} and \code{vn_table_test} results, a histogram
      of the null sample with the observed statistic marked in red (for the
      table test, the null sample is simulated again from the stored margins
      and seed, which gives exactly the sample that the test used);
    \item for \code{vn_multi_test} results, a dot chart of the per-variable
      statistics or p-values;
    \item for \code{vn_network_test} results, a heat map of the per-edge
      statistics or p-values (shaded by \eqn{-\log_{10}} of the p-value),
      with a colour key on the right; the variable names shrink with the
      size of the cells (to half size at the least) and the values are
      written in the cells wherever they fit.
  }
  The two-table comparison has no plot.

  \code{print} adds to the \code{print.htest} lines: the Monte Carlo
  details, with the ends of the Wilson interval shown to 10 decimals (an
  end that is 0 to rounding, as the lower end is when no null value reached
  the observed one, prints as 0, like \code{prop.test}'s); a note on the
  degrees of freedom, which belong to the chi-squared reference and are
  given for orientation only; the number of observations dropped for
  missing values, if any; for the multi-variable and network tests with
  more than one unit, the test of the maximum, whose p-value controls the
  family-wise error over all units at once (with one unit the maximum is
  the sum and is not shown again), and a note when the units' degrees of
  freedom differ; and the per-unit table sorted
  by p-value with the Holm (\code{p.holm}) and Benjamini-Hochberg
  (\code{p.BH}) adjusted p-values, and the asymptotic ones where the
  result has them; when the smallest possible Monte Carlo p-value,
  \eqn{1/(B + 1)}, keeps the adjusted values of all units above 0.05, a
  note says so and names the \eqn{B} that would not. For the two-table
  comparison it shows the chains' mid-p-values, their standard error and
  the 95\% interval from the \eqn{t} distribution with one degree of
  freedom fewer than chains, or the bound when no chain recorded the
  observed value.
}
\value{\code{x}, invisibly.}
\examples{
res <- vn_table_test(occupationalStatus, B = 300, seed = 1)
print(res, digits = 4)
plot(res)

cars <- data.frame(cyl = factor(mtcars$cyl), gear = factor(mtcars$gear),
                   carb = factor(mtcars$carb))
m <- vn_multi_test(cars, mtcars$am, B = 200, seed = 2)
print(m, n = 2)
plot(m, what = "p.value")
}
\keyword{htest}
