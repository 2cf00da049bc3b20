# Cells of a table row by row, written out without t(), for direct calls of
# the table routines.
cells_by_row <- function(tab) {
  as.integer(unlist(lapply(seq_len(nrow(tab)), function(i) tab[i, ])))
}

# The seed that a call with seed = NULL draws after set.seed(s).
seed_after <- function(s) {
  set.seed(s)
  as.integer(sample.int(4294967295, 1L) - 2147483648)
}

# A result without the call that made it, to compare results of different
# calls; a sample of values is returned as it is.
without_call <- function(result) {
  if (is.list(result)) result$call <- NULL
  result
}

# Real two-way tables of counts that ship with R.
real_tables <- function() {
  list(
    occupationalStatus = unclass(occupationalStatus),
    hair_eye = unclass(margin.table(HairEyeColor, c(1, 2))),
    hair_eye_female = unclass(HairEyeColor[, , "Female"]),
    admissions_A = unclass(UCBAdmissions[, , "A"]),
    class_survival = unclass(margin.table(Titanic, c(1, 4))),
    cyl_gear = unclass(table(mtcars$cyl, mtcars$gear))
  )
}
