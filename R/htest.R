# Results of the Monte Carlo tests: "htest" objects with the mid-p-value, the
# 95% Wilson interval of the Monte Carlo p-value and the settings of the run as
# extra components, under the class "vn_htest" for printing and plotting.

# summary4: p-value, mid-p-value, lower and upper end of the Wilson interval.
# parameter: as in "htest" objects, left out when NULL.
# units: the per-variable or per-edge table, which gains the Holm and
# Benjamini-Hochberg adjusted p-values; unit.df: the degrees of freedom of
# each unit's chi-squared reference, whose sum is the reference of the sum.
new_vn_htest <- function(kind, statistic, summary4, method, data.name, B, seed, ...,
                         parameter = NULL, units = NULL, unit.df = NULL) {
  ci <- summary4[3:4]
  attr(ci, "conf.level") <- 0.95
  if (!is.null(units)) {
    if (!is.null(unit.df)) {
      at <- match("statistic", names(units))
      units <- cbind(units[seq_len(at)], df = unit.df, units[-seq_len(at)])
      parameter <- c(df = sum(unit.df))
    }
    units <- adjust_unit_p_values(units)
  }
  structure(c(list(statistic = statistic),
              if (!is.null(parameter)) list(parameter = parameter),
              list(p.value = summary4[1], method = method, data.name = data.name,
                   mid.p.value = summary4[2], p.value.ci = ci, B = B, seed = seed,
                   kind = kind, ...),
              if (!is.null(units)) list(units = units)),
            class = c("vn_htest", "htest"))
}

# The per-unit table with its p-values adjusted over all units: Holm's
# (family-wise error) and Benjamini-Hochberg's (false discovery rate).
adjust_unit_p_values <- function(units) {
  units$p.holm <- stats::p.adjust(units$p.value, "holm")
  units$p.BH <- stats::p.adjust(units$p.value, "BH")
  units
}

# Degrees of freedom of the chi-squared reference of a Pearson statistic of
# a table, counting the rows and columns with observations.
chisq_reference_df <- function(row_totals, col_totals) {
  (sum(row_totals > 0) - 1L) * (sum(col_totals > 0) - 1L)
}

fmt <- function(x, digits) format(x, digits = max(1L, digits - 3L))

