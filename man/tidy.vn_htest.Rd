\name{tidy.vn_htest}
\alias{tidy.vn_htest}
\alias{glance.vn_htest}
\alias{as.data.frame.vn_htest}
\alias{summary.vn_htest}
\alias{print.summary.vn_htest}
\alias{update.vn_htest}
\title{vantrel Test Results as Data Frames, Summaries and Updates}
\description{
  \code{glance} gives a test result as one row, \code{tidy} as one row per
  test, variable or edge (or stratum, if asked), for the generics of package \pkg{generics}
  (which \pkg{broom} re-exports); \code{as.data.frame} gives what
  \code{tidy} gives without either package. \code{summary} prints what a
  reader needs of a result. \code{update} runs a test again with some
  arguments changed.
}
\usage{
\method{tidy}{vn_htest}(x, strata = FALSE, ...)
\method{glance}{vn_htest}(x, ...)
\method{as.data.frame}{vn_htest}(x, row.names = NULL, optional = FALSE, ...)
\method{summary}{vn_htest}(object, n = 5L, ...)
\method{print}{summary.vn_htest}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{update}{vn_htest}(object, formula., ..., evaluate = TRUE)
}
\arguments{
  \item{x, object}{a result of \code{\link{vn_pvalue}},
    \code{\link{vn_table_test}}, \code{\link{vn_two_table_test}},
    \code{\link{vn_multi_test}} or \code{\link{vn_network_test}}; for
    \code{print}, a summary.}
  \item{strata}{\code{TRUE} for one row per stratum of a stratified table
    test; by default a stratified test is one test, one row.}
  \item{formula.}{for \code{update}: changes to the formula of a result made
    from a formula, as \code{\link{update.formula}} makes them: \code{. ~ .}
    keeps it, \code{~ . | vs} changes the strata, \code{. ~ . - gear + carb}
    a variable; a formula without a left side keeps none.}
  \item{evaluate}{for \code{update}: \code{FALSE} returns the call instead
    of running it.}
  \item{row.names}{row names for the data frame; \code{NULL} numbers the rows.}
  \item{optional}{not used; for compatibility with the generic.}
  \item{n}{the number of the strongest variables or edges that the summary
    lists: a whole number, or \code{Inf} for all.}
  \item{digits}{significant digits of the printed numbers.}
  \item{\dots}{\code{tidy} and \code{glance} take no further arguments;
    others are not used.}
}
\details{
  The methods for \code{tidy} and \code{glance} are registered when
  \pkg{generics} is loaded (directly or through \pkg{broom}), so
  \code{broom::tidy(res)} uses them rather than \pkg{broom}'s method for
  \code{"htest"} objects, which would leave out the mid-p-value, the
  interval of the Monte Carlo p-value and the per-unit table.

  \code{tidy} and \code{glance} give tibbles when \pkg{tibble} is
  installed, data frames otherwise; their columns are named as
  \pkg{broom} names those of \code{"htest"} objects.

  \code{glance} gives one row with the columns \code{statistic},
  \code{parameter} (the degrees of freedom of the chi-squared reference,
  \code{NA} where there is none), \code{p.value}, \code{p.value.bound}
  (\code{TRUE} when the p-value is an upper bound rather than an estimate,
  as a two-table test's can be; \code{summary} then says so too),
  \code{mid.p.value}, \code{p.value.low} and
  \code{p.value.high} (the 95\% Wilson interval of the Monte Carlo p-value;
  for the two-table test the interval of the combined estimate, see
  \code{\link{plot.vn_htest}}), \code{p.value.asymp} (the asymptotic
  p-value of the observed statistic, for orientation, as
  \code{\link{chisq.test}} gives it: from the chi-squared reference with
  \code{parameter} degrees of freedom, or for the linear-by-linear
  \eqn{Z} from the standard normal in the direction of
  \code{alternative}; \code{NA} for statistics without such a reference),
  \code{B}, \code{seed}, \code{method} and \code{alternative}; with an
  effect size also \code{estimate}, \code{estimate.name}, \code{conf.low}
  and \code{conf.high} (\code{NA} without an interval). The multi-variable and network tests add
  \code{max.statistic}, \code{max.p.value} and \code{max.mid.p.value} (the
  test of the maximum) and \code{units} (the number of variables or
  edges); the two-table test adds \code{chains} and \code{n_samples}
  (\code{B} is \code{NA}).

  \code{tidy} and \code{as.data.frame} give the per-variable or per-edge
  table of the multi-variable and network tests, with the Holm
  (\code{p.holm}) and Benjamini-Hochberg (\code{p.BH}) adjusted p-values,
  and otherwise the one row of the test (\code{statistic},
  \code{parameter}, \code{p.value}, \code{mid.p.value},
  \code{p.value.low}, \code{p.value.high}, \code{method},
  \code{alternative}), also for a stratified table test. With
  \code{strata = TRUE}, \code{tidy} gives one row per stratum instead:
  its name, observations, own statistic, whether it could vary and how its
  tables were drawn.

  \code{summary} shows the test, the statistic, the p-value with its
  interval and the mid-p-value, the asymptotic p-value where there is one,
  the number of replicates and the seed (the
  chains for the two-table test), and for the multi-variable and network
  tests the test of the maximum (when there is more than one unit), how
  many units have a p-value of at most 0.05 before and after each
  adjustment, the \code{n} strongest units with every column, and the
  notes on their p-values that the print-out leaves out: what the adjusted
  and asymptotic columns are, that the degrees of freedom are given for
  orientation, what the maximum and Holm's adjustment control, what
  unequal degrees of freedom do to the sum and the maximum, and, when the
  smallest possible Monte Carlo p-value \eqn{1/(B + 1)} keeps the adjusted
  values of all units above 0.05, the \eqn{B} that would not.

  Every result keeps the call that made it in its component \code{call}, so
  that \code{\link{update}} runs the test again with changed arguments, for
  example more replicates or another seed, as it does for model fits. A
  result of a formula keeps it as the argument \code{formula}, so that
  \code{\link{formula}(result)} gives it and \code{update(result, . ~ .,
  B = 10000)} or \code{update(result, formula = ~ cyl + carb)} change it.
  The call is evaluated again in the environment where \code{update} is
  called.
}
\value{
  \code{tidy} and \code{glance}: a tibble, or a data frame without
  \pkg{tibble}; \code{as.data.frame}: a data frame. \code{update}: the
  result of the new call (the call itself with \code{evaluate = FALSE}).
  \code{summary}: an object of class \code{"summary.vn_htest"}, printed by
  its \code{print} method, which returns it invisibly.
}
\seealso{\code{\link{print.vn_htest}}}
\examples{
m <- vn_multi_test(cyl + gear + carb ~ am, data = mtcars, B = 500, seed = 1)
as.data.frame(m)
summary(m)
m2 <- update(m, B = 1000, seed = 2)
m2$B
s <- vn_table_test(~ cyl + gear | am, data = mtcars, B = 500, seed = 1)
update(s, . ~ . - gear + carb)
if (requireNamespace("generics", quietly = TRUE)) {
  generics::glance(m)
  generics::tidy(m)
}
}
\keyword{htest}
