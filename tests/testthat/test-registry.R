# Every registered routine with its argument count; routines are reached only
# through these names.
expected_routines <- c(
  C_vn_rc_null = 10L, C_vn_rc_test = 9L, C_vn_rc_two = 12L,
  C_vn_sphere_maxquad = 7L, C_vn_pvalue = 4L, C_vn_multi = 14L, C_vn_diffnet = 12L
)

registered <- function() {
  routines <- getDLLRegisteredRoutines("vantrel")$.C
  stats::setNames(vapply(routines, function(r) r$numParameters, integer(1)),
                  vapply(routines, function(r) r$name, character(1)))
}

test_that("registered .C routines have the expected names and argument counts", {
  reg <- registered()
  expect_identical(reg[order(names(reg))], expected_routines[order(names(expected_routines))])
  routines <- getDLLRegisteredRoutines("vantrel")
  expect_length(routines$.Call, 0)
  expect_length(routines$.Fortran, 0)
  expect_length(routines$.External, 0)
})

test_that("dynamic symbol lookup is off", {
  dll <- getLoadedDLLs()[["vantrel"]]
  expect_false(unclass(dll)[["dynamicLookup"]])
  expect_error(.C("mc_summarize", PACKAGE = "vantrel"))
})

test_that("the shared library exports only the entry points", {
  nm <- Sys.which("nm")
  skip_if(!nzchar(nm), "nm is not available")
  lib <- getLoadedDLLs()[["vantrel"]][["path"]]
  out <- system2(nm, c("-D", "--defined-only", shQuote(lib)), stdout = TRUE)
  symbols <- sort(vapply(strsplit(trimws(out), "[[:space:]]+"),
                         function(f) f[length(f)], character(1)))
  expect_identical(symbols, sort(c("R_init_vantrel", names(registered()))))
})
