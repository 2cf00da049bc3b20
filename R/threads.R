# Threads of the compiled routines, chosen from R. The routines run their
# replicates on the OpenMP runtime's default number of threads, which only
# compiled code can change; RhpcBLASctl (when installed) calls the runtime's
# omp_set_num_threads() for the calling thread, the one that runs the
# routines. Results are the same on any number of threads.

# The OpenMP runtime's thread count through RhpcBLASctl, NULL without it.
omp_threads <- function() {
  if (!requireNamespace("RhpcBLASctl", quietly = TRUE)) return(NULL)
  RhpcBLASctl::omp_get_max_threads()
}

set_omp_threads <- function(n) RhpcBLASctl::omp_set_num_threads(as.integer(n))

restore_threads <- function(old) if (!is.null(old)) set_omp_threads(old)

# The thread count asked for by the argument `threads` or else by the option
# vantrel.threads, NULL when neither is set.
requested_threads <- function(threads) {
  if (!is.null(threads)) return(check_count(threads, "threads", 1L))
  option_count("vantrel.threads", NULL)
}

# Sets the threads of this process for the rest of the calling function and
# restores them when it returns: one line at the top of each exported
# function, local_threads(threads). Without RhpcBLASctl the runtime's own
# settings (OMP_NUM_THREADS) stay, with a warning once per session.
local_threads <- function(threads, frame = parent.frame()) {
  n <- requested_threads(threads)
  if (is.null(n)) return(invisible(NULL))
  old <- omp_threads()
  if (is.null(old)) {
    if (is.null(thread_state$warned)) {
      thread_state$warned <- TRUE
      warning(sprintf(paste0("%s = %d is ignored: choosing the number of threads from R needs ",
                             "the package RhpcBLASctl; install it, or set OMP_NUM_THREADS ",
                             "before R starts"),
                      if (is.null(threads)) "options(vantrel.threads)" else "'threads'", n),
              call. = FALSE)
    }
    return(invisible(NULL))
  }
  set_omp_threads(n)
  do.call(on.exit, list(call("restore_threads", old), add = TRUE), envir = frame)
  invisible(old)
}

thread_state <- new.env(parent = emptyenv())

# The threads of each worker of a parallel plan, as the worker will read them
# (set_worker_threads()): 1 in forked workers (multicore), whose OpenMP
# runtime must stay on one thread after the fork; NA elsewhere, for the
# worker's own share.
worker_threads <- function() {
  if (inherits(future::plan("next"), "multicore")) 1L else NA_integer_
}

# In a worker: NA becomes the option vantrel.threads if the worker has it, or
# else the cores that future grants the worker (future::availableCores(): 1
# in a multisession worker, the CPUs of a scheduler's job, the option
# mc.cores). Returns the thread count to restore, NULL without RhpcBLASctl.
set_worker_threads <- function(threads) {
  if (is.na(threads)) {
    threads <- getOption("vantrel.threads", worker_cores())
  }
  old <- omp_threads()
  if (!is.null(old)) set_omp_threads(threads)
  old
}

# future::availableCores() of this process, found once per process: a worker
# runs many futures, and the call can take a twentieth of a second (it may
# start `nproc`).
worker_cores <- function() {
  if (!identical(thread_state$cores_pid, Sys.getpid())) {
    thread_state$cores <- future::availableCores()
    thread_state$cores_pid <- Sys.getpid()
  }
  thread_state$cores
}
