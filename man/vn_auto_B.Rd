\name{vn_auto_B}
\alias{vn_auto_B}
\title{Stop a Monte Carlo Test When Its Answer Is Clear}
\description{
  A stopping rule for the number of replicates of \code{\link{vn_table_test}},
  \code{\link{vn_multi_test}} and \code{\link{vn_network_test}}: pass
  \code{B = "auto"} (this rule with its defaults) or \code{B = vn_auto_B(...)}
  instead of a number, and the test runs until the 95\% Wilson interval of
  its Monte Carlo p-value lies wholly below or wholly above \code{alpha}, or
  until \code{max} replicates.
}
\usage{
vn_auto_B(alpha = 0.05, max = 1e5, min = 1000)
}
\arguments{
  \item{alpha}{the level the p-value is compared with, between 0 and 1.}
  \item{max}{the most replicates the test may run, a whole number.}
  \item{min}{the replicates before the first look, a whole number of at most
    \code{max}.}
}
\details{
  The replicates run in the chunks that every long run uses (about a second
  of one thread's work each, at most 65,536 replicates). The test runs in
  stages of whole chunks: the first stage holds at least \code{min}
  replicates (one chunk when a chunk holds more), and each later stage as
  many chunks as all stages before it, so the number of replicates doubles
  from one look to the next and a run makes at most about
  \eqn{\log_2(max / min)}{log2(max / min)} looks. After each stage the
  rule looks at the Wilson interval of the pooled p-value (for
  \code{vn_multi_test} and \code{vn_network_test}, at the intervals of both
  the sum's and the maximum's p-value) and stops when every interval lies
  wholly on one side of \code{alpha}.

  The result is the one that the same call with \code{B} set to the
  replicates used gives, bit for bit: the stages are whole chunks, and
  chunks are the same whatever the threads or the future plan. Its
  \code{B} is the number of replicates used; its \code{stop.rule} holds
  \code{alpha}, \code{max}, \code{min} and the \code{decision}:
  \code{"below"} or \code{"above"} when every p-value is clearly on that side
  of \code{alpha}, \code{"apart"} when the sum's and the maximum's are clearly
  on different sides, \code{NA} when the run reached \code{max} undecided.
  The print-out says which.

  The p-value is the usual Monte Carlo p-value of the replicates used. A
  rule that stops early can only change a decision at \code{alpha} when the
  p-value lies near \code{alpha}: the run stops only when the interval
  excludes \code{alpha}, where a longer run would reach the same decision
  unless the interval missed the p-value. On null data the test's rejection
  rate at \code{alpha} stays within binomial error of the fixed-B test's
  (the package's tests check this by simulation). The reported p-value is
  the estimate after the stage where the run stopped; report it with the
  rule and \code{B}.

  Null samples (\code{\link{vn_table_null}}, \code{\link{vn_maxquad}}) have
  no p-value to decide on and need a number.
}
\value{
  An object of class \code{"vn_auto_B"}: a list of \code{alpha}, \code{max}
  and \code{min}.
}
\seealso{\code{\link{vn_table_test}}, \code{\link{vn_multi_test}},
  \code{\link{vn_network_test}}}
\examples{
r <- vn_table_test(table(mtcars$cyl, mtcars$gear), method = "shuffle", B = "auto", seed = 1,
                   threads = 1)
r$B
r$stop.rule$decision
# the same result as the fixed number of replicates it used
identical(r$p.value, vn_table_test(table(mtcars$cyl, mtcars$gear), method = "shuffle", B = r$B,
                                   seed = 1, threads = 1)$p.value)
vn_multi_test(mtcars[c("cyl", "gear")], mtcars$am, B = vn_auto_B(alpha = 0.01, max = 20000),
              seed = 1, threads = 1)
}
