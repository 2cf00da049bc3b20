# Load and unload: the process that loaded the package is recorded, so that
# a forked child knows itself (R/threads.R); coin's accessor generics get
# methods for vantrel's results when coin is loaded, now or later
# (R/accessors.R).
.onLoad <- function(libname, pkgname) {
  thread_state$pid <- Sys.getpid()
  setHook(packageEvent("coin", "onLoad"), register_coin_methods)
  if (isNamespaceLoaded("coin")) register_coin_methods()
}

.onUnload <- function(libpath) {
  hooks <- getHook(packageEvent("coin", "onLoad"))
  keep <- Filter(function(h) !identical(h, register_coin_methods), hooks)
  setHook(packageEvent("coin", "onLoad"), keep, action = "replace")
}
