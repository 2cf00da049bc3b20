# Threads of the compiled routines, chosen from R. The routines run their
# replicates on the OpenMP runtime's default number of threads, which only
# compiled code can change; RhpcBLASctl (when installed) calls the runtime's
# omp_set_num_threads() for the calling thread, the one that runs the
# routines. Results are the same on any number of threads, so a count is
# lowered where more threads would only cost: to the cores of this process,
# and to one in a forked child.

thread_state <- new.env(parent = emptyenv())

# The process that loaded the package (.onLoad, R/zzz.R records it): any
# other process that runs this copy of the namespace was forked from it
# (parallel::mclapply, mcparallel, future's multicore plan).

is_forked_child <- function() {
  !is.null(thread_state$pid) && !identical(Sys.getpid(), thread_state$pid)
}

# The OpenMP runtime's thread count through RhpcBLASctl, NULL without it.
omp_threads <- function() {
  if (!requireNamespace("RhpcBLASctl", quietly = TRUE)) return(NULL)
  RhpcBLASctl::omp_get_max_threads()
}

set_omp_threads <- function(n) RhpcBLASctl::omp_set_num_threads(as.integer(n))

restore_threads <- function(old) if (!is.null(old)) set_omp_threads(old)

# A thread count as the user wrote it: a single whole number of at least 1,
# of any size (a count above the cores is lowered, not refused). `what` names
# it in the error; an option may also be NULL.
check_threads <- function(x, what, option = FALSE) {
  ok <- is.numeric(x) && length(x) == 1L && !is.na(x) && is.finite(x) && x == round(x) && x >= 1
  if (!ok) {
    fail(sprintf("%s must be %sa whole number of at least 1, not %s", what,
                 if (option) "NULL or " else "", arg_text(x)))
  }
  as.double(x)
}

# The thread count asked for by the argument `threads` or else by the option
# vantrel.threads, with the words that name it; NULL when neither is set.
requested_threads <- function(threads) {
  if (!is.null(threads)) {
    return(list(n = check_threads(threads, "'threads'"), by = "'threads'"))
  }
  x <- getOption("vantrel.threads")
  if (is.null(x)) return(NULL)
  list(n = check_threads(x, "option 'vantrel.threads'", option = TRUE),
       by = "option 'vantrel.threads'")
}

# The most threads worth running: the processors that the OpenMP runtime may
# use in this process (its affinity mask), and no more than OMP_THREAD_LIMIT,
# which the runtime reads when it starts. A count above both only starts
# threads that wait for a core; a huge one makes the runtime fail to start
# them and ends the process.
thread_cap <- function() {
  cores <- max(1, RhpcBLASctl::omp_get_num_procs())
  limit <- suppressWarnings(as.double(Sys.getenv("OMP_THREAD_LIMIT")))
  if (!is.na(limit) && limit >= 1 && floor(limit) < cores) {
    return(list(n = floor(limit), why = sprintf("OMP_THREAD_LIMIT = %.0f", floor(limit))))
  }
  list(n = cores, why = sprintf("the %.0f cores this process can use", cores))
}

# The count the routines run on for `request` (from requested_threads(), or
# NULL) when the runtime now runs `current`: one in a forked child, whose
# OpenMP runtime lost its threads in the fork (it would wait for them
# forever), else the request lowered to thread_cap(). Either says why, once:
# the fork once per process, a lowered count once per distinct request and
# cap, so that a loop repeating a call says it once and a new count is told
# again. NULL when nothing need change.
usable_threads <- function(request, current) {
  if (is_forked_child()) {
    asked <- if (is.null(request)) current else request$n
    if (asked > 1 && !identical(thread_state$fork_told, Sys.getpid())) {
      thread_state$fork_told <- Sys.getpid()
      message(sprintf(paste0(
        "vantrel runs on one thread in this forked process, not the %s that %s asks for: ",
        "the OpenMP threads of the process it was forked from do not survive the fork, and ",
        "waiting for them would hang. Results are the same on any number of threads; for ",
        "several threads per worker use separate R processes (future's multisession plan)"),
        format(asked, scientific = FALSE),
        if (is.null(request)) "the OpenMP runtime's setting (OMP_NUM_THREADS)" else request$by))
    }
    return(if (current != 1) 1L)
  }
  if (is.null(request)) return(NULL)
  cap <- thread_cap()
  if (request$n <= cap$n) return(as.integer(request$n))
  key <- paste(request$by, request$n, cap$n)
  if (!key %in% thread_state$lowered) {
    thread_state$lowered <- c(thread_state$lowered, key)
    message(sprintf(paste0(
      "%s = %s lowered to %.0f (%s): more threads would only wait for a core. Results are ",
      "the same on any number of threads"),
      request$by, format(request$n, scientific = FALSE), cap$n, cap$why))
  }
  as.integer(cap$n)
}

# Sets the threads of this process for the rest of the calling function and
# restores them when it returns: one line at the top of each exported
# function, local_threads(threads). Without RhpcBLASctl the runtime's own
# settings (OMP_NUM_THREADS) stay, with a warning once per session; in a
# forked child the package's fork guard (a compiled pthread_atfork handler)
# has then already put the runtime on one thread.
local_threads <- function(threads, frame = parent.frame()) {
  request <- requested_threads(threads)
  old <- omp_threads()
  if (is.null(old)) {
    if (!is.null(request) && is.null(thread_state$warned)) {
      thread_state$warned <- TRUE
      warning(sprintf(paste0("%s = %s is ignored: choosing the number of threads from R needs ",
                             "the package RhpcBLASctl; install it, or set OMP_NUM_THREADS ",
                             "before R starts"), request$by, format(request$n, scientific = FALSE)),
              call. = FALSE)
    }
    return(invisible(NULL))
  }
  n <- usable_threads(request, old)
  if (is.null(n)) return(invisible(NULL))
  set_omp_threads(n)
  do.call(on.exit, list(call("restore_threads", old), add = TRUE), envir = frame)
  invisible(old)
}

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
# mc.cores); the count is then lowered as for a call (usable_threads()).
# Returns the thread count to restore, NULL without RhpcBLASctl.
set_worker_threads <- function(threads) {
  request <- if (is.na(threads)) {
    requested <- requested_threads(NULL)
    if (is.null(requested)) list(n = worker_cores(), by = "future::availableCores()") else requested
  } else {
    list(n = threads, by = "the plan's worker set-up")
  }
  old <- omp_threads()
  if (is.null(old)) return(NULL)
  n <- usable_threads(request, old)
  if (!is.null(n)) set_omp_threads(n)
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
