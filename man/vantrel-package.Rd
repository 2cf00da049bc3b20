\name{vantrel-package}
\alias{vantrel-package}
\alias{vantrel}
\docType{package}
\title{Monte Carlo and Permutation Significance Tests}
\description{
  \pkg{vantrel} computes Monte Carlo and permutation tests with a parallel
  compiled core:
  \itemize{
    \item \code{\link{vn_table_test}}: permutation tests of independence in a
      two-way table with both margins fixed (Pearson, likelihood-ratio,
      linear-by-linear or row mean-score statistic), and
      \code{\link{vn_table_null}} for the null sample itself;
    \item \code{\link{vn_two_table_test}}: a conditional comparison of the
      linear-by-linear association of two tables by a Metropolis swap chain;
    \item \code{\link{vn_multi_test}}: several categorical variables tested
      against one grouping, observations or whole clusters relabelled;
    \item \code{\link{vn_network_test}}: a differential correlation-network
      test between groups;
    \item \code{\link{vn_maxquad}}: simulated maxima of quadratic forms at
      random unit directions;
    \item \code{\link{vn_pvalue}}: the p-value, mid-p-value and 95\% Wilson
      interval of an observed value against any null sample.
  }
  The tests return \code{"htest"} objects that print like the tests of
  package \pkg{stats}; see \code{\link{print.vn_htest}}. The table,
  multi-variable and network tests also take a formula with \code{data},
  \code{subset} and \code{na.action}, as the tests of \pkg{stats} do, and
  drop observations with missing values, saying how many.
}
\section{Reproducibility and threads}{
  Every simulation draws from random streams derived only from its seed and
  from the index of each replicate. With \code{seed = NULL} (the default) a
  seed is drawn from R's own random number generator, so
  \code{\link{set.seed}} before a call makes it reproducible; the seed used is
  stored in the result. An explicit \code{seed} (a whole number between
  -2147483647 and 2147483647) is used as it is.

  Replicates run in parallel with OpenMP. Results are identical, bit for bit,
  whatever the number of threads. The number of threads is chosen by the
  environment variable \env{OMP_NUM_THREADS}, which must be set before R
  starts (for example \code{OMP_NUM_THREADS=4 R}); without it the OpenMP
  runtime uses the processors available.
}
\section{Threads}{
  The OpenMP runtime reads its settings once, when it is loaded (on many
  systems together with R itself), so choose the number of threads in the
  environment before starting R: \env{OMP_NUM_THREADS}
  sets the threads of each parallel region and \env{OMP_THREAD_LIMIT} caps
  them (for example \code{OMP_NUM_THREADS=2 R}, or \code{OMP_THREAD_LIMIT=2}
  to stay within the two threads that CRAN's checks allow, as the package's
  own tests do). Setting them with \code{\link{Sys.setenv}} in a running
  session has no effect on that session, only on R processes it starts.
  Without them the runtime uses every processor. Results are the same for any
  number of threads.

  After a fork (\code{parallel::mclapply}, the \code{multicore} plan of
  \pkg{future} and other fork-based tools) the child process runs the
  package's compiled code on one thread: OpenMP's threads do not survive a
  fork, and a child that waited for them would hang. For several threads per
  worker use workers that are separate R processes (the \code{multisession}
  or \code{cluster} plans of \pkg{future}); they start with the settings of
  the environment.
}
\keyword{package}
\keyword{htest}
