# The print-out of a result as one line, with every run of white space (line
# breaks of wrapped text included) read as one space.
printed <- function(x, ...) {
  gsub("\\s+", " ", paste(capture.output(print(x, ...)), collapse = " "))
}
