\name{vn_table_test}
\alias{vn_table_test}
\alias{vn_table_test.default}
\alias{vn_table_test.formula}
\title{Permutation Test of Independence in a Two-Way Table, or Within Strata}
\description{
  Tests independence of the rows and columns of a two-way table of counts,
  conditional on both margins, against a Monte Carlo sample of tables with the
  same margins. The statistic is chosen by name: Pearson chi-square,
  likelihood-ratio chi-square, linear-by-linear association, the row
  mean-score sum of squares, the generalized Cochran-Mantel-Haenszel
  statistics, or the probability of the table (as \code{\link{fisher.test}}
  orders tables). Tables within reach of the exact engine get the exact
  p-value over every table with their margins. Stratified tables (rows x columns x strata) are tested for
  independence within every stratum. A vector of counts (or one-way table)
  is tested for goodness of fit to given probabilities.
}
\usage{
vn_table_test(x, ...)

\method{vn_table_test}{default}(x, y = NULL,
              statistic = c("pearson", "lr", "linear", "mean_score",
                            "cmh_general", "cmh_mean_score", "probability"),
              row_scores = NULL, col_scores = NULL, scores_from_names = FALSE,
              alternative = c("two.sided", "less", "greater"),
              B = 2000, seed = NULL, method = c("auto", "exact", "shuffle", "tables"),
              strata = NULL, conf.int = TRUE, conf.level = 0.95, ...,
              scores = NULL, p = NULL, rescale.p = FALSE, threads = NULL)

\method{vn_table_test}{formula}(formula, data, subset, na.action, ..., scores = NULL)
}
\arguments{
  \item{x}{a two-way table or matrix of non-negative whole counts, with at
    least two rows and two columns; a three-way table or array of counts
    (rows x columns x strata, such as \code{\link{UCBAdmissions}}); a factor
    (or a vector, turned into a factor) giving the row of each observation,
    as in \code{\link{chisq.test}}; a data frame of observations, one
    row each, whose two columns give the rows and columns of the table and
    a third the strata, as \code{\link{table}} reads a data frame (see
    \sQuote{Data frames}); or, without \code{y} and \code{strata}, a
    numeric vector of counts or a one-way table for a goodness-of-fit test
    (see \code{p}).}
  \item{y}{when \code{x} is a factor: a factor (or vector) of the same length
    giving the column of each observation. Must be \code{NULL} when \code{x}
    is a table.}
  \item{statistic}{\code{"pearson"} (Pearson chi-square), \code{"lr"}
    (likelihood-ratio chi-square \eqn{G^2}), \code{"linear"}
    (linear-by-linear association \eqn{T = \sum_{ij} u_i v_j n_{ij}}) or
    \code{"mean_score"} (the between-row sum of squares of the row means of
    the column scores, weighted by the row totals), \code{"cmh_general"}
    (the generalized Cochran-Mantel-Haenszel statistic of general
    association, \code{\link{mantelhaen.test}}'s for
    \eqn{R \times C \times K}{R x C x K} tables), \code{"cmh_mean_score"}
    (the generalized Cochran-Mantel-Haenszel statistic \dQuote{row mean
    scores differ}, with the column scores) or \code{"probability"} (the
    probability of the table under independence, the least probable most
    extreme, as \code{\link{fisher.test}} orders tables). See Details.}
  \item{row_scores, col_scores}{numeric scores of the rows and columns. The
    linear-by-linear statistic uses both; the mean-score statistics use the
    column scores; the others use neither. By default
    \code{1, 2, \dots} in the order of the rows and columns.}
  \item{scores}{scores named by variable, as in \pkg{coin}:
    \code{scores = list(gear = c(3, 4, 6))} gives the scores of the
    variable \code{gear}, the rows or the columns of the table. The names
    are those of the variables of a formula, the columns of a data frame,
    the names of a table's dimensions (\code{names(dimnames(x))}), or
    \code{x} and \code{y} as written in the call. Not together with
    \code{row_scores} or \code{col_scores}.}
  \item{scores_from_names}{if \code{TRUE}, scores not given explicitly are
    taken from the row and column names of the table, which must then all be
    numbers (for example the levels of a factor of doses).}
  \item{alternative}{for the linear-by-linear statistic, the direction of
    association tested: \code{"two.sided"} (the default; extreme values of
    \eqn{|T - E T|}), \code{"greater"} (positive association of the row and
    column scores, large \eqn{T}) or \code{"less"} (negative association,
    small \eqn{T}). The other statistics count large values as extreme and
    take only \code{"two.sided"}.}
  \item{B}{the number of simulated tables, a whole number of at least 1, or
    \code{"auto"} (or \code{\link{vn_auto_B}()}) to stop once the p-value is
    clearly below or above a level.}
  \item{seed}{\code{NULL} to draw the seed from R's random number generator
    (so that \code{\link{set.seed}} makes the call reproducible), or a whole
    number between -2147483647 and 2147483647.}
  \item{method}{how the p-value is found: \code{"exact"} sums the
    probabilities of every table with the observed margins (see
    \sQuote{Exact p-values} below) whatever the work (it can be
    interrupted); otherwise the null tables are drawn: \code{"shuffle"} pairs the
    rows of the observations with a random permutation of their columns in
    compiled code, at a cost that grows with the number of observations;
    \code{"tables"} draws whole tables with the observed margins by
    \code{\link{r2dtable}} (Patefield's algorithm, as
    \code{chisq.test(simulate.p.value = TRUE)} does), at a cost that grows
    with the number of cells; a \eqn{2 \times 2}{2 x 2} table, given by its
    first cell, is drawn as one hypergeometric count by
    \code{\link{rhyper}}, at a cost that does not depend on the table.
    \code{"auto"} (the default) takes \code{"exact"} where the exact
    engine finishes within about a second (\code{summary()} says so when it
    does not), otherwise \code{"tables"} for a
    \eqn{2 \times 2}{2 x 2} table, for the statistics computed in R
    (\code{"cmh_general"}, \code{"cmh_mean_score"}, \code{"probability"})
    and when the table has enough observations per cell for the drawn
    tables to cost less than the shuffle (counting only the rows and columns
    that hold counts: \eqn{10 + 2 \log_2}{10 + 2 log2} of the number of
    cells, about 15 for a \eqn{3 \times 3}{3 x 3} table, 23 for a
    \eqn{10 \times 10}{10 x 10}), and \code{"shuffle"} otherwise. The
    choice depends on the table alone, not on the number of threads.
    See Details.}
  \item{strata}{when \code{x} and \code{y} are factors: a factor (or
    vector) of the same length giving the stratum of each observation.
    Unused levels are dropped. With a three-way table the strata are its
    third dimension and \code{strata} must be \code{NULL}.}
  \item{conf.int, conf.level}{for a \eqn{2 \times 2}{2 x 2} table or
    \eqn{2 \times 2 \times K}{2 x 2 x K} tables: whether to compute the
    interval of the odds ratio or of the common odds ratio, and its
    confidence level (0.95 by default), as in \code{\link{fisher.test}} and
    \code{\link{mantelhaen.test}}. Other tables have no interval.}
  \item{p, rescale.p}{for a goodness-of-fit test of the counts \code{x}:
    the probabilities of its categories (by default equal), which must sum
    to 1 unless \code{rescale.p = TRUE} divides them by their sum, as in
    \code{\link{chisq.test}}. \code{p} must be named in the call.}
  \item{threads}{\code{NULL}, or the number of threads that this R session
    runs the replicates on during the call; \code{NULL} takes the option
    \code{vantrel.threads}, and if that is unset the OpenMP runtime's default.
    Results are the same on any number of threads. See the section
    \sQuote{Threads and clusters} of \link{vantrel}.}
  \item{formula}{one of three forms, each with strata after \code{|}:
    \code{~ a + b} (or \code{~ a + b | s}) for the table of two factors,
    rows from \code{a} and columns from \code{b}; \code{y ~ x} (or
    \code{y ~ x | s}), as \pkg{coin} writes it, for a response \code{y} by
    the groups \code{x}: rows from \code{x}, columns from \code{y}; and
    \code{counts ~ a + b} (or \code{counts ~ a + b | s}) for a table of
    counts in long form, summed as \code{\link{xtabs}} sums them. A left
    side before one variable is a response, before two it is counts (see
    \sQuote{Formulas}).}
  \item{data}{a data frame (or list or environment) holding the variables
    of \code{formula}; by default they are taken from
    \code{environment(formula)}.}
  \item{subset}{an optional vector choosing the observations (rows of
    \code{data}) to use, as in \code{\link{model.frame}}.}
  \item{na.action}{a function choosing what to do with observations that
    have missing values, by default \code{getOption("na.action")} (usually
    \code{\link{na.omit}}, which drops them); \code{\link{na.fail}} stops
    instead. Missing counts are an error whatever the \code{na.action}.}
  \item{\dots}{for the formula method, arguments passed to the default
    method (\code{statistic}, \code{B}, \code{seed}, \dots). The default
    method accepts no others. Every argument name must be written in full
    (see \sQuote{Argument names}).}
}
\details{
  Each replicate table is drawn by randomly pairing the row labels of the
  observations with a random permutation of their column labels, which gives
  the tables with the observed margins in their null (multiple
  hypergeometric) distribution. The p-value counts the replicates whose
  statistic reaches the observed one (within \eqn{10^{-12}}); see
  \code{\link{vn_pvalue}} for the exact rule, the mid-p-value and the Wilson
  interval.

  With factor input the table is \code{table(x, y)}: rows follow the levels
  of \code{x} and columns those of \code{y}, unused levels included, so that
  scores keep their places. Pairs with a missing value in \code{x} or
  \code{y} are dropped, as \code{\link{chisq.test}} drops them, and counted
  in the result. A table of counts must not contain missing values.

  The statistics are named by their scale: \code{"X-squared"} (Pearson) and
  \code{"G-squared"} (likelihood ratio) are on the scale of a chi-squared
  variable, and the result's \code{parameter} gives the degrees of freedom
  \eqn{(R' - 1)(C' - 1)} of the chi-squared reference, counting the \eqn{R'}
  rows and \eqn{C'} columns with observations, for orientation (the p-value
  is the Monte Carlo one); the linear-by-linear statistic is reported as
  the standardized \code{"Z"} (below); \code{"mean-score SS"} is a between-row sum of
  squares of mean column scores, weighted by the row totals, on the squared
  scale of the column scores.

  The linear-by-linear statistic is reported as the standardized
  \eqn{Z = (T - E T) / \mathrm{sd}(T)}{Z = (T - E T) / sd(T)}, with the exact mean and variance of
  \eqn{T} over the tables with the observed margins:
  \eqn{E T = (\sum_i r_i u_i)(\sum_j c_j v_j) / n} and
  \eqn{\mathrm{Var}(T) = S_u S_v / (n - 1)}{Var(T) = S_u S_v / (n - 1)}, where \eqn{r_i}, \eqn{c_j} are
  the margins and \eqn{S_u = \sum_i r_i (u_i - \bar u)^2}{S_u = sum_i r_i (u_i - mean u)^2},
  \eqn{S_v = \sum_j c_j (v_j - \bar v)^2}{S_v = sum_j c_j (v_j - mean v)^2} the sums of squares of the scores
  over the observations. With the same scores this is the standardized
  statistic of \code{coin::lbl_test}, sign included: \code{lbl_test} scores
  ordered factors \eqn{1, 2, \dots} as this test does by default, and its
  statistic is symmetric in the two factors. A factor with two levels that
  is \emph{not} ordered enters \code{lbl_test} through the indicator of its
  first level, that is with the scores \eqn{1, 0}, the reverse of the
  default \eqn{1, 2} here; its \eqn{Z} then has the opposite sign and its
  \code{"less"} and \code{"greater"} are swapped. For example, with the
  case and control counts of \code{\link{esoph}} by alcohol group,
  \eqn{Z = -12.37} here and \eqn{+12.37} from \code{lbl_test} with the
  case status as an unordered factor; as an ordered factor (or with
  \code{scores = list(status = 1:2)}) it gives \eqn{-12.37}.
  \eqn{Z^2 n / (n - 1)} is the chi-square of
  \code{\link{prop.trend.test}} for a table of two rows. The Monte Carlo
  p-value is that of \eqn{|Z|}, \eqn{Z} or \eqn{-Z}, as \code{alternative}
  asks. \eqn{T} itself, its mean and its standard deviation are printed and
  kept in the component \code{linear}.

  The mean-score statistic \eqn{Q} keeps its definition and is reported in
  the units of the squared column scores; large values count as extreme.
  For one table, \eqn{(n - 1) Q / S_v} is \code{"cmh_mean_score"} (the
  quadratic statistic of \code{coin::independence_test} of the column
  score against the row factor), close to chi-square with \eqn{R - 1}
  degrees of freedom in large samples, and orders the tables as \eqn{Q}
  does. With
  strata the two differ: \code{"mean_score"} adds the strata's \eqn{Q},
  \code{"cmh_mean_score"} pools their deviations first (see
  \sQuote{Stratified tables}).

  \strong{Generalized Cochran-Mantel-Haenszel statistics.}
  \code{"cmh_general"} is the quadratic form of the deviations of the
  cells \eqn{n_{ij} - r_i c_j / n} outside the last row and column, in the
  inverse of their exact permutation covariance; \code{"cmh_mean_score"}
  that of the deviations of the rows' sums of column scores
  \eqn{\sum_j v_j n_{ij} - r_i \sum_j c_j v_j / n} outside the last row.
  With strata the deviations and covariances are added over the strata
  before the quadratic form is taken. \code{"cmh_general"} equals the
  statistic of \code{\link{mantelhaen.test}} for
  \eqn{R \times C \times K}{R x C x K} tables and of \code{coin::cmh_test}
  with a block; \code{"cmh_mean_score"} that of \code{coin::cmh_test} with
  the column factor ordered and scored by \code{col_scores} and a block.
  Where the covariance is singular (a row or column without counts in
  every stratum, say) a generalized inverse is used, as \pkg{coin} does.
  They are reported as \code{"M-squared"} and \code{"mean-score M-squared"},
  on the scale of chi-square with \code{df} (the rank of the covariance)
  degrees of freedom in large samples; the p-value is the Monte Carlo one,
  large values extreme. For one table \code{"cmh_general"} is
  \eqn{(n - 1) X^2 / n} and orders the tables as the Pearson statistic
  does.

  \strong{Probability of the table.} \code{"probability"} orders the
  tables with the observed margins by their multiple hypergeometric
  probability \eqn{P} under independence, the least probable most extreme,
  as \code{\link{fisher.test}} does; with strata \eqn{P} is the product of
  the strata's probabilities. It is reported as \code{"-log P"}, so that
  large values are extreme (\code{exp(-statistic)} is the probability of
  the observed table), and a table whose probability is within a relative
  \eqn{10^{-7}} of the observed one's counts as equally probable, as in
  \code{fisher.test}. Its p-value estimates \code{fisher.test}'s exact
  p-value (that of \code{fisher.test(simulate.p.value = TRUE)} too, which
  draws tables the same way) and, unlike \code{fisher.test}, reaches
  tables of any size and strata.

  These three statistics are computed in R from whole tables. With
  \code{method = "tables"} (what \code{"auto"} takes for them) the tables
  are drawn by \code{\link{r2dtable}}; with \code{method = "shuffle"} the
  compiled routine shuffles the units, and the counts of each shuffled
  table are read back through its linear-by-linear statistic with scores
  that are powers of a base above every count (exact in double precision;
  one call per block of cells, so a shuffled replicate of a large table
  costs several times what a compiled statistic costs: about 15 times for
  \code{occupationalStatus}).

  A positive linear change of the scores, \eqn{a + b s} with \eqn{b > 0},
  leaves both p-values unchanged; the scores are centred and rescaled before
  the compiled routines see them, so that scores of any magnitude are
  judged alike. Scores whose products with the counts overflow double
  precision are refused.

  A table in which fewer than two rows or two columns hold counts, or
  whose scores are equal on all rows (or columns) that hold counts, gives
  the same statistic for every permuted table: the test then warns that it
  had nothing to test.

  \strong{Formulas.} The variables of a formula are read as written:
  \code{~ a + b | s} tests \code{a} by \code{b} within the strata of
  \code{s}; \code{y ~ x | s} the response \code{y} by the groups \code{x}
  within \code{s}, as \code{coin::lbl_test(y ~ x | s)} does;
  \code{counts ~ a + b | s} the table whose cells add up \code{counts}.
  The left side of \code{counts ~ a + b} must be numeric, and every count
  is checked before any is summed into its cell: a negative, fractional,
  infinite or missing count is an error that names the variable and the
  rows, whatever the other counts of its cell. A numeric response
  \code{y ~ x} is read as categories, one column per value, with a warning
  when it has more than 10 values (counts belong on the left of two
  variables). A \code{|} anywhere but before the strata, a variable
  written twice (also among the strata) and more than one strata variable
  are refused with the accepted forms; strata made by several variables
  are given as one, such as \code{interaction(s, t)}. Special terms of
  model formulas (\code{offset()}, \code{strata()}, \code{Error()}, the
  smooths \code{s()} of additive models and the like) are not variables and
  are refused, as is a term of several columns such as \code{poly(x, 2)}.
  A formula that leaves no observation stops and says why: \code{data}
  has no rows, \code{subset} selects none, or every observation has a
  missing value; so does a data frame without rows, or empty \code{x} and
  \code{y}. \code{.} stands for the variables of \code{data} not named
  elsewhere.
  \code{\link{update}(result, . ~ ., B = 10000)} runs the test again with
  more replicates; \code{update(result, ~ cyl + carb)} with other
  variables, \code{update(result, ~ . | vs)} with other strata.

  \strong{Data frames.} A data frame is a set of observations, one row
  each, as \code{\link{table}} and \code{\link{xtabs}} read it: its first
  column gives the rows of the table, its second the columns, a third the
  strata; other numbers of columns are refused. Counts are passed as a
  matrix or table (\code{as.matrix(d)}), or in long form by a counts
  formula. A data frame that looks like counts (every column whole and
  non-negative with no two rows alike, or one such column beside columns
  that never repeat together, as \code{as.data.frame(UCBAdmissions)}) is
  read as observations all the same, with a message that says how to pass
  its counts; when it cannot be read as observations the error says so.

  \strong{Argument names.} Arguments are matched by their full names:
  an abbreviation (\code{stat = "lr"}, \code{dat = mtcars}) is refused
  with the full name, where R would complete it silently, and might
  complete it into another argument than the one meant (\code{scores}
  was once completed into \code{scores_from_names}). This holds for every
  function of the package. Arguments may still be given by position.

  \strong{Drawing the null tables.} Both methods draw from the same null
  distribution: the tables with the observed margins, each with its multiple
  hypergeometric probability. With \code{method = "tables"} the statistics
  of a whole chunk of tables are computed at once in R, the observed one
  by the same computation, so that a drawn table equal to the observed one
  ties with it; the statistics are those of the compiled routines (rows and
  columns without counts add nothing to any of them and are left out of
  the drawn tables), and the p-value follows the same tie rule. The
  two methods use different random numbers, so their p-values for one seed
  differ within Monte Carlo error, and their statistics may differ in the
  last digits. The rule of \code{"auto"} depends on the table alone, never
  on the number of threads, so a seed gives the same result everywhere. The
  method used is printed and kept in the component \code{table.method}.

  The drawn tables come from R's own generator, seeded for each chunk of
  replicates from \code{seed} with a fixed generator kind
  (Mersenne-Twister, Inversion, Rejection); the caller's generator state
  (\code{.Random.seed}) and \code{\link{RNGkind}} are restored afterwards,
  so that, for example, \code{set.seed(1); vn_table_test(x); runif(1)} gives
  the same \code{runif(1)} with either method.

  \strong{Stratified tables.} With strata the null hypothesis is
  independence of rows and columns within every stratum: the margins of
  each stratum are fixed and the strata are independent. Each stratum's
  null statistics are drawn (by the method that \code{method} gives for that
  stratum's own table, from a seed of its own derived from \code{seed}) and
  added replicate by replicate. The Pearson and likelihood-ratio
  statistics are the sums of the strata's statistics (the reference
  \code{df} the sum of theirs), as is the mean-score statistic. These sums
  are powerful when the association differs from stratum to stratum, in
  direction or in kind, since deviations of opposite sign do not cancel.
  The generalized Cochran-Mantel-Haenszel statistics pool the strata's
  deviations before the quadratic form (above) and are the more powerful
  when the association goes the same way in every stratum:
  \code{"cmh_general"} against any such association of rows and columns,
  \code{"cmh_mean_score"} against rows whose mean column scores differ in
  the same way in every stratum (ordered columns, unordered rows). For
  \code{UCBAdmissions} the stratified \code{"mean_score"} sum tests
  whether admission depends on gender within some department,
  \code{"cmh_mean_score"} (1.52, Monte Carlo p about 0.22) whether it
  leans the same way across departments. \code{"probability"} multiplies
  the strata's probabilities. The
  linear-by-linear statistic is the stratified
  \eqn{Z = \sum_k (T_k - E T_k) / \sqrt{\sum_k \mathrm{Var}(T_k)}}{Z = sum_k (T_k - E T_k) / sqrt(sum_k Var(T_k))},
  the standardized statistic of \code{coin::lbl_test} with the strata as
  a block (\code{y ~ x | block}); for \eqn{2 \times 2 \times K}{2 x 2 x K} tables
  \eqn{Z^2} is the Mantel-Haenszel statistic of
  \code{\link{mantelhaen.test}} without continuity correction, and the
  one-sided p-values estimate those of \code{mantelhaen.test(exact = TRUE)}
  (\code{"greater"}: a common odds ratio above 1). Strata in which fewer
  than two rows or two columns hold counts (for the linear statistic also
  those whose scores do not vary) give the same statistic in every table:
  they are left out of the null, and the print-out says how many strata
  could vary. Strata without any counts are left out with a warning.

  \strong{Exact p-values.} The exact engine, a compiled library of its own
  (\code{vantrelexact}), carries the statistic's law through the columns of
  the table: a node is the vector of row totals that the remaining columns
  must take (rows that the statistic cannot tell apart share a node), and
  each node keeps the distinct partial values of the statistic that reach
  it with their probability (the network algorithm of Mehta and Patel).
  Bounds of what the remaining columns can add settle a value at once when
  every completion lands in the tail (the probability of a node's
  completions has a closed form) or none can; the last columns are summed
  into each node's law of completions, which the partial values meet by
  binary search. Its cost is that of the distinct nodes and values, not of
  the tables: \code{fisher.test}'s tables are within reach, and beyond.
  Every statistic that adds up over the columns is exact: Pearson,
  likelihood ratio, the probability of the table (the tables at most
  \eqn{1 + 10^{-7}}{1 + 1e-7} times as probable as the observed one count,
  as in \code{fisher.test}), linear-by-linear (both tails) and mean score
  (over the rows); the generalized Cochran-Mantel-Haenszel statistics of
  one table, increasing functions of Pearson's and the mean-score
  statistic, share their tails. The p-value is the probability of the
  tables whose statistic reaches the observed one, with a tie tolerance of
  \eqn{10^{-9}}{1e-9} of the observed value (at least \eqn{10^{-9}}{1e-9});
  the mid-p-value counts the ties half. Probabilities are carried as
  logarithms: p-values far below \eqn{10^{-300}}{1e-300} print as such.
  With strata, each stratum's law is computed and the tail of their sum
  follows by a network over the strata (the probability statistic, which
  adds up over strata, included; the Cochran-Mantel-Haenszel statistics,
  which pool the strata first, are Monte Carlo only). Goodness of fit takes
  the same programme over the categories of the multinomial.
  \code{"auto"} gives the engine about a second of work and turns to Monte
  Carlo when it needs more; \code{method = "exact"} runs it to the end.
  An exact result is printed as such, with no interval, and has \code{B}
  and \code{seed} \code{NA}; \code{plot()} draws its exact null
  distribution where that takes about a second at most. For a
  \eqn{2 \times 2}{2 x 2} table its one-sided linear-by-linear p-values
  are those of \code{fisher.test(alternative = )}, and for
  \eqn{2 \times 2 \times K}{2 x 2 x K} tables those of
  \code{mantelhaen.test(exact = TRUE)}.

  \strong{Residuals and effect sizes.} The result carries the expected
  counts, Pearson residuals and standardized residuals as
  \code{\link{chisq.test}} computes them (for strata, per stratum, under
  independence within the stratum); \code{plot(r, what = "residuals")}
  draws them. As effect size, a \eqn{2 \times 2}{2 x 2} table gets the
  conditional maximum-likelihood estimate of the odds ratio with its exact
  two-sided interval, as \code{\link{fisher.test}} gives them;
  \eqn{2 \times 2 \times K}{2 x 2 x K} tables the Mantel-Haenszel common
  odds ratio with the Robins-Breslow-Greenland interval, as
  \code{\link{mantelhaen.test}} gives them; larger two-way tables
  Cramer's \eqn{V = \sqrt{X^2 / (n (\min(R', C') - 1))}}{V = sqrt(X^2 / (n (min(R', C') - 1)))},
  counting the rows and columns with observations. The intervals are
  two-sided whatever \code{alternative}, at \code{conf.level}.

  \strong{Simulated p-values.} \code{chisq.test()} and
  \code{fisher.test()} simulate with \code{simulate.p.value = TRUE}, which
  this function does not take (its error says what to write instead): it
  finds the exact
  p-value where the tables with the observed margins are few enough and
  simulates otherwise; \code{method = "shuffle"} or \code{method =
  "tables"} simulates always, with \code{B} replicates. The asymptotic
  p-value that \code{chisq.test()} gives is in \code{summary(r)} and
  \code{glance(r)} (\code{p.value.asymp}), for orientation.

  \strong{Goodness of fit.} For a vector of counts or a one-way table the
  test is that of \code{chisq.test(x, p = , simulate.p.value = TRUE)}: the
  Pearson statistic \eqn{\sum (x - E)^2 / E}{sum (x - E)^2 / E} with
  \eqn{E = n p} (or the likelihood-ratio \eqn{G^2} with
  \code{statistic = "lr"}), against B multinomial samples of the same
  total. The samples come from R's generator seeded for each chunk of
  replicates from \code{seed}, as for \code{method = "tables"}, so a seed
  gives the same result on any number of threads and under any plan.

  The result does not depend on the number of threads or on the
  \pkg{future} plan; see \link{vantrel-package}.
}
\value{
  An object of class \code{c("vn_htest", "htest")}: a list with
  \item{statistic}{the observed statistic, named \code{"X-squared"},
    \code{"G-squared"}, \code{"Z"} (linear-by-linear, standardized),
    \code{"mean-score SS"}, \code{"M-squared"} (\code{"cmh_general"}),
    \code{"mean-score M-squared"} (\code{"cmh_mean_score"}) or
    \code{"-log P"} (\code{"probability"}).}
  \item{parameter}{for the Pearson, likelihood-ratio and generalized
    Cochran-Mantel-Haenszel statistics, the degrees of freedom \code{df}
    of their chi-squared reference.}
  \item{alternative, linear}{for the linear-by-linear statistic: the
    direction tested, and \eqn{T}, its permutation mean \code{"E T"} and
    standard deviation \code{"sd T"}.}
  \item{p.value, mid.p.value}{the Monte Carlo (or exact) p-value and
    mid-p-value.}
  \item{p.value.ci}{the 95\% Wilson interval of the Monte Carlo p-value
    (absent from an exact result).}
  \item{exact, exact.kernels}{for an exact result: \code{TRUE}, and the
    tables as the exact engine takes them (for \code{plot()}).}
  \item{reason.not.exact}{under \code{method = "auto"}, why the p-value is
    not exact, when the exact engine needed more than about a second.}
  \item{expected, residuals, stdres}{expected counts, Pearson and
    standardized residuals, as in \code{\link{chisq.test}}.}
  \item{estimate, conf.int}{the effect size (see Details) and, for odds
    ratios, its interval at \code{conf.level} (absent with
    \code{conf.int = FALSE}).}
  \item{max.null}{the largest simulated statistic (for the linear-by-linear
    statistic, the largest of \eqn{|Z|}, \eqn{Z} or \eqn{-Z} as tested).}
  \item{B, seed}{the number of replicates and the seed used.}
  \item{table.method}{the method that drew the null tables,
    \code{"shuffle"} or \code{"tables"} (with strata also \code{"both"},
    or \code{"none"} when no stratum can vary).}
  \item{strata}{with strata: a data frame with one row per stratum, its
    name, number of observations \code{n}, its own observed
    \code{statistic} (for the linear-by-linear statistic its own
    standardized \eqn{Z_k}, for the Cochran-Mantel-Haenszel statistics
    the stratum's own), whether it was \code{tested} (could vary) and
    the \code{method} that drew its tables.}
  \item{observed}{the table of counts tested (with strata, the three-way
    array).}
  \item{statistic.type, row.scores, col.scores}{the statistic and scores.}
  \item{na.dropped}{the number of observations dropped for missing
    values (0 for a table of counts).}
  \item{core.row.scores, core.col.scores, core.factor}{the scores handed to
    the compiled routines and the factor that turns their statistic into the
    reported one.}
  \item{method, data.name}{descriptions, as in \code{"htest"} objects.}
}
\seealso{\code{\link{vn_table_null}} for the null sample,
  \code{\link{plot.vn_htest}} to draw it with the observed value,
  \code{\link{chisq.test}}.}
\examples{
## Pearson chi-square of fathers' by sons' occupational status
## (3498 sons in 64 cells: "auto" draws whole tables)
vn_table_test(occupationalStatus, B = 500, seed = 1)

## Linear-by-linear association with the default scores 1, ..., 8
res <- vn_table_test(occupationalStatus, statistic = "linear", B = 500, seed = 1)
res$statistic
res$linear

## A trend in the proportion of cases over the levels of alcohol intake
vn_table_test(xtabs(cbind(ncases, ncontrols) ~ alcgp, esoph), statistic = "linear",
              B = 500, seed = 1)

## From two factors, as chisq.test(x, y), or a data frame of observations
vn_table_test(mtcars$cyl, mtcars$gear, statistic = "lr", B = 200, seed = 2)
vn_table_test(mtcars[c("cyl", "gear")], statistic = "lr", B = 200, seed = 2)

## coin's way: a response by groups within strata, scores by variable
vn_table_test(gear ~ cyl | am, data = mtcars, statistic = "linear",
              scores = list(gear = c(3, 4, 5)), B = 200, seed = 2)

## The same through a formula, and counts in long form
vn_table_test(~ cyl + gear, data = mtcars, statistic = "lr", B = 200, seed = 2)
admissions <- as.data.frame(UCBAdmissions)
vn_table_test(Freq ~ Admit + Dept, data = admissions,
              subset = Gender == "Female", B = 200, seed = 4)

## Observations with a missing value are dropped and counted
vn_table_test(~ Month + cut(Ozone, 3), data = airquality, B = 200, seed = 5)

## Stratified: admission by gender within departments
vn_table_test(UCBAdmissions, statistic = "linear", B = 500, seed = 1)
vn_table_test(Freq ~ Admit + Gender | Dept, data = admissions, B = 500, seed = 1)

## Pooled over departments: the generalized Cochran-Mantel-Haenszel
## statistics (both the Mantel-Haenszel chi-square for 2 x 2 x K tables)
vn_table_test(UCBAdmissions, statistic = "cmh_mean_score", B = 500, seed = 1)
## Ordered columns, unordered rows: row mean scores
vn_table_test(~ cyl + gear | am, data = mtcars, statistic = "cmh_mean_score",
              B = 500, seed = 1)

## Tables ordered by their probability, as fisher.test() orders them
vn_table_test(table(mtcars$gear, mtcars$carb), statistic = "probability",
              B = 2000, seed = 1)
fisher.test(table(mtcars$gear, mtcars$carb))$p.value

## Scores taken from numeric level names
dose <- factor(rep(c(0, 10, 50), c(12, 12, 12)))
outcome <- factor(rep(c("none", "mild", "severe"), 12),
                  levels = c("none", "mild", "severe"))
vn_table_test(dose, outcome, statistic = "linear", scores_from_names = TRUE,
              col_scores = c(0, 1, 2), B = 200, seed = 3)

## Small tables: the exact p-value, with the odds ratio of fisher.test()
vn_table_test(matrix(c(3, 1, 1, 3), 2), statistic = "linear", alternative = "greater")
r <- vn_table_test(table(mtcars$gear, mtcars$carb))
r$stdres
plot(r, what = "residuals")

## Goodness of fit to given probabilities
vn_table_test(c(10, 20, 30), p = c(0.2, 0.3, 0.5), B = 500, seed = 1)
}
\keyword{htest}
