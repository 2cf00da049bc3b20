\name{vn_two_table_test}
\alias{vn_two_table_test}
\title{Conditional Comparison of the Linear-by-Linear Association of Two Tables}
\description{
  Compares the linear-by-linear association of two tables with the same rows
  and columns. Conditional on the margins of each table and on the sum of
  their two statistics, the distribution of the statistic of the first table
  is computed exactly where the tables allow, or else estimated by Metropolis
  chains of paired \eqn{2 \times 2} swaps; the observed value is judged by
  its mid-p-value in that distribution.
}
\usage{
vn_two_table_test(x1, x2, row_scores = NULL, col_scores = NULL,
                  method = c("auto", "exact", "chain"), n_samples = 1e6,
                  burn_in = 1e4, thin = 10, alpha = 0.05, chains = 4,
                  max_se = 0.01, seed = NULL, threads = NULL)
}
\arguments{
  \item{x1, x2}{two tables or matrices of non-negative whole counts with the
    same dimensions, at least two rows and two columns.}
  \item{row_scores, col_scores}{whole-number scores of the rows and columns,
    shared by both tables, not all equal; by default \code{1, 2, \dots}.}
  \item{method}{\code{"exact"} for the exact conditional distribution,
    \code{"chain"} for the swap chains, or \code{"auto"} (the default) for
    the exact distribution when it takes no more than about a second to
    compute and the chains otherwise (see Details).}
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
    runs from a seed derived from this seed and \eqn{k}. The exact
    distribution needs no seed; it is drawn and kept all the same, so that
    what a script draws next does not depend on the method.}
  \item{threads}{\code{NULL}, or the number of threads for the call, as in
    the other tests (see the section \sQuote{Threads and clusters} of
    \link{vantrel}). Each chain runs on one thread whatever its value, and
    the result is the same on any number.}
}
\details{
  Write \eqn{T_1} and \eqn{T_2} for the linear-by-linear statistics
  \eqn{\sum_{ij} u_i v_j n_{ij}} of the two tables. Given each table's
  margins, \eqn{T_1} and \eqn{T_2} are independent, each with the law
  \eqn{p_k} that the table's multiple hypergeometric distribution gives it,
  so that given \eqn{T_1 + T_2 = s},
  \deqn{P(T_1 = a \mid s) \propto p_1(a)\, p_2(s - a).}{P(T1 = a | s) proportional to p1(a) p2(s - a).}
  Values of \eqn{T_1} are ordered by this probability, the least probable
  being the most extreme, and the mid-p-value of the observed \eqn{T_1} is
  the probability of the values less probable than it plus half the
  probability of the values exactly as probable as it, itself included.

  \bold{Exact distribution} (\code{method = "exact"}). Each \eqn{p_k} is
  computed by the package's exact engine (see \sQuote{Exact p-values} in
  \code{\link{vn_table_test}}): a network over the columns of the table
  whose nodes are the row totals still to be placed, each carrying the
  partial values of \eqn{T} (on the scores' coarsest lattice, so that the
  two tables' laws meet value for value) with the logarithm of their
  probability, so that no probability overflows or underflows. For a table
  with two rows or two columns this is the law of a weighted sum of a sample
  drawn without replacement, and takes about (columns \eqn{\times}{x} units
  \eqn{\times}{x} range of \eqn{T}) steps; tables with more rows and
  columns are feasible while they are small. The result has no Monte Carlo
  error and no interval, and the uneven-score limits of the chains below do
  not apply. Probabilities that agree to a relative \eqn{10^{-9}} count as
  equal: rounding in the computation stays far below that, and values of
  exactly equal probability (as in a symmetric law, where the observed value
  has a mirror image) share one mid-p-value, so the result does not depend
  on the direction of the scores. \code{"auto"} gives the two laws about a
  second of the engine's work together, and takes the chains when they need
  more; \code{"exact"} computes them whatever the work (Ctrl-C stops it),
  and stops with an error only when its partial values cannot be held in
  memory. The \eqn{4 \times 4} tables of \code{HairEyeColor} take far
  longer than a user would wait: the chains are the way there.

  When the margins fix \eqn{T_1} given \eqn{T_1 + T_2} (a table without
  counts, one in which fewer than two rows or two columns hold counts, or
  whose scores are equal on every row, or column, that holds counts), or no
  other pair of tables has these margins and this sum, the law of
  \eqn{T_1} is the observed value alone: as \code{\link{vn_table_test}}
  does when it has nothing to test, the test warns that it had nothing to
  compare and gives a p-value of 1 (\code{mid.p.value} keeps the 0.5 of a
  law of one value). Such tables run no chain, whatever the \code{method}.

  \bold{Swap chains} (\code{method = "chain"}). Each chain starts from the
  observed pair. Each iteration proposes a swap on two rows and two columns
  of each table and accepts it, with the Metropolis rule for the product of
  the two tables' hypergeometric distributions, only when the two changes of
  the statistics cancel, so that every state keeps both tables' margins and
  \eqn{T_1 + T_2}. The recorded values of \eqn{T_1} estimate its conditional
  distribution, and each chain's mid-p-value is the estimated probability of
  the values before the observed one in the order of estimated
  probability, plus half its own (values recorded equally often in
  ascending order of value).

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
      longer chains. The mean over the chains then lies between the levels.
      When the twin is the slightly less probable of the two, the estimate
      is biased low: a chain that ranks the twin after the observed value
      leaves the twin's whole probability out of the mid-p-value. Expect a
      warning that the chains disagree whenever the observed value lies in
      a run of values of nearly equal probability, as for the men and women
      of \code{HairEyeColor} at the defaults, whose tables are too large for
      the exact distribution; two-row or two-column tables avoid it with the
      exact distribution.
    \item A chain that never records the observed \eqn{T_1} after its
      burn-in has mid-p-value 0 by construction. When no chain records it,
      the p-value is reported as a bound (\code{p.value.bound} is
      \code{TRUE}), with a warning. The bound is the sum of two parts: the
      rule of three, \eqn{3 / (k \times n)}{3 / (k * n)} for \eqn{k} chains
      of \eqn{n} samples each, for the values of \eqn{T_1} that no sample
      took, the observed one among them; and the mean over the chains of the
      estimated probability of the values that a chain recorded so rarely
      that they may be less probable than the observed one (at most as
      often as 99\% of chains record a value of probability
      \eqn{3 / (k \times n)}{3 / (k * n)}, and at least once), since the
      mid-p-value counts those too. Both parts count the samples as
      independent; correlated samples make the true bound larger. The
      chains give only their summary, so finding the second part reruns
      each chain, from its own seed and so through the same states, at
      about 10 to 20 levels: a bound costs 10 to 20 times the chains' time.
      When only some chains miss the observed value, a warning says that
      their 0 pulls the mean down.
  }
  Each chain runs on one thread. Chains run side by side: through
  \pkg{future.apply} on the \code{future::plan()} that the user has set,
  if it is not sequential; otherwise in forked child processes on
  unix-alikes (at most \code{getOption("mc.cores", 2)} at a time, which
  must be a whole number of at least 1); otherwise one after the other.
  Each chain's result depends only on the inputs and its seed, so the
  result is the same either way.

  A chain is one call of compiled code, which Ctrl-C (or Esc) cannot stop
  from inside. On unix-alikes every chain of \eqn{10^6} iterations or more
  (\code{burn_in + n_samples * thin}), even a single one, therefore runs in
  a forked child process while the session waits in short steps: an
  interrupt stops the wait at once and kills the children. Elsewhere, and
  on a \pkg{future} plan, an interrupt takes effect only when the running
  chains end. A chain runs about \eqn{10^7} iterations a second on one core
  (the defaults, \eqn{10^7} iterations per chain, about a second per
  chain), so \code{n_samples = 1e8} with \code{thin = 10} runs for minutes;
  try a smaller \code{n_samples} first to see how long a run takes.
}
\value{
  An object of class \code{c("vn_htest", "htest")}: a list with
  \item{statistic}{the observed \eqn{T_1}.}
  \item{parameter}{the conserved sum \eqn{T_1 + T_2}.}
  \item{p.value, mid.p.value}{the mid-p-value of the observed \eqn{T_1}
    (both components hold it): exact, or the mean over the chains, or the
    bound described above when no chain recorded the observed value; a
    p-value of 1 when there is nothing to compare (see Details).}
  \item{exact}{\code{TRUE} when the p-value comes from the exact
    distribution, \code{FALSE} when it comes from the chains.}
  \item{p.value.bound}{\code{TRUE} when \code{p.value} is that bound
    (never for the exact distribution).}
  \item{p.value.se}{its Monte Carlo standard error from the spread between
    chains (\code{NA} for one chain and for a bound, 0 when exact).}
  \item{p.value.interval}{for the chains, the 95\% interval of the mean
    mid-p-value from the \eqn{t} distribution with \code{chains - 1}
    degrees of freedom, within 0 and 1 (attributes \code{conf.level} and
    \code{df}); from 0 to the bound for a bound, \code{NA} for one chain.
    Absent when exact.}
  \item{conditional.law}{when exact, a data frame with one row per possible
    value of \eqn{T_1} given \eqn{T_1 + T_2}: \code{T1}, its conditional
    \code{probability} and its \code{mid.p.value}.}
  \item{chain.p.values, chain.seeds}{each chain's mid-p-value and seed
    (chains only).}
  \item{alpha.mass}{the total probability of the values of \eqn{T_1} whose
    mid-p-value is at most \code{alpha}: exact, or estimated and averaged
    over the chains.}
  \item{acceptance.rate}{the fraction of iterations that made a move,
    averaged over the chains (chains only).}
  \item{chains, n_samples, burn_in, thin, iterations, seed}{the settings
    of the chains; \code{iterations} is the length of each chain. Only
    \code{seed} when exact.}
  \item{alpha, row.scores, col.scores}{the settings used.}
  \item{method, data.name}{descriptions, as in \code{"htest"} objects.}
}
\seealso{\code{\link{vn_table_test}}.}
\examples{
## Two rows: the exact distribution, at once
a <- c(56, 50, 43, 37, 30, 24)
x1 <- rbind(a, 80 - a)
x2 <- rbind(c(48, 40, 40, 40, 32, 40), c(32, 40, 40, 40, 48, 40))
res <- vn_two_table_test(x1, x2)
res
head(res$conditional.law)

## Hair by eye colour, men against women: 4 x 4 tables, too large for the
## exact distribution, so "auto" runs the chains. Short chains disagree,
## and a warning says so
men <- HairEyeColor[, , "Male"]
women <- HairEyeColor[, , "Female"]
res <- vn_two_table_test(men, women, n_samples = 2000, burn_in = 200, thin = 1,
                         chains = 2, seed = 1)
res$chain.p.values
\donttest{
## Age group by alcohol consumption in the cases and in the controls of a
## study of oesophageal cancer: 6 x 4 tables. The default chains, 4 x 10^7
## iterations (a few seconds on 2 cores), agree to well within max_se
cases <- xtabs(ncases ~ agegp + alcgp, data = esoph)
controls <- xtabs(ncontrols ~ agegp + alcgp, data = esoph)
vn_two_table_test(cases, controls, seed = 1)
}
}
\keyword{htest}
