\name{vn_maxquad}
\alias{vn_maxquad}
\title{Simulated Maxima of Quadratic Forms at Random Unit Directions}
\description{
  Simulates the distribution of the largest of several quadratic forms
  \eqn{y' A_k y} evaluated at a random unit direction \eqn{y}.
}
\usage{
vn_maxquad(forms, transform = NULL, B = 2000, seed = NULL, threads = NULL)
}
\arguments{
  \item{forms}{a list of symmetric \eqn{n \times n}{n x n} numeric matrices,
    an \eqn{n \times n \times K}{n x n x K} array, or a single matrix.}
  \item{transform}{an \eqn{n \times n}{n x n} matrix \eqn{L}; \code{NULL}
    (the default) is the identity.}
  \item{B}{the number of simulated directions, a whole number of at least 1.}
  \item{seed}{\code{NULL} to draw the seed from R's random number generator,
    or a whole number between -2147483647 and 2147483647.}
  \item{threads}{\code{NULL}, or the number of threads that this R session
    runs the replicates on during the call; \code{NULL} takes the option
    \code{vantrel.threads}, and if that is unset the OpenMP runtime's default.
    Results are the same on any number of threads. See the section
    \sQuote{Threads and clusters} of \link{vantrel}.}
}
\details{
  Each replicate draws a vector \eqn{z} of \eqn{n} independent standard
  normal deviates, forms \eqn{L z}, scales it to unit length to get \eqn{y},
  and records \eqn{\max_k y' A_k y}. With the identity transform \eqn{y} is
  uniform on the unit sphere; with another \eqn{L} it is the direction of a
  Gaussian vector with covariance \eqn{L L'}. If \eqn{L z} is zero the
  direction is left unscaled and every form is 0. Only the direction of
  \eqn{L z} counts, so \eqn{L} is first divided by the power of two nearest
  below its largest absolute entry (which changes no result), and a
  transform of any magnitude works; an all-zero \eqn{L} is refused.

  The forms are likewise multiplied by one power of two, the same for all of
  them: forms whose largest entry is below 1 are brought up to near 1, and
  larger forms are brought down just enough that no sum of products inside
  the computation can overflow. The maxima are multiplied back by the same
  power, exactly, so they are those of the forms as given, at any magnitude.
  Where the maxima themselves lie beyond the largest double (about
  \eqn{1.8 \times 10^{308}}{1.8e308}) the call stops with an error instead of
  returning infinite values.

  Element \eqn{r} depends only on the seed and \eqn{r}, not on the number of
  threads.
}
\value{
  A numeric vector of \code{B} simulated maxima. Use
  \code{\link{vn_pvalue}} to compare an observed maximum with it.
}
\examples{
## Largest of two projections' squared lengths in 3 dimensions
p1 <- diag(c(1, 0, 0))
p2 <- matrix(1 / 3, 3, 3)
m <- vn_maxquad(list(p1, p2), B = 1000, seed = 1)
quantile(m, c(0.5, 0.95))

## A correlated direction, and an observed value judged against the sample
L <- t(chol(matrix(c(1, 0.8, 0, 0.8, 1, 0, 0, 0, 1), 3)))
m2 <- vn_maxquad(list(p1, p2), transform = L, B = 1000, seed = 1)
vn_pvalue(0.9, m2)
}
