\name{vn_two_table_test}
\alias{vn_two_table_test}
\title{Conditional Comparison of the Linear-by-Linear Association of Two Tables}
\description{
  Compares the linear-by-linear association of two tables with the same rows
  and columns. Conditional on the margins of each table and on the sum of
  their two statistics, a Metropolis chain of paired \eqn{2 \times 2} swaps
  estimates the distribution of the statistic of the first table; the
  observed value is judged by its mid-p-value in that distribution.
}
\usage{
vn_two_table_test(x1, x2, row_scores = NULL, col_scores = NULL,
                  n_samples = 1e6, burn_in = 1e4, thin = 10, alpha = 0.05,
                  chains = 4, max_se = 0.01, seed = NULL)
}
\arguments{
  \item{x1, x2}{two tables or matrices of non-negative whole counts with the
    same dimensions, at least two rows and two columns.}
  \item{row_scores, col_scores}{whole-number scores of the rows and columns,
    shared by both tables, not all equal; by default \code{1, 2, \dots}.}
  \item{n_samples}{the number of recorded states of each chain.}
  \item{burn_in}{the number of iterations each chain runs before recording
    starts.}
  \item{thin}{one iteration in every \code{thin} is recorded. With the
    defaults each chain runs \eqn{10^4 + 10^7} iterations and keeps
    \eqn{10^6} of them (8 MB).}
  \item{alpha}{the level at which \code{alpha.mass} is reported.}
  \item{chains}{the number of independent chains, 1 to 1000.}
  \item{max_se}{the Monte Carlo standard error of the combined
    mid-p-value above which a warning says that the chains disagree.}
  \item{seed}{\code{NULL} to draw the seed from R's random number generator,
    or a whole number between -2147483647 and 2147483647. Chain \eqn{k}
    runs from a seed derived from this seed and \eqn{k}.}
}
\details{
  Write \eqn{T_1} and \eqn{T_2} for the linear-by-linear statistics
  \eqn{\sum_{ij} u_i v_j n_{ij}} of the two tables. The chain starts from the
  observed pair. Each iteration proposes a swap on two rows and two columns
  of each table and accepts it, with the Metropolis rule for the product of
  the two tables' hypergeometric distributions, only when the two changes of
  the statistics cancel, so that every state keeps both tables' margins and
  \eqn{T_1 + T_2}. The recorded values of \eqn{T_1} estimate its conditional
  distribution; values are ordered by estimated probability, the least
  probable being the most extreme, and the mid-p-value of the observed
  \eqn{T_1} is the probability of the values before it plus half its own.

  Limits of the chain, which the user should know:
  \itemize{
    \item The chain carries \eqn{T_1} along by adding the rounded change of
      each move, so the scores must be whole numbers; other scores are
      refused. Rescale scores such as 0.5, 1, 1.5 to 1, 2, 3.
    \item Moves keep \eqn{T_1 + T_2} only by pairing swaps, and for some
      score sets the chain cannot reach every pair of tables with the same
      margins and sum: it then reports, with a small standard error and
      nothing to show the fault, the mid-p-value over the part of the set
      that holds the observed pair, which can be far from the mid-p-value
      over the whole set. Scores that are not equally spaced (such as doses
      0, 10, 50, or 0, 1, 3) often cut the set in this way, so they always
      give a warning; use equally spaced scores where the categories allow,
      or check a small table against an exact enumeration. Equal spacing
      does not guarantee a connected set either: in sparse tables a swap
      needs positive counts in two cells of each table, and the tables
      reachable from the observed pair can again be only part of the set.
      When every non-zero product of a row-score difference
      and a column-score difference is made by only one pair of rows with one
      pair of columns (for example two rows with column scores 0, 1, 3, or
      any \eqn{2 \times 2} table), and no such product is zero, every
      accepted move applies the reverse swap to the other table, so
      \code{x1 + x2} is unchanged cell by cell: the result is then
      conditional on that sum table, and a warning says so.
    \item In sparse tables a swap needs positive counts in two cells of each
      table, so parts of the conditional set can be unreachable or reached
      slowly from the observed pair. Check \code{acceptance.rate}: a rate
      near zero means the chain hardly moved, and the estimate then says
      little. A chain that accepts no move at all gives a warning.
    \item Successive states of the chain are correlated, so one chain's
      estimate can vary noticeably from seed to seed even when it is long.
      The test therefore runs \code{chains} independent chains and reports
      the mean of their mid-p-values, with its Monte Carlo standard error
      \eqn{s / \sqrt{k}}{s / sqrt(k)} from the standard deviation \eqn{s}
      of the \eqn{k} chains' mid-p-values, and a 95\% interval from the
      \eqn{t} distribution with \eqn{k - 1} degrees of freedom (with 4
      chains, \eqn{\pm 2} standard errors would cover only about 86\%).
      When that error exceeds \code{max_se} a warning says so and asks for
      longer chains.
    \item A chain ranks the values of \eqn{T_1} by their estimated
      probabilities. When the observed value has a twin of equal, or nearly
      equal, probability, each chain puts the two in an order fixed by
      chance, and its mid-p-value jumps between two levels however long it
      runs. With 4 chains or more, mid-p-values that fall on separate levels
      give a warning that says no length helps, instead of asking for
      longer chains. The mean over the chains then lies between the levels
      and can be far from the exact mid-p-value. When the twin is the
      slightly less probable of the two, the estimate is biased low: a
      chain that ranks the twin after the observed value leaves the twin's
      whole probability out of the mid-p-value. The men and women of
      \code{HairEyeColor} at the defaults are such a case, with an estimate
      clearly below the exact mid-p-value.
    \item A chain that never records the observed \eqn{T_1} after its
      burn-in has mid-p-value 0 by construction. When no chain records it,
      the p-value is reported as a bound,
      \eqn{3 / (k \times n)}{3 / (k * n)} for \eqn{k} chains of
      \eqn{n} samples each (\code{p.value.bound} is \code{TRUE}), with a
      warning: the values of \eqn{T_1} that no sample took, the observed
      one among them, have together a probability below about this (at
      95\%, counting the samples as independent; correlated samples make
      the true bound larger). When only some chains miss it, a warning
      says that their 0 pulls the mean down.
  }
  Each chain runs on one thread. Chains run side by side: through
  \pkg{future.apply} on the \code{future::plan()} that the user has set,
  if it is not sequential; otherwise in forked processes on unix-alikes (at
  most \code{getOption("mc.cores", 2)} at a time, which must be a whole
  number of at least 1); otherwise one after the
  other. Each chain's result depends only on the inputs and its seed, so
  the result is the same either way.

  A chain is one call of compiled code, which Ctrl-C (or Esc) cannot stop:
  with \code{chains = 1}, or where chains run one after the other, an
  interrupt takes effect only when the running chain ends, which takes
  minutes for the longest chains (\code{n_samples} of \eqn{10^8}). Forked chains are
  stopped with their parent. Try a long run with a smaller \code{n_samples}
  first to see how long it takes.
}
\value{
  An object of class \code{c("vn_htest", "htest")}: a list with
  \item{statistic}{the observed \eqn{T_1}.}
  \item{parameter}{the conserved sum \eqn{T_1 + T_2}.}
  \item{p.value, mid.p.value}{the mean over the chains of the mid-p-value
    of the observed \eqn{T_1} (both components hold it), or the bound
    described above when no chain recorded the observed value.}
  \item{p.value.bound}{\code{TRUE} when \code{p.value} is that bound.}
  \item{p.value.se}{its Monte Carlo standard error from the spread between
    chains (\code{NA} for one chain and for a bound).}
  \item{p.value.interval}{the 95\% interval of the mean mid-p-value from
    the \eqn{t} distribution with \code{chains - 1} degrees of freedom,
    within 0 and 1 (attributes \code{conf.level} and \code{df}); from 0
    to the bound for a bound, \code{NA} for one chain.}
  \item{chain.p.values, chain.seeds}{each chain's mid-p-value and seed.}
  \item{alpha.mass}{the total estimated probability of the values of
    \eqn{T_1} whose mid-p-value is at most \code{alpha}, averaged over the
    chains.}
  \item{acceptance.rate}{the fraction of iterations that made a move,
    averaged over the chains.}
  \item{chains, n_samples, burn_in, thin, iterations, alpha, seed,
    row.scores, col.scores}{the settings used; \code{iterations} is the
    length of each chain.}
  \item{method, data.name}{descriptions, as in \code{"htest"} objects.}
}
\seealso{\code{\link{vn_table_test}}.}
\examples{
## Hair by eye colour, men against women, with default scores
men <- HairEyeColor[, , "Male"]
women <- HairEyeColor[, , "Female"]
## Short chains disagree, and a warning says so
res <- vn_two_table_test(men, women, n_samples = 2000, burn_in = 200, thin = 1,
                         chains = 2, seed = 1)
res$chain.p.values
\donttest{
## The default chains: 4 x 10^7 iterations, about a second on 4 cores
vn_two_table_test(men, women, seed = 1)
}
}
\keyword{htest}
