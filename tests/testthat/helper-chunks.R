# Chunks last about a second and runs of less than two seconds stay in this
# process; the tests shrink both, so that small data make several chunks and
# reach the workers. `budget` and `in_process` replace chunk_budget and
# in_process_work of the package until the calling test ends.
set_budget <- function(values) {
  for (name in names(values)) assignInNamespace(name, values[[name]], "vantrel")
}
local_budget <- function(budget, in_process = 0, frame = parent.frame()) {
  old <- mget(c("chunk_budget", "in_process_work"), envir = asNamespace("vantrel"))
  set_budget(list(chunk_budget = budget, in_process_work = in_process))
  do.call(on.exit, list(call("set_budget", old), add = TRUE), envir = frame)
}
# The same for a child R process.
budget_code <- function(budget) {
  sprintf(paste0("assignInNamespace('chunk_budget', %s, 'vantrel'); ",
                 "assignInNamespace('in_process_work', 0, 'vantrel')"), format(budget))
}