print.vn_htest <- function(x, digits = getOption("digits"), n = 10L, ...) {
  # A p-value that is a bound is printed as one, with the two-table details.
  bound <- if (isTRUE(x$p.value.bound)) x$p.value
  if (!is.null(bound)) x$p.value <- NULL
  NextMethod()
  if (!is.null(x$p.value.ci)) {
    # B may exceed the integer range
    n_rep <- format(x$B, scientific = FALSE)
    source <- if (is.na(x$seed)) sprintf("%s null values", n_rep) else
      sprintf("%s replicates, seed %d", n_rep, x$seed)
    cat(sprintf("Monte Carlo: %s; mid-p-value = %s\n", source, fmt(x$mid.p.value, digits)))
    # Shown to 10 decimals: an end that rounding leaves at 1e-19 reads as 0.
    ci <- round(x$p.value.ci, 10)
    cat(sprintf("95%% Wilson interval of the Monte Carlo p-value: %s to %s\n",
                fmt(ci[1], digits), fmt(ci[2], digits)))
  }
  if (!is.null(x$parameter) && "df" %in% names(x$parameter)) {
    cat("df: of the chi-squared reference, for orientation; the p-values are Monte Carlo\n")
  }
  dropped <- x[["na.dropped"]]
  if (!is.null(dropped) && dropped > 0L) {
    cat(sprintf("%d observation%s with missing values dropped\n", dropped,
                if (dropped == 1L) "" else "s"))
  }
  # [[ ]] rather than $: "max" must not match "max.null" partially.
  mx <- x[["max"]]
  # With one unit the maximum is the sum, and is not shown again.
  if (!is.null(mx) && !identical(nrow(x[["units"]]), 1L)) {
    cat_wrapped(sprintf("Maximum over %s: %s = %s, p-value = %s, mid-p-value = %s", x[["unit"]],
                        names(mx$statistic), fmt(mx$statistic, digits),
                        format.pval(mx$p.value, digits = max(1L, digits - 3L)),
                        fmt(mx$mid.p.value, digits)))
    if (!is.null(x[["units"]])) {
      cat(sprintf(paste0("The maximum's p-value controls the family-wise error over the %d %s\n",
                         "at once; p.holm does so %s by %s.\n"),
                  nrow(x[["units"]]), x[["unit"]], sub("s$", "", x[["unit"]]),
                  sub("s$", "", x[["unit"]])))
    }
    df <- x[["units"]]$df
    if (length(unique(df)) > 1L) {
      cat_wrapped(sprintf(paste0(
        "The %s' degrees of freedom differ (%d to %d): the sum and the maximum add and compare ",
        "raw statistics, which grow with the df, so %s with many df dominate both and a strong ",
        "association of one with few df can be missed; the per-%s p-values are on one scale."),
        x[["unit"]], min(df), max(df), x[["unit"]], sub("s$", "", x[["unit"]])))
    }
  }
  if (!is.null(x$linear)) {
    cat(sprintf("T = %s, its permutation mean = %s and standard deviation = %s\n",
                fmt(x$linear[["T"]], digits), fmt(x$linear[["E T"]], digits),
                fmt(x$linear[["sd T"]], digits)))
  }
  if (identical(x$kind, "two_table")) {
    count <- function(v) format(v, big.mark = ",", scientific = FALSE)
    cat(sprintf("Chains: %d of %s iterations each, seed %d\n", x$chains, count(x$iterations), x$seed))
    cat(sprintf("(%s samples after %s burn-in, thinned by %d)\n", count(x$n_samples),
                count(x$burn_in), x$thin))
    cat_wrapped(sprintf("Mid-p-values of the chains: %s",
                        paste(fmt(x$chain.p.values, digits), collapse = ", ")))
    if (!is.null(bound)) {
      cat_wrapped(sprintf(paste0("p-value < %s, a bound, not an estimate: no chain recorded the ",
                                 "observed T1, and the values that no sample took have together ",
                                 "a probability below about 3 in all the chains' samples"),
                          fmt(bound, digits)))
    } else {
      cat(sprintf("Monte Carlo standard error: %s\n",
                  if (is.na(x$p.value.se)) "needs 2 chains" else fmt(x$p.value.se, digits)))
    }
    ci <- x$p.value.interval
    if (is.null(bound) && !is.null(ci) && !anyNA(ci)) {
      cat(sprintf("95%% interval of the mean mid-p-value (t, %d df): %s to %s\n",
                  attr(ci, "df"), fmt(ci[1], digits), fmt(ci[2], digits)))
    }
    cat(sprintf("Acceptance rate: %s\n", fmt(x$acceptance.rate, digits)))
    cat(sprintf("Probability of the values of T1 with mid-p-value <= %s: %s\n",
                format(x$alpha), fmt(x$alpha.mass, digits)))
  }
  units <- x[["units"]]
  if (!is.null(units)) {
    shown <- units[order(units$p.value, -units$statistic), , drop = FALSE]
    n <- max(0L, as.integer(n))
    cat(sprintf("\nPer %s, by p-value (p.holm: Holm-adjusted, family-wise error;\n",
                sub("s$", "", x[["unit"]])))
    cat("p.BH: Benjamini-Hochberg-adjusted, false discovery rate):\n")
    if (!is.null(units$p.asymp)) {
      cat("p.asymp: asymptotic, from the chi-squared reference with df degrees of freedom,\n")
      cat("with its own Holm (p.asymp.holm) and BH (p.asymp.BH) adjustments\n")
    }
    print(utils_head_df(shown, n), digits = max(1L, digits - 3L), row.names = FALSE)
    if (nrow(shown) > n) cat(sprintf("... and %d more\n", nrow(shown) - n))
    adjusted_floor_note(nrow(units), x$B, x[["unit"]], !is.null(units$p.asymp))
  }
  cat("\n")
  invisible(x)
}

# A line of the print-out, wrapped at the console width.
cat_wrapped <- function(text) {
  cat(strwrap(text, width = getOption("width"), exdent = 2L), sep = "\n")
}

utils_head_df <- function(d, n) d[seq_len(min(n, nrow(d))), , drop = FALSE]

