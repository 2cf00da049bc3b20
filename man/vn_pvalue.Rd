\name{vn_pvalue}
\alias{vn_pvalue}
\title{Monte Carlo P-Value of an Observed Value against a Null Sample}
\description{
  Summarises how an observed statistic compares with a sample of simulated
  null values: the Monte Carlo p-value, the mid-p-value and a 95\% Wilson
  score interval.
}
\usage{
vn_pvalue(observed, null, threads = NULL)
}
\arguments{
  \item{observed}{the observed statistic: a single finite number.}
  \item{null}{a numeric vector of at least one finite null value.}
  \item{threads}{\code{NULL}, or the number of threads for the call, as in
    the other tests (see the section \sQuote{Threads and clusters} of
    \link{vantrel}); taken for a uniform interface: the summary runs on one
    thread, and its result is the same on any number.}
}
\details{
  With \eqn{n} null values, of which \eqn{g} exceed \code{observed} by more
  than \eqn{10^{-12}} and \eqn{t} lie within \eqn{10^{-12}} of it (ties), the
  p-value is \eqn{(g + t + 1) / (n + 1)} and the mid-p-value
  \eqn{(g + t/2 + 1) / (n + 1)}. The interval is the 95\% Wilson score
  interval of the proportion \eqn{(g + t) / n}, the same as
  \code{prop.test(g + t, n, correct = FALSE)$conf.int}. Large values of the
  statistic count as extreme.

  The observed value and the null sample are first multiplied by the power
  of two that brings \code{|observed|} (or, for an observed 0, the largest
  \code{|null|}) to \eqn{[1, 2)}, and the tolerance \eqn{10^{-12}} applies
  on that scale: with \eqn{2^e \le |observed| < 2^{e+1}}{2^e <= |observed| < 2^(e+1)}
  a null value ties when it lies within \eqn{10^{-12} \times 2^e}{1e-12 * 2^e}
  of \code{observed}, between half and all of \eqn{10^{-12}} relative to
  it. Multiplying both by a power of two therefore leaves the summary
  exactly unchanged, at any magnitude; another positive factor leaves it
  unchanged except where the rounding of the products moves a null value
  across the edge of the tolerance. Only when every value is 0 is the
  tolerance the absolute \eqn{10^{-12}}. The result keeps the values as
  given.
}
\value{
  An object of class \code{c("vn_htest", "htest")}: a list with
  \item{statistic}{the observed value.}
  \item{p.value}{the Monte Carlo p-value.}
  \item{mid.p.value}{the mid-p-value.}
  \item{p.value.ci}{the 95\% Wilson interval, with attribute \code{conf.level}.}
  \item{B}{the number of null values.}
  \item{null.sample}{the null values, for \code{\link{plot.vn_htest}}.}
  \item{method, data.name}{descriptions, as in \code{"htest"} objects.}
}
\seealso{\code{\link{vn_table_null}} and \code{\link{vn_maxquad}}, which make
  null samples.}
\examples{
## Pearson statistic of occupationalStatus against tables simulated by R
tab <- unclass(occupationalStatus)
observed <- suppressWarnings(chisq.test(tab))$statistic
set.seed(1)
null <- vapply(r2dtable(199, rowSums(tab), colSums(tab)),
               function(t) suppressWarnings(chisq.test(t))$statistic, numeric(1))
res <- vn_pvalue(observed, null, threads = NULL)
res
res$p.value.ci
}
\keyword{htest}
