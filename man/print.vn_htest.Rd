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
\method{print}{vn_htest}(x, digits = getOption("digits"), n = 5L, ...)
\method{plot}{vn_htest}(x, what = c("statistic", "p.value", "residuals"), main = NULL,
     variables = NULL, ...)
}
\arguments{
  \item{x}{a result of \code{\link{vn_pvalue}}, \code{\link{vn_table_test}},
    \code{\link{vn_two_table_test}}, \code{\link{vn_multi_test}} or
    \code{\link{vn_network_test}}.}
  \item{digits}{significant digits, as in \code{print.htest}.}
  \item{n}{the number of rows of the per-variable or per-edge table to print,
    sorted by p-value: a whole number, or \code{Inf} for every row.}
  \item{what}{for the multi-variable and network tests: plot the statistics
    or the p-values of the variables or edges. \code{"residuals"}, for
    table and goodness-of-fit tests: plot the Pearson residuals.}
  \item{main}{the plot title; a default is chosen from the result.}
  \item{variables}{for the network test: the variables whose edges the heat
    map shows, by name (every variable of that name) or by position; by
    default all of them up to 50, and above 50 those of the strongest
    edges.}
  \item{\dots}{further arguments passed to \code{print.htest}, or to the
    plotting function (\code{hist}, \code{dotchart}, \code{image} or
    \code{plot}). They
    replace the package's choices of the same name, such as \code{xlim},
    \code{xlab}, \code{breaks}, \code{col} or \code{zlim}; a \code{col}
    or \code{zlim} of the heat map applies to its colour key as well.}
}
\details{
  \code{plot} draws:
  \itemize{
    \item for \code{vn_pvalue} and \code{vn_table_test} results, a histogram
      of the null sample with the observed statistic marked in red and the
      bars of values at least as extreme shaded; for the two-sided test of
      the linear-by-linear statistic both tails are marked, at \eqn{-|Z|}
      and \eqn{|Z|}. A table test keeps no null sample: \code{plot}
      simulates it again from the stored margins and seed, which gives
      exactly the sample that the test used and takes as long, and says so
      above the plot (\code{\link{vn_table_null}} returns that sample); a
      goodness-of-fit test draws its multinomial sample again from its
      seed in the same way. An exact result draws its exact null
      distribution instead: the probability of the statistic's values in
      bins;
    \item with \code{what = "residuals"}, for \code{vn_table_test}
      results, a two-way table as its cells, each shaded by its Pearson
      residual (blue above the expected count, red below) and labelled with
      its count and residual; a stratified table the same way with a row
      per stratum and a column per cell (\code{"row:column"}), the
      residuals under independence within each stratum; a goodness-of-fit
      test as a bar per category, with dashed lines at \eqn{\pm 2}{+-2};
    \item for an exact \code{vn_two_table_test} result, the exact
      conditional law of \eqn{T_1} given \eqn{T_1 + T_2}: a spike per value
      at its probability, red for the values at most as probable as the
      observed one (those that make up its mid-p-value), with the observed
      value marked by a red line;
    \item for other \code{vn_two_table_test} results, the mid-p-values of the
      chains with their combined estimate (solid line) and its 95\% interval
      (shaded): the result's \code{p.value.ci} when it has one, else the
      estimate plus and minus the 0.975 quantile of the t distribution with
      \code{chains - 1} degrees of freedom times the standard error;
    \item for \code{vn_multi_test} results, a dot chart of the per-variable
      statistics, or of the p-values on a \eqn{-\log_{10}}{-log10} scale;
    \item for \code{vn_network_test} results, a heat map of the per-edge
      statistics or p-values (shaded by \eqn{-\log_{10}}{-log10} of the p-value),
      with a colour key on the right. The variable names shrink with the
      size of the cells (to half size at the least); variables with the
      same name are told apart as \code{make.unique} does. The values are
      written in the cells wherever they fit, in one format per map:
      p-values with the decimals that show \eqn{1/(B + 1)}, statistics with
      the decimals that give the largest two significant digits. Above 50
      variables the map shows the 50 variables of the strongest edges (in
      the order of the print-out) and says so; \code{variables} selects
      others. When more than 50 are selected, every \eqn{k}-th variable is
      named, the same ones on both axes.
  }
  The p-value plots mark 0.05 and the thresholds of Holm's and
  Benjamini-Hochberg's adjusted p-values at 0.05, on the raw p-value scale:
  with \eqn{k} of \eqn{m} units significant after the adjustment, the raw
  p-values up to \eqn{0.05/(m - k)} for Holm's and up to \eqn{0.05 k/m}
  for Benjamini-Hochberg's (the first step's \eqn{0.05/m} when \eqn{k = 0}).
  The dot chart marks them with vertical lines, the heat map across its
  colour key. When a threshold lies below \eqn{1/(B + 1)}, the smallest
  p-value that \code{B} replicates can give, the plot says so: no unit can
  pass it at this \code{B}.

  \code{print} adds to the \code{print.htest} lines: the Monte Carlo
  details, with the ends of the Wilson interval shown to 10 decimals (an
  end that is 0 to rounding, as the lower end is when no null value reached
  the observed one, prints as 0, like \code{prop.test}'s); except for the
  multi-variable and network tests, a note on the degrees of freedom,
  which belong to the chi-squared reference and are given for orientation
  only; the number of observations dropped for
  missing values, if any. For the multi-variable and network tests it
  shows, with more than one unit, the test of the maximum (with one unit
  the maximum is the sum and is not shown again), then the \code{n}
  strongest units sorted by p-value with their Monte Carlo p-values and
  the Holm (\code{p.holm}) and Benjamini-Hochberg (\code{p.BH}) adjusted
  ones, and one line pointing to \code{\link{summary.vn_htest}}, which
  lists the asymptotic p-values where the result has them and the notes on
  the p-values (the degrees of freedom, what the maximum and the
  adjustments control, unequal degrees of freedom); that line says when
  the smallest possible Monte Carlo p-value, \eqn{1/(B + 1)}, keeps the
  adjusted values of all units above 0.05. For the two-table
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

net <- vn_network_test(iris[1:4], iris$Species, B = 500, seed = 3)
print(net, n = Inf)
plot(net, what = "p.value")
}
\keyword{htest}
