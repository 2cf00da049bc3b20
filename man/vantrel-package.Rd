\name{vantrel-package}
\alias{vantrel-package}
\alias{vantrel}
\docType{package}
\title{Monte Carlo and Permutation Significance Tests}
\description{
  \pkg{vantrel} computes Monte Carlo and permutation tests with a parallel
  compiled core. Every p-value comes with its mid-p-value and the 95\%
  interval of its Monte Carlo error, and is reproducible from its seed on any
  number of threads, workers or machines. Which test answers which question:
  \itemize{
    \item Are two categorical variables independent (a two-way table)?
      \code{\link{vn_table_test}}, with the Pearson, likelihood-ratio,
      linear-by-linear (ordered categories) or row mean-score statistic, the
      generalized Cochran-Mantel-Haenszel statistics (general association,
      row mean scores; within strata) or the probability of the table; it
      takes the place of \code{chisq.test(simulate.p.value = TRUE)},
      \code{fisher.test(simulate.p.value = TRUE)} (\code{statistic =
      "probability"}), \code{mantelhaen.test} and \pkg{coin}'s
      \code{chisq_test}, \code{lbl_test} and \code{cmh_test}. \code{\link{vn_table_null}}
      returns the null sample itself.
    \item Is the linear association of two tables with the same categories
      the same (men and women, two centres)?
      \code{\link{vn_two_table_test}}, a conditional test by Metropolis swap
      chains.
    \item Do several categorical variables differ between groups, and which
      ones? \code{\link{vn_multi_test}}: the sum and the maximum of the
      per-variable statistics, per-variable p-values with Holm and
      Benjamini-Hochberg adjustments, observations or whole clusters
      relabelled.
    \item Do the correlations between variables differ between groups?
      \code{\link{vn_network_test}}: a differential correlation network,
      per edge and over all edges.
    \item How is the largest of several quadratic forms distributed at a
      random direction? \code{\link{vn_maxquad}} simulates it.
    \item How unusual is an observed value in a null sample of one's own?
      \code{\link{vn_pvalue}}: its p-value, mid-p-value and interval.
  }
  The tests return \code{"htest"} objects that print like the tests of
  package \pkg{stats}, with the number of replicates \code{B} and the seed;
  \code{plot} shows the null sample, the per-unit p-values or the chains
  (\code{\link{print.vn_htest}}), and \code{as.data.frame},
  \code{summary}, \code{update} and, with \pkg{generics} or \pkg{broom},
  \code{tidy} and \code{glance} give results as data
  (\code{\link{tidy.vn_htest}}); \code{\link{pvalue}}, \code{midpvalue}
  and \code{statistic} answer as in \pkg{coin}. The table, multi-variable
  and network tests also take a formula with \code{data}, \code{subset}
  and \code{na.action}, as the tests of \pkg{stats} do (the table test
  also \pkg{coin}'s \code{y ~ x | s}), and drop observations with missing
  values, saying how many. Argument names are written in full: the
  functions refuse an abbreviation rather than complete it.

  \code{vignette("vantrel", package = "vantrel")} works through one
  analysis per test;
  \code{vignette("long-runs", package = "vantrel")} covers seeds, long runs,
  parallel plans, progress and interruption.
}
\section{Reproducibility and threads}{
  Every simulation draws from random streams derived only from its seed and
  from the index of each replicate. With \code{seed = NULL} (the default) a
  seed is drawn from R's own random number generator, so
  \code{\link{set.seed}} before a call makes it reproducible; the seed used is
  stored in the result. An explicit \code{seed} (a whole number between
  -2147483647 and 2147483647) is used as it is.

  Replicates run in parallel with OpenMP. Results are identical, bit for bit,
  whatever the number of threads, workers or machines; the section
  \sQuote{Threads and clusters} below says how the number of threads is
  chosen.
}
\section{Long runs: chunks, progress, interruption and clusters}{
  A run of \code{B} replicates is split into chunks, each one call of the
  compiled code with a seed derived from the run's seed and the chunk's
  index (see Internals below). The chunks' counts are pooled exactly, so a
  result depends only on the data, the seed and \code{B}: not on the number
  of threads, workers or machines. \code{B} may exceed \eqn{2^{31} - 1} (up
  to \eqn{2^{53}}); a kept sample of \code{B} values (\code{vn_table_null},
  \code{vn_maxquad}) is checked before the run starts: the sample, written in
  place chunk by chunk, and a few chunks must fit in the smallest of the
  memory the system reports as available, the process's address-space limit
  (\code{ulimit -v}) less what it already maps, the memory limit of its
  control group (a container's limit) less what the group uses, and the
  option \code{vantrel.memory_limit} (a positive number of bytes); otherwise
  the call stops at once, naming the memory needed and the limit.

  Ctrl-C (or Esc) stops a run between two chunks, within a second or two.
  With \pkg{progressr} handlers enabled (for example
  \code{progressr::handlers(global = TRUE)}) a progress bar advances once per
  chunk, also when the chunks run in workers; without them nothing is shown.
  The chunks run on whatever \code{\link[future]{plan}} is set (also a
  default plan named by \env{R_FUTURE_PLAN} or \code{options(future.plan)}):
  one after another in this process under the default sequential plan
  (\pkg{future} is then not even loaded), or spread over background R
  sessions, forked processes, the machines of a cluster, or a scheduler
  (\pkg{future.batchtools}). Each worker then gets one future that runs a
  contiguous run of chunks and pools them, with the data sent once; a run of
  less than about two seconds of one thread's work stays in this process.
  \code{options(vantrel.future_chunks = n)} bounds the chunks of one future,
  so that a very long run is spread over more, shorter futures.

  Ctrl-C under a \code{multisession} or \code{cluster} plan stops the wait
  in this session, but the workers finish the future they run, and an
  interrupted future can leave them out of step with later calls (an error
  that says a worker returned the result of another future). Restart the
  workers with \code{plan(sequential)} followed by the plan you use, e.g.
  \code{plan(sequential); plan(multisession, workers = 2)}.
}
\section{Threads and clusters}{
  Replicates run on OpenMP threads, and results are the same on any number of
  them. The threads of a call are chosen by
  \itemize{
    \item \code{threads = n} in the call (every function that runs compiled
      replicates has the argument), or else
    \item \code{options(vantrel.threads = n)} for the session, or else
    \item the OpenMP runtime's default: \env{OMP_NUM_THREADS} as it was when
      R started, and without it every processor.
  }
  The argument and the option set the threads from R, for the call only (the
  previous number is restored afterwards), through the package
  \pkg{RhpcBLASctl}. Without \pkg{RhpcBLASctl} they are ignored with a
  warning (once per session), and only \env{OMP_NUM_THREADS} chooses: the
  runtime reads it once, when it is loaded, so set it before R starts
  (\code{OMP_NUM_THREADS=4 R}); \code{\link{Sys.setenv}} in a running
  session does not change that session's threads. \env{OMP_THREAD_LIMIT}
  caps every count (\code{OMP_THREAD_LIMIT=2} stays within the two threads
  that CRAN's checks allow, as the package's own tests do).

  A count above the processors available to the process, or above the
  runtime's thread limit, is lowered to it with a message: more threads than
  processors only cost time. A count that is not a positive whole number is
  an error.

  A forked process (\code{parallel::mclapply}, \code{parallel::mcparallel},
  the \code{multicore} plan of \pkg{future}) runs the compiled code on one
  thread whatever is asked, with a message once per process when more were
  asked: OpenMP's threads do not survive a fork, and a child that waited for
  them would hang.

  Workers of a parallel plan (section \sQuote{Long runs} above) set their
  own threads before they run their chunks: the option
  \code{vantrel.threads} if the worker has it, or else the worker's share,
  \code{future::availableCores()} in the worker, which is 1 in a
  \code{multisession} worker, the CPUs of its job under a scheduler
  (\env{SLURM_CPUS_PER_TASK} and the like), \code{mc.cores} where it is set,
  and every core of its machine for a \code{cluster} worker alone on it.
  Forked workers (\code{multicore}) run one thread. Neither the option of
  this session nor \env{OMP_NUM_THREADS} set with \code{Sys.setenv()} before
  the workers start changes this; to give each worker more threads, set the
  option in the workers as they start:
  \preformatted{future::plan(future::multisession, workers = 2,
             rscript_startup = quote(options(vantrel.threads = 2)))}
  (the same argument serves \code{cluster} workers that share a machine).
  Setting the threads needs \pkg{RhpcBLASctl} on the workers too; without
  it each worker's runtime takes \env{OMP_NUM_THREADS} from the environment
  the worker started in, or every processor.

  On a cluster with a scheduler, \pkg{future.batchtools} runs each worker's
  future as one job. A template gives the job its threads and starts R, for
  Slurm:
  \preformatted{#!/bin/bash
#SBATCH --job-name=<\%= job.name \%>
#SBATCH --output=<\%= log.file \%>
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=<\%= resources$ncpus \%>
export OMP_NUM_THREADS=<\%= resources$ncpus \%>
Rscript -e 'batchtools::doJobCollection("<\%= uri \%>")'}
  with \code{plan(future.batchtools::batchtools_slurm, workers = 4, template =
  "slurm.tmpl", resources = list(ncpus = 8))}: at most four jobs of eight
  threads per call, one per worker. batchtools needs the environment variable \env{USER}. The
  workers load \pkg{vantrel} from their own \code{\link{.libPaths}()}: a
  package loaded with \code{library(vantrel, lib.loc = DIR)} must be on the
  workers' library path too (set \env{R_LIBS} to \code{DIR} before R
  starts; jobs and background sessions inherit it), or they fail with
  \dQuote{there is no package called 'vantrel'}.
}
\section{Internals: seeds of the compiled routines}{
  The compiled routines start the random stream of replicate \eqn{r} from
  \eqn{((r + 1)\gamma) \oplus s}{((r + 1) * gamma) XOR s} for their seed
  \eqn{s}. For seeds with few set bits, such as 0, 1, -1, 2 or 42, the
  exclusive or changes the low bits of neighbouring replicates alike, and the
  stream of replicate \eqn{r + d} repeats that of replicate \eqn{r} shifted
  by \eqn{d} draws: the replicates are then far from independent. The R
  functions therefore never hand the user's seed to a routine. They hand it
  \deqn{\mathrm{fmix32}(((seed + k \cdot \mathtt{0x9e3779b9}) \bmod 2^{32}) \oplus \mathtt{0x6a09e667})}{fmix32(((seed + k * 0x9e3779b9) mod 2^32) XOR 0x6a09e667)}
  read as a signed 32-bit number, where \eqn{k} is the index of the chunk
  (0 for a run that fits in one chunk, see above) and fmix32 is the 32-bit
  finalizer of MurmurHash3 (\code{x ^= x >> 16; x *= 0x85ebca6b;
  x ^= x >> 13; x *= 0xc2b2ae35; x ^= x >> 16}, modulo \eqn{2^{32}}). The one
  value that would map to \eqn{-2^{31}} (\code{NA} in R) is sent to the image
  of \eqn{-2^{31}} instead. For \eqn{k = 0} the mixing is one to one on the
  seeds R accepts, and it has no fixed point at 0. Results keep the user's
  seed. Code that calls the routines through \code{.C} directly should pass
  seeds mixed in the same way (or large random ones), never small seeds.
}
\section{Internals: chunk sizes}{
  The number of replicates per chunk is the largest power of two at most
  \eqn{10^9} divided by the work of one replicate, about a second of one
  thread's work, between 1 and 65536. The work is counted in rough
  nanoseconds: 3 times the number of units of a table plus its cells (for
  tables drawn whole, a few dozen operations per cell instead); 1.25 times
  the observations times the variables plus one, plus the groups times the
  levels; 0.55 times the observations times the variables plus the edges
  times the observations and groups; 1.2 times the dimension squared times
  the forms plus one. A run that fits in one chunk is exactly one call. The
  counts behind each p-value, each unit's exceedance count and the largest
  null values add up exactly across chunks, and the pooled p-value,
  mid-p-value and Wilson interval are computed from the pooled counts with
  the operations of the compiled summary.
}
\examples{
\donttest{
# A large test spread over two background R sessions; on a cluster use
# future::plan(future::cluster, workers = c("node1", "node2")) or a
# scheduler through future.batchtools. The result is the same under any plan.
old <- future::plan(future::multisession, workers = 2)
x <- matrix(rnorm(60 * 30), 60)
res <- vn_network_test(x, rep(1:2, 30), B = 20000, seed = 1)
future::plan(old)
identical(res$p.value, vn_network_test(x, rep(1:2, 30), B = 20000, seed = 1)$p.value)
}
}
\keyword{package}
\keyword{htest}