plot.vn_htest <- function(x, what = c("statistic", "p.value"), main = NULL, ...) {
  what <- match.arg(what)
  switch(x$kind,
         pvalue = , table = plot_null(x, main, ...),
         multi = plot_units(x, what, main, ...),
         network = plot_network(x, what, main, ...),
         fail("there is no plot for the two-table comparison; print() shows its result"))
  invisible(x)
}

# The null sample as a histogram with the observed statistic marked.
plot_null <- function(x, main, ...) {
  null <- if (x$kind == "table") table_null_of(x) else x$null.sample
  observed <- unname(x$statistic)
  label <- if (x$kind == "table") names(x$statistic) else "value"
  if (is.null(main)) main <- sprintf("Null sample of %s values and the observed %s",
                                   format(x$B, scientific = FALSE), label)
  n_bins <- min(60L, max(10L, 2L * grDevices::nclass.Sturges(null)))
  # Bins over the null sample alone, so that a far observed value does not
  # squash them; the axis is widened to show it.
  breaks <- pretty(range(null, finite = TRUE), n = n_bins)
  if (length(breaks) < 2L) breaks <- null[1] + c(-0.5, 0.5)
  graphics::hist(null, breaks = breaks, main = main, xlab = label,
                 xlim = range(c(breaks, observed), finite = TRUE),
                 sub = sprintf("observed %s = %s, p-value = %s", label, format(observed, digits = 4),
                               format.pval(x$p.value, digits = 3)), ...)
  graphics::abline(v = observed, col = "red", lwd = 2)
}

# Per-variable statistics or p-values of the multi-variable test.
plot_units <- function(x, what, main, ...) {
  units <- x$units
  values <- units[[what]]
  o <- order(values)
  if (is.null(main)) {
    main <- if (what == "p.value") "Per-variable p-values" else "Per-variable statistics"
  }
  # dotchart() refuses xlim = NULL: the default shows the whole range
  args <- list(...)
  if (is.null(args$xlim)) {
    args$xlim <- if (what == "p.value") c(0, 1) else range(c(0, values), finite = TRUE)
  }
  do.call(graphics::dotchart,
          c(list(values[o], labels = units$variable[o], main = main,
                 xlab = if (what == "p.value") "p-value" else
                   sub("max ", "", names(x[["max"]]$statistic), fixed = TRUE)), args))
  if (what == "p.value") graphics::abline(v = 0.05, lty = 2)
}

# Heat map of the per-edge statistics or p-values of the network test, with
# a colour key on the right. Labels shrink with the number of variables so
# that up to 50 stay readable; cell values are written where they fit.
plot_network <- function(x, what, main, ...) {
  vars <- x$variables
  p <- length(vars)
  m <- matrix(NA_real_, p, p, dimnames = list(vars, vars))
  a <- match(x$units$var1, vars)
  b <- match(x$units$var2, vars)
  m[cbind(a, b)] <- x$units[[what]]
  m[cbind(b, a)] <- x$units[[what]]
  # Colour grows with the statistic, or with -log10 of the p-value, whose
  # smallest possible value is 1 / (B + 1).
  shade <- if (what == "p.value") -log10(m) else m
  zlim <- if (what == "p.value") c(0, log10(x$B + 1)) else range(c(0, m), na.rm = TRUE)
  if (zlim[2] <= zlim[1]) zlim[2] <- zlim[1] + 1
  cols <- grDevices::hcl.colors(20, "YlOrRd", rev = TRUE)
  if (is.null(main)) {
    main <- if (what == "p.value") "Per-edge p-values" else
      paste("Per-edge", names(x[["max"]]$statistic), sep = " ")
    main <- sub("max ", "", main, fixed = TRUE)
  }
  old_par <- graphics::par(no.readonly = TRUE)[c("mar", "xpd", "cex.axis")]
  on.exit(graphics::par(old_par))
  graphics::par(mar = fit_axis_labels(vars, p))
  graphics::image(seq_len(p), seq_len(p), shade[, rev(seq_len(p)), drop = FALSE], col = cols,
                  zlim = zlim, axes = FALSE, xlab = "", ylab = "", main = main, ...)
  label_cex <- graphics::par("cex.axis")
  graphics::axis(1, at = seq_len(p), labels = vars, las = 2, tick = FALSE, line = -0.5,
                 cex.axis = label_cex)
  graphics::axis(2, at = seq_len(p), labels = rev(vars), las = 1, tick = FALSE, line = -0.5,
                 cex.axis = label_cex)
  graphics::box()
  write_cell_values(m, shade, zlim)
  draw_colour_key(cols, zlim, if (what == "p.value") "p-value" else "statistic",
                  p_values = what == "p.value")
}

