# coin's accessors for every result: pvalue(), midpvalue() and statistic().
# They are generic functions of this package; when coin is loaded (before or
# after vantrel) its S4 generics of the same names get methods for vantrel's
# results too, so that whichever of the two is found first on the search
# path answers for the results of both packages.

pvalue <- function(object, ...) UseMethod("pvalue")
midpvalue <- function(object, ...) UseMethod("midpvalue")
statistic <- function(object, ...) UseMethod("statistic")

pvalue.vn_htest <- function(object, ...) {
  check_no_extra_args(...)
  unname(object$p.value)
}

midpvalue.vn_htest <- function(object, ...) {
  check_no_extra_args(...)
  unname(object$mid.p.value)
}

# type, as in coin: "test" is the statistic of the test; for the
# linear-by-linear statistic also "linear" (T), "centered" (T - E T) and
# "standardized" (Z, which is the statistic of the test).
statistic.vn_htest <- function(object, type = c("test", "linear", "centered", "standardized"),
                               ...) {
  check_full_names()
  check_no_extra_args(...)
  type <- match_choice(type, "type")
  if (type == "test") return(unname(object$statistic))
  parts <- object[["linear"]]
  if (is.null(parts)) {
    fail(sprintf(paste0("'type' = \"%s\" applies to the linear-by-linear statistic only; ",
                        "this result's statistic is %s"), type, names(object$statistic)))
  }
  switch(type, linear = parts[["T"]], centered = parts[["T"]] - parts[["E T"]],
         standardized = unname(object$statistic))
}

# Objects of other classes: coin's results go to coin's generics where coin
# is loaded (this package's generics mask coin's when vantrel is attached
# after coin).
pvalue.default <- function(object, ...) coin_accessor("pvalue", object, ...)
midpvalue.default <- function(object, ...) coin_accessor("midpvalue", object, ...)
statistic.default <- function(object, ...) coin_accessor("statistic", object, ...)

coin_accessor <- function(name, object, ...) {
  if (isS4(object) && isNamespaceLoaded("coin")) {
    return(getExportedValue("coin", name)(object, ...))
  }
  fail(sprintf(paste0("%s() takes a result of vantrel's tests (or, with package coin loaded, ",
                      "of coin's), not an object of class \"%s\""), name, class(object)[1L]))
}

# The S4 methods of coin's generics for vantrel's results live here, not in
# the namespace, which is locked when coin is loaded after vantrel.
coin_methods <- new.env()

register_coin_methods <- function(...) {
  methods::setOldClass(c("vn_htest", "htest"), where = coin_methods)
  s3 <- list(pvalue = pvalue.vn_htest, midpvalue = midpvalue.vn_htest,
             statistic = statistic.vn_htest)
  for (name in names(s3)) {
    methods::setMethod(getExportedValue("coin", name), "vn_htest", s3[[name]],
                       where = coin_methods)
  }
  invisible()
}