# Margins (in lines) for the variable names below and left of a p x p map
# and for the colour key on the right, with the names' size set in
# par("cex.axis"): as high as a cell, at most full size and at least half,
# and no wider than a quarter of the figure. Margins and size depend on each
# other, so they are settled in a few rounds.
fit_axis_labels <- function(vars, p) {
  csi <- graphics::par("csi")
  widest <- max(graphics::strwidth(vars, units = "inches", cex = 1))
  max_room <- max(2, min(graphics::par("fin")) / 4 / csi)
  cex <- 1
  for (round in 1:3) {
    room <- min(max_room, cex * widest / csi + 1)
    mar <- c(room, room, 4, 6)
    graphics::par(mar = mar)
    cell <- min(graphics::par("pin")) / p
    cex <- max(0.5, min(1, 0.9 * cell / csi, (max_room - 1) * csi / widest))
  }
  graphics::par(cex.axis = cex)
  mar
}

# The values of the cells, where the smallest font that is still readable
# fits the width of a cell: white on the darkest third of the colour scale.
write_cell_values <- function(m, shade, zlim) {
  p <- nrow(m)
  cells <- which(!is.na(m), arr.ind = TRUE)
  if (nrow(cells) == 0L) return(invisible())
  # Two significant digits; from 1 upwards without an exponent (183, not 1.8e+02).
  labels <- trimws(ifelse(abs(m[cells]) >= 1, formatC(m[cells], digits = 2, format = "fg"),
                          formatC(m[cells], digits = 2, format = "g")))
  # A cell is one user unit wide and high.
  cex <- min(1, 0.9 / max(graphics::strwidth(labels, units = "user")),
             0.8 / graphics::strheight("0", units = "user"))
  if (cex < 0.45) return(invisible())
  dark <- (shade[cells] - zlim[1]) / (zlim[2] - zlim[1])
  graphics::text(cells[, 1], p + 1 - cells[, 2], labels, cex = cex,
                 col = ifelse(dark > 2 / 3, "white", "black"))
}

# A vertical colour key in the right margin of the current plot. For
# p-values the colours stand for -log10(p) and the key is labelled in p.
draw_colour_key <- function(cols, zlim, title, p_values) {
  usr <- graphics::par("usr")
  # Placed in lines of text, so that key and labels fit the right margin
  # whatever the width of the plot.
  line <- graphics::par("csi") * diff(usr[1:2]) / graphics::par("pin")[1]
  x0 <- usr[2] + 0.6 * line
  x1 <- x0 + line
  n <- length(cols)
  y <- seq(usr[3], usr[4], length.out = n + 1L)
  graphics::par(xpd = NA)
  graphics::rect(x0, y[-(n + 1L)], x1, y[-1L], col = cols, border = NA)
  graphics::rect(x0, usr[3], x1, usr[4], border = "grey30")
  # p-values are marked at powers of ten (1, 0.1, 0.01, ...), short enough
  # for the margin.
  at <- if (p_values) seq(0, floor(zlim[2])) else pretty(zlim, n = 5)
  at <- at[at >= zlim[1] & at <= zlim[2]]
  pos <- usr[3] + (at - zlim[1]) / (zlim[2] - zlim[1]) * (usr[4] - usr[3])
  labels <- if (p_values) trimws(formatC(10^-at, digits = 2, format = "g")) else
    format(at, digits = 3)
  graphics::segments(x1, pos, x1 + 0.3 * line, pos, col = "grey30")
  graphics::text(x1 + 0.45 * line, pos, labels, adj = c(0, 0.5), cex = 0.7)
  graphics::text((x0 + x1) / 2, usr[4] + 0.03 * diff(usr[3:4]), title, adj = c(0.5, 0),
                 cex = 0.7)
}
