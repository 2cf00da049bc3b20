# Plots of test results. Every plotting call takes the package's defaults
# for its arguments, replaced by whatever the user passes in `...`.

plot.vn_htest <- function(x, what = c("statistic", "p.value", "residuals"), main = NULL,
                          variables = NULL, ...) {
  what <- match_choice(what, "what")
  if (!is.null(variables) && !identical(x$kind, "network")) {
    fail("'variables' selects the variables of a network test's heat map only")
  }
  if (what == "residuals") {
    if (is.null(x$residuals)) {
      fail("what = \"residuals\" plots the residuals of a table test or goodness-of-fit test")
    }
    plot_residuals(x, main, ...)
    return(invisible(x))
  }
  if (isTRUE(x$exact)) {
    if (identical(x$kind, "two_table")) plot_conditional_law(x, main, ...) else
      plot_exact(x, main, ...)
    return(invisible(x))
  }
  switch(x$kind,
         pvalue = , table = , gof = plot_null(x, main, ...),
         multi = plot_units(x, what, main, ...),
         network = plot_network(x, what, main, variables, ...),
         two_table = plot_chains(x, main, ...))
  invisible(x)
}

# The arguments of a plotting call: the package's `defaults`, each replaced by
# the user's argument of the same name; the user's other arguments follow.
user_args <- function(defaults, ...) {
  user <- list(...)
  given <- names(user)
  if (is.null(given)) given <- character(length(user))
  c(defaults[!names(defaults) %in% given[nzchar(given)]], user)
}

# Which values of the null sample count as extreme: those beyond the
# observed value in the direction of the test, and for a two-sided test of Z
# those beyond its mirror image as well. `cutoffs` are the values to mark.
extreme_region <- function(x, observed) {
  alternative <- if (identical(x$statistic.type, "linear")) x$alternative else "greater"
  switch(alternative,
         two.sided = list(cutoffs = c(-1, 1) * abs(observed),
                          test = function(v) abs(v) >= abs(observed),
                          note = " (two-sided: both tails)"),
         less = list(cutoffs = observed, test = function(v) v <= observed, note = ""),
         list(cutoffs = observed, test = function(v) v >= observed, note = ""))
}

# The null sample as a histogram with the observed statistic marked in red
# and the bars of values at least as extreme shaded; for a two-sided test of
# Z both tails are marked. An observed value farther from the null sample than
# the sample's own width would squash the histogram into a sliver: the axis is
# then broken, and the value is marked at the edge of the plot and labelled.
plot_null <- function(x, main, ...) {
  resimulated <- x$kind %in% c("table", "gof")
  null <- if (x$kind == "gof") gof_null_of(x) else if (resimulated) table_null_of(x) else
    x$null.sample
  observed <- unname(x$statistic)
  label <- if (resimulated) names(x$statistic) else "value"
  region <- extreme_region(x, observed)
  if (is.null(main)) {
    main <- sprintf("Null sample of %s %s", format(x$B, scientific = FALSE),
                    if (resimulated) paste(label, "values") else "values")
  }
  n_bins <- min(60L, max(10L, 2L * grDevices::nclass.Sturges(null)))
  # Bins over the null sample alone, so that a far observed value does not
  # squash them.
  breaks <- pretty(range(null, finite = TRUE), n = n_bins)
  if (length(breaks) < 2L) breaks <- null[1] + c(-0.5, 0.5)
  sub <- sprintf("observed %s = %s, p-value = %s%s", label, format(observed, digits = 4),
                 format.pval(x$p.value, digits = 3), region$note)
  user <- names(list(...))
  bins <- range(graphics::hist(null, breaks = if ("breaks" %in% user) list(...)$breaks else breaks,
                               plot = FALSE)$breaks)
  width <- diff(bins)
  # Where each cutoff is drawn: at its value, or at the edge of a broken axis.
  far <- if ("xlim" %in% user) logical(length(region$cutoffs)) else
    region$cutoffs < bins[1] - width | region$cutoffs > bins[2] + width
  drawn_at <- ifelse(far, ifelse(region$cutoffs < bins[1], bins[1] - 0.15 * width,
                                 bins[2] + 0.15 * width),
                     region$cutoffs)
  # Without a break the axis reaches past every mark, with one a little
  # past the marks at its edges.
  xlim <- if (any(far)) range(bins, drawn_at + sign(drawn_at - mean(bins)) * 0.03 * width) else
    range(pretty(c(bins, region$cutoffs)))
  args <- user_args(list(x = null, breaks = breaks, main = main, xlab = label, xlim = xlim,
                         sub = sub, axes = !any(far)), ...)
  # title and subtitle no wider than the device
  old_par <- graphics::par(cex.main = fitted_cex(main, graphics::par("cex.main"), font = 2),
                           cex.sub = fitted_cex(sub, graphics::par("cex.sub")))
  on.exit(graphics::par(old_par))
  if (is.null(args$col)) {
    # the bars of the breaks in use, the user's or these
    mids <- graphics::hist(null, breaks = args$breaks, plot = FALSE)$mids
    args$col <- ifelse(region$test(mids), "#F4A6A6", "grey85")
  }
  do.call(graphics::hist, args)
  if (any(far) && !"axes" %in% user) {
    broken_axis(range(bins, region$cutoffs[!far]), drawn_at[far], region$cutoffs[far])
  }
  graphics::abline(v = drawn_at, col = "red", lwd = 2,
                   lty = ifelse(region$cutoffs == observed, 1, 2))
  if (resimulated) {
    note <- sprintf("the null sample is simulated again from the %s and seed %d",
                    if (x$kind == "gof") "probabilities" else
                      if (is.null(x$strata)) "table's margins" else "strata's margins", x$seed)
    graphics::mtext(note, side = 3, line = 0.3, cex = fitted_cex(note, 0.8))
  }
}

# The axes of a histogram whose x axis is broken between the range `shown`
# and the values `at` beyond it, which are labelled with their `values`.
broken_axis <- function(shown, at, values) {
  graphics::axis(2)
  ticks <- pretty(shown)
  graphics::axis(1, at = ticks[ticks >= shown[1] & ticks <= shown[2]])
  graphics::axis(1, at = at, labels = trimws(format(values, digits = 4)), col.axis = "red")
  # a break mark (//) on the axis line between the bins and each far value
  usr <- graphics::par("usr")
  dx <- 0.15 * graphics::strwidth("M")
  dy <- 0.4 * graphics::strheight("M")
  for (a in at) {
    mid <- (a + if (a > shown[2]) shown[2] else shown[1]) / 2
    graphics::segments(mid + c(-2, 0) * dx, usr[3] - dy, mid + c(0, 2) * dx, usr[3] + dy,
                       xpd = NA)
  }
}

# The size (cex) at which every line of `text`, centred over the plot region
# as titles are, fits the width of the figure (or `room` inches), at most
# `cex`: titles and notes shrink on a small device instead of being cut.
fitted_cex <- function(text, cex = 1, font = 1, room = NULL) {
  if (length(text) == 0L) return(cex)
  width <- max(graphics::strwidth(text, units = "inches", cex = cex, font = font))
  if (is.null(room)) {
    centre <- graphics::par("mai")[2] + graphics::par("pin")[1] / 2
    room <- 2 * min(centre, graphics::par("fin")[1] - centre) - 0.1
  }
  if (width <= room) cex else cex * room / width
}

# The thresholds of raw p-values marked on p-value plots: 0.05, and the
# largest raw p-value that Holm's and Benjamini-Hochberg's adjustments still
# take as significant at 0.05 (with k units significant among m, the raw
# p-values at most 0.05 / (m - k) for Holm's and at most 0.05 k / m for BH's,
# the first step's 0.05 / m when k = 0).
adjusted_thresholds <- function(units) {
  m <- nrow(units)
  holm <- sum(units$p.holm <= 0.05, na.rm = TRUE)
  bh <- sum(units$p.BH <= 0.05, na.rm = TRUE)
  c("0.05" = 0.05, Holm = 0.05 / (m - min(holm, m - 1)), BH = 0.05 * max(bh, 1) / m)
}

# Labels of thresholds that coincide are joined ("Holm, BH").
merged_thresholds <- function(thresholds) {
  at <- unique(thresholds)
  labels <- vapply(at, function(a) paste(names(thresholds)[thresholds == a], collapse = ", "), "")
  list(at = at, labels = labels)
}

# A note for p-value plots when a threshold lies below the smallest p-value
# that B replicates can give, 1 / (B + 1).
unreachable_note <- function(thresholds, B) {
  out <- thresholds < 1 / (B + 1)
  if (!any(out)) return(NULL)
  sprintf("%s 5%% threshold%s below 1/(B + 1) = %s, the smallest p-value at B = %s",
          paste(names(thresholds)[out], collapse = " and "),
          if (sum(out) > 1L) "s lie" else " lies",
          format(1 / (B + 1), digits = 2), format(B, scientific = FALSE))
}

# Per-variable statistics, or -log10 of the per-variable p-values with the
# thresholds of 0.05 and of the adjustments marked, of the multi-variable
# test.
plot_units <- function(x, what, main, ...) {
  units <- x$units
  p_values <- what == "p.value"
  values <- if (p_values) -log10(units$p.value) else units$statistic
  o <- order(values)
  if (is.null(main)) {
    main <- if (p_values) "Per-variable p-values" else "Per-variable statistics"
  }
  thresholds <- if (p_values) adjusted_thresholds(units)
  xlim <- if (p_values) {
    c(0, max(log10(x$B + 1), -log10(thresholds)))
  } else {
    range(c(0, values), finite = TRUE)
  }
  defaults <- list(x = values[o], labels = row_labels(device_text(units$variable[o])),
                   main = main, xlim = xlim,
                   xlab = if (p_values) "p-value (-log10 scale)" else
                     sub("max ", "", names(x[["max"]]$statistic), fixed = TRUE), pch = 19)
  if (p_values) {
    defaults <- c(defaults, list(sub = unreachable_note(thresholds, x$B), xaxt = "n"))
  }
  args <- user_args(defaults, ...)
  dotchart_once(args)
  if (p_values) {
    # the axis in p at powers of ten, unless the user chose its style
    if (identical(args$xaxt, "n") && !"xaxt" %in% names(list(...))) p_value_axis(1, args$xlim)
    mark_thresholds(thresholds)
  }
}

# The labels of a dot chart's rows, from the bottom up: where the rows are
# lower than a line of text, every k-th is labelled, counted from the top
# row (the strongest), and the others are left blank.
row_labels <- function(labels) {
  n <- length(labels)
  k <- ceiling(0.9 * n * graphics::par("csi") / graphics::par("pin")[2])
  if (k > 1L) labels[-seq(n, 1L, by = -k)] <- ""
  labels
}

# An axis of -log10(p) labelled in p at powers of ten (1, 0.1, 0.01, ...).
p_value_axis <- function(side, range) {
  at <- seq(ceiling(min(range)), floor(max(range)))
  graphics::axis(side, at = at, labels = trimws(formatC(10^-at, digits = 2, format = "g")))
}

# Vertical lines at -log10 of the thresholds, labelled above the plot, the
# labels moved apart where they would overlap.
mark_thresholds <- function(thresholds) {
  marks <- merged_thresholds(thresholds)
  at <- -log10(marks$at)
  graphics::abline(v = at, lty = ifelse(marks$at == 0.05, 2, 3), col = "grey30")
  gap <- 1.2 * max(graphics::strwidth(marks$labels, cex = 0.7))
  graphics::mtext(marks$labels, side = 3, at = spread_apart(at, gap), line = 0.2, cex = 0.7,
                  col = "grey30")
}

# Positions of labels moved apart to at least `gap` between neighbours, each
# group that had to move centred where its labels stood.
spread_apart <- function(at, gap) {
  o <- order(at)
  pos <- at[o]
  group <- cumsum(c(TRUE, diff(pos) >= gap))
  for (g in unique(group)) {
    members <- which(group == g)
    if (length(members) > 1L) {
      offsets <- (seq_along(members) - 1) * gap
      pos[members] <- mean(pos[members]) - mean(offsets) + offsets
    }
  }
  pos[order(o)]
}

# dotchart() draws the subtitle twice, once with the title and once with the
# y label: the chart is drawn without titles, which are then drawn once, with
# the user's settings of their size, colour and font, and a subtitle that
# shrinks to fit the width.
dotchart_once <- function(args) {
  annotate <- !identical(args$ann, FALSE)
  titles <- args[intersect(names(args), c("main", "sub", "xlab", "ylab"))]
  args[c("main", "sub", "ylab")] <- NULL
  args$ann <- FALSE
  do.call(graphics::dotchart, args)
  if (!annotate) return(invisible())
  settings <- args[grep("^(cex|col|font)[.](main|sub|lab)$|^family$", names(args))]
  if (is.null(settings$cex.sub) && !is.null(titles$sub)) {
    settings$cex.sub <- fitted_cex(titles$sub, graphics::par("cex.sub"))
  }
  if (is.null(settings$cex.main) && !is.null(titles$main)) {
    settings$cex.main <- fitted_cex(titles$main, graphics::par("cex.main"), font = 2)
  }
  do.call(graphics::title, c(titles, settings))
}

# The mid-p-values of the two-table test's chains, with their combined
# estimate and its 95% interval (p_value_interval()).
plot_chains <- function(x, main, ...) {
  p <- x$chain.p.values
  chains <- length(p)
  ci <- p_value_interval(x)
  if (anyNA(ci)) ci <- NULL
  if (is.null(main)) main <- sprintf("Mid-p-values of the %d swap chain%s", chains,
                                   if (chains == 1L) "" else "s")
  xlim <- range(c(p, x$p.value, ci), finite = TRUE)
  xlim <- xlim + c(-1, 1) * max(0.05 * diff(xlim), 0.005)
  note <- if (is.null(ci)) "no interval: it needs 2 chains or more" else
    sprintf("95%% interval %s to %s (shaded)", format(ci[1], digits = 3),
            format(ci[2], digits = 3))
  args <- user_args(list(x = p, labels = paste("chain", seq_len(chains)), main = main,
                         xlim = xlim, xlab = "mid-p-value", pch = 19,
                         sub = sprintf("combined estimate %s (solid line); %s",
                                       format(x$p.value, digits = 3), note)), ...)
  dotchart_once(args)
  if (!is.null(ci)) {
    usr <- graphics::par("usr")
    graphics::rect(ci[1], usr[3], ci[2], usr[4], col = grDevices::adjustcolor("steelblue", 0.2),
                   border = NA)
    # the chains again, over the band
    graphics::points(p, seq_len(chains), pch = args$pch,
                     col = if (is.null(args$color)) graphics::par("fg") else args$color)
  }
  graphics::abline(v = x$p.value, col = "steelblue", lwd = 2)
}

# The most variables whose names a heat map writes; above it, the map shows
# those of the strongest edges.
heat_map_max_variables <- 50L

# Edge k of the per-edge table joins variables a[k] and b[k]: (1, 2), (1, 3),
# ..., (1, p), (2, 3), ..., (p - 1, p).
edge_ends <- function(p) {
  list(a = rep(seq_len(p - 1L), times = rev(seq_len(p - 1L))),
       b = unlist(lapply(seq_len(p - 1L), function(i) seq.int(i + 1L, p))))
}

# The positions of the variables a heat map shows: those the user selects by
# name or position, or all of them up to heat_map_max_variables, or else the
# variables of the strongest edges (in the order of the print-out) up to that
# number, in the order of the data.
heat_map_variables <- function(x, variables) {
  vars <- x$variables
  p <- length(vars)
  if (!is.null(variables)) {
    chosen <- if (is.character(variables)) {
      unknown <- setdiff(variables, vars)
      if (length(unknown) > 0L) {
        fail(sprintf("'variables' names variables that the test does not have: %s",
                     first_few(unknown)))
      }
      which(vars %in% variables)
    } else if (is.numeric(variables) && all(is_whole(variables)) &&
               all(variables >= 1 & variables <= p)) {
      sort(unique(as.integer(variables)))
    } else {
      fail(sprintf("'variables' must be names of the test's variables or positions from 1 to %d",
                   p))
    }
    if (length(chosen) < 2L) fail("'variables' must select at least 2 variables")
    return(chosen)
  }
  if (p <= heat_map_max_variables) return(seq_len(p))
  ends <- edge_ends(p)
  units <- x$units
  strongest <- strongest_first(units)
  pairs <- rbind(ends$a[strongest], ends$b[strongest])
  chosen <- unique(as.vector(pairs))[seq_len(heat_map_max_variables)]
  sort(chosen)
}

# Heat map of the per-edge statistics or p-values of the network test, with
# a colour key on the right. Cells are placed by the position of the edges'
# variables, so that repeated names do not matter; the labels make them
# unique. Labels shrink with the number of variables; cell values are written
# in one format per map where they fit.
plot_network <- function(x, what, main, variables, ...) {
  all_vars <- x$variables
  p_all <- length(all_vars)
  if (nrow(x$units) != p_all * (p_all - 1) / 2) {
    fail("the result's per-edge table does not hold one row per pair of its variables")
  }
  shown <- heat_map_variables(x, variables)
  vars <- device_text(make.unique(as.character(all_vars))[shown])
  p <- length(shown)
  p_values <- what == "p.value"
  ends <- edge_ends(p_all)
  full <- matrix(NA_real_, p_all, p_all)
  full[cbind(ends$a, ends$b)] <- x$units[[what]]
  full[cbind(ends$b, ends$a)] <- x$units[[what]]
  m <- full[shown, shown, drop = FALSE]
  # Colour grows with the statistic, or with -log10 of the p-value, whose
  # smallest possible value is 1 / (B + 1).
  shade <- if (p_values) -log10(m) else m
  zlim <- if (p_values) c(0, log10(x$B + 1)) else range(c(0, m), na.rm = TRUE)
  if (zlim[2] <= zlim[1]) zlim[2] <- zlim[1] + 1
  if (is.null(main)) {
    main <- if (p_values) "Per-edge p-values" else
      paste("Per-edge", names(x[["max"]]$statistic), sep = " ")
    main <- sub("max ", "", main, fixed = TRUE)
  }
  thresholds <- if (p_values) adjusted_thresholds(x$units)
  note <- c(if (p_values) unreachable_note(thresholds, x$B),
            if (is.null(variables) && p < p_all) {
              sprintf(paste("%d of %d variables, from the strongest edges;",
                            "plot(x, variables = ) selects others"), p, p_all)
            })
  args <- user_args(list(x = seq_len(p), y = seq_len(p), z = shade[, rev(seq_len(p)), drop = FALSE],
                         col = grDevices::hcl.colors(20, "YlOrRd", rev = TRUE), zlim = zlim,
                         axes = FALSE, xlab = "", ylab = "", main = main), ...)
  old_par <- graphics::par(no.readonly = TRUE)[c("mar", "xpd", "cex.axis", "cex.main")]
  on.exit(graphics::par(old_par))
  # Labels every k-th variable, the same ones on both axes, when there are
  # more than can be read.
  labelled <- seq(1L, p, by = ceiling(p / heat_map_max_variables))
  graphics::par(mar = fit_axis_labels(vars[labelled], length(labelled), top = 4 + length(note)))
  graphics::par(cex.main = fitted_cex(main, graphics::par("cex.main"), font = 2))
  do.call(graphics::image, args)
  label_cex <- graphics::par("cex.axis")
  graphics::axis(1, at = labelled, labels = vars[labelled], las = 2, tick = FALSE, line = -0.5,
                 cex.axis = label_cex, gap.axis = -1)
  graphics::axis(2, at = p + 1L - labelled, labels = vars[labelled], las = 1, tick = FALSE,
                 line = -0.5, cex.axis = label_cex, gap.axis = -1)
  graphics::box()
  if (length(note) > 0L) {
    # over the map, clear of the key's title
    graphics::mtext(note, side = 3, line = 0.3 + rev(seq_along(note) - 1L),
                    cex = fitted_cex(note, 0.75, room = graphics::par("pin")[1]))
  }
  write_cell_values(m, shade, args$zlim, args$col, if (p_values) x$B)
  draw_colour_key(args$col, args$zlim, if (p_values) "p-value" else "statistic",
                  p_values = p_values, thresholds = thresholds)
}

# Text that the current device can draw. pdf() and postscript() write text
# in a single-byte encoding (Latin-1 by default) and warn for every character
# outside it, such as Greek letters; texts with such characters are written
# with the characters' code points (<U+03B1>) instead, with one warning that
# names devices that draw them.
device_text <- function(text) {
  text <- enc2utf8(as.character(text))
  if (grDevices::dev.cur() == 1L) grDevices::dev.new()
  if (!names(grDevices::dev.cur()) %in% c("pdf", "postscript")) return(text)
  # strwidth() converts the text as drawing would; its warnings are muffled
  # rather than caught, so that it finishes and the plot stays recorded.
  drawable <- function(t) {
    ok <- TRUE
    withCallingHandlers(graphics::strwidth(t, units = "inches"), warning = function(w) {
      ok <<- FALSE
      invokeRestart("muffleWarning")
    })
    ok
  }
  bad <- !is.na(text) & !vapply(text, drawable, TRUE, USE.NAMES = FALSE)
  if (!any(bad)) return(text)
  written <- iconv(text[bad], "UTF-8", "ASCII", sub = "Unicode")
  warning(sprintf(paste("the %s device cannot draw every character of %s; written as %s",
                        "instead (cairo_pdf(), svg() and png() draw them)"),
                  names(grDevices::dev.cur()), first_few(text[bad]), first_few(written)),
          call. = FALSE)
  text[bad] <- written
  text
}

# Margins (in lines) for the variable names below and left of a p x p map
# and for the colour key on the right (`top` lines above), with the names' size set in
# par("cex.axis"): as high as a cell, at most full size and at least half,
# and no wider than a quarter of the figure. Margins and size depend on each
# other, so they are settled in a few rounds.
fit_axis_labels <- function(vars, p, top = 4) {
  csi <- graphics::par("csi")
  widest <- max(graphics::strwidth(vars, units = "inches", cex = 1))
  max_room <- max(2, min(graphics::par("fin")) / 4 / csi)
  cex <- 1
  for (round in 1:3) {
    room <- min(max_room, cex * widest / csi + 1)
    mar <- c(room, room, top, 6)
    graphics::par(mar = mar)
    cell <- min(graphics::par("pin")) / p
    cex <- max(0.5, min(1, 0.9 * cell / csi, (max_room - 1) * csi / widest))
  }
  graphics::par(cex.axis = cex)
  mar
}

# Cell values in one format: p-values with the decimals that show
# 1 / (B + 1), statistics with the decimals that give the largest two
# significant digits.
cell_labels <- function(values, B) {
  if (!is.null(B)) return(formatC(values, format = "f", digits = ceiling(log10(B + 1))))
  largest <- max(abs(values))
  decimals <- if (largest > 0) max(0, 1 - floor(log10(largest))) else 0
  formatC(values, format = "f", digits = decimals)
}

# The values of the cells, where the smallest font that is still readable
# fits the width of a cell: white on dark colours, black on light ones.
write_cell_values <- function(m, shade, zlim, cols, B) {
  p <- nrow(m)
  cells <- which(!is.na(m), arr.ind = TRUE)
  if (nrow(cells) == 0L) return(invisible())
  labels <- cell_labels(m[cells], B)
  # A cell is one user unit wide and high.
  cex <- min(1, 0.9 / max(graphics::strwidth(labels, units = "user")),
             0.8 / graphics::strheight("0", units = "user"))
  if (cex < 0.55) return(invisible())
  # The colour image() gives each cell, and its luminance.
  at <- (shade[cells] - zlim[1]) / (zlim[2] - zlim[1])
  index <- pmin(length(cols), pmax(1L, floor(at * length(cols)) + 1L))
  rgb <- grDevices::col2rgb(cols)[, index, drop = FALSE] / 255
  light <- colSums(c(0.299, 0.587, 0.114) * rgb) > 0.5
  graphics::text(cells[, 1], p + 1 - cells[, 2], labels, cex = cex,
                 col = ifelse(light, "black", "white"))
}

# A vertical colour key in the right margin of the current plot. For
# p-values the colours stand for -log10(p), the key is labelled in p, and
# the thresholds are marked across it.
draw_colour_key <- function(cols, zlim, title, p_values, thresholds = NULL) {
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
  height <- function(z) usr[3] + (z - zlim[1]) / (zlim[2] - zlim[1]) * (usr[4] - usr[3])
  # p-values are marked at powers of ten (1, 0.1, 0.01, ...), short enough
  # for the margin.
  at <- if (p_values) seq(0, floor(zlim[2])) else pretty(zlim, n = 5)
  at <- at[at >= zlim[1] & at <= zlim[2]]
  pos <- height(at)
  labels <- if (p_values) trimws(formatC(10^-at, digits = 2, format = "g")) else
    format(at, digits = 3)
  if (!is.null(thresholds)) {
    # the thresholds across the key, labelled in place of the powers of ten
    # that their labels would overlap
    marks <- merged_thresholds(thresholds)
    z <- -log10(marks$at)
    inside <- z >= zlim[1] & z <= zlim[2]
    mark_pos <- height(z[inside])
    graphics::segments(x0, mark_pos, x1 + 0.3 * line, mark_pos, lwd = 2,
                       lty = ifelse(marks$at[inside] == 0.05, 2, 1))
    gap <- 1.2 * graphics::strheight("0", cex = 0.7)
    clear <- vapply(pos, function(y) all(abs(y - mark_pos) > gap), TRUE)
    pos <- c(pos[clear], spread_apart(mark_pos, 1.3 * gap))
    labels <- c(labels[clear], marks$labels[inside])
  }
  graphics::segments(x1, pos, x1 + 0.3 * line, pos, col = "grey30")
  graphics::text(x1 + 0.45 * line, pos, labels, adj = c(0, 0.5), cex = 0.7)
  graphics::text((x0 + x1) / 2, usr[4] + 0.03 * diff(usr[3:4]), title, adj = c(0.5, 0),
                 cex = 0.7)
}

# The exact null distribution of an exact result: the probability of the
# statistic's values in bins, the observed value marked in red and the bins
# at least as extreme shaded.
plot_exact <- function(x, main, ...) {
  d <- exact_result_law(x)
  if (is.null(d)) {
    fail(paste0("the exact null distribution of this statistic has too many values to draw ",
                "in about a second; the p-value is exact all the same"))
  }
  observed <- unname(x$statistic)
  label <- names(x$statistic)
  region <- extreme_region(x, observed)
  if (is.null(main)) main <- sprintf("Exact null distribution of %s", label)
  breaks <- pretty(range(d$values, finite = TRUE), n = 40L)
  if (length(breaks) < 2L) breaks <- d$values[1] + c(-0.5, 0.5)
  h <- graphics::hist(d$values, breaks = breaks, plot = FALSE)
  bins <- findInterval(d$values, breaks, rightmost.closed = TRUE, all.inside = TRUE)
  # the bars' heights: the probabilities of their bins
  h$density <- as.vector(tapply(c(d$prob, numeric(length(h$mids))),
                               c(bins, seq_along(h$mids)), sum)) / sum(d$prob)
  args <- user_args(list(x = h, freq = FALSE, main = main, xlab = label, ylab = "probability",
                         las = 1,
                         xlim = range(c(breaks, region$cutoffs), finite = TRUE),
                         col = ifelse(region$test(h$mids), "#F4A6A6", "grey85"),
                         sub = sprintf("observed %s = %s, exact p-value = %s%s", label,
                                       format(observed, digits = 4),
                                       format.pval(x$p.value, digits = 3), region$note)), ...)
  do.call(graphics::plot, args)
  graphics::abline(v = region$cutoffs, col = "red", lwd = 2,
                   lty = ifelse(region$cutoffs == observed, 1, 2))
}

# The exact conditional law of T1 given T1 + T2 of a two-table test: a spike
# per value at its probability, red for the values at most as probable as
# the observed one (those that make up its mid-p-value), the observed value
# marked by a red line. Few values get wide spikes; the axis spans the values
# whose spikes show, and the observed value.
plot_conditional_law <- function(x, main, ...) {
  law <- x$conditional.law
  observed <- unname(x$statistic)
  extreme <- law$mid.p.value <= law$mid.p.value[law$T1 == observed] * (1 + 1e-12)
  if (is.null(main)) {
    main <- sprintf("Exact conditional law of T1 given T1 + T2 = %s",
                    format(unname(x$parameter), scientific = FALSE))
  }
  sub <- sprintf("observed T1 = %s, exact p-value = %s; red: values at most as probable",
                 format(observed, scientific = FALSE), format.pval(x$p.value, digits = 3))
  # the values too improbable to draw a visible spike widen the axis only to
  # reach the observed value
  visible <- law$probability >= 1e-4 * max(law$probability)
  spread <- range(law$T1[visible], observed)
  args <- user_args(list(x = law$T1, y = law$probability, type = "h", main = main, xlab = "T1",
                         ylab = "probability", las = 1, sub = sub,
                         xlim = spread + c(-1, 1) * max(0.04 * diff(spread), 0.5),
                         ylim = c(0, max(law$probability)),
                         lwd = max(1, min(12, 200 / nrow(law))), lend = 1,
                         col = ifelse(extreme, "#D9534F", "grey55")), ...)
  old_par <- graphics::par(cex.main = fitted_cex(main, graphics::par("cex.main"), font = 2),
                           cex.sub = fitted_cex(sub, graphics::par("cex.sub")))
  on.exit(graphics::par(old_par))
  do.call(graphics::plot, args)
  graphics::abline(v = observed, col = "red", lwd = 2)
}

# The Pearson residuals of a result: for a table its cells shaded by their
# residuals under independence, blue above and red below the expected count
# (for strata a row of cells per stratum, under independence within it);
# for a goodness-of-fit test a bar per category.
plot_residuals <- function(x, main, ...) {
  if (is.null(main)) main <- "Pearson residuals"
  if (x$kind == "gof") {
    r <- x$residuals
    names(r) <- if (is.null(names(x$expected))) seq_along(r) else names(x$expected)
    args <- user_args(list(height = r, main = main, ylab = "(observed - expected) / sqrt(E)",
                           ylim = range(c(r, -2.2, 2.2), finite = TRUE), las = 1,
                           col = ifelse(r > 0, "#9DB9E3", "#F4A6A6"), border = NA), ...)
    do.call(graphics::barplot, args)
    graphics::abline(h = c(-2, 0, 2), lty = c(2, 1, 2), col = "grey40")
    return(invisible())
  }
  tab <- x$observed
  if (is.null(dimnames(tab)) || any(vapply(dimnames(tab), is.null, TRUE))) {
    dimnames(tab) <- lapply(seq_along(dim(tab)), function(i) {
      labels <- dimnames(tab)[[i]]
      if (is.null(labels)) as.character(seq_len(dim(tab)[i])) else labels
    })
  }
  if (length(dim(tab)) == 2L) return(shaded_table(tab, x$residuals, main, ...))
  # strata: a row per stratum, a column per cell of its table ("row:column"),
  # each shaded by its residual within its stratum
  by_stratum <- function(a) t(apply(a, 3L, as.vector))
  labels <- dimnames(tab)
  cells <- outer(labels[[1L]], labels[[2L]], paste, sep = ":")
  counts <- by_stratum(tab)
  dimnames(counts) <- stats::setNames(list(labels[[3L]], as.vector(cells)),
                                      c(names(labels)[3L], paste(names(labels)[1:2],
                                                                 collapse = ":")))
  shaded_table(counts, by_stratum(x$residuals), main, ...)
}

# A two-way table drawn as its cells, each shaded by its Pearson residual
# (blue above the expected count, red below, white near it) and labelled
# with its count and residual; rows from the top as the table prints.
shaded_table <- function(tab, residuals, main, ...) {
  n_rows <- nrow(tab)
  n_cols <- ncol(tab)
  r <- residuals
  r[!is.finite(r)] <- 0
  limit <- max(2, abs(r))
  cols <- grDevices::hcl.colors(21L, "Blue-Red 3", rev = TRUE)
  z <- t(r[rev(seq_len(n_rows)), , drop = FALSE])
  args <- user_args(list(x = seq_len(n_cols), y = seq_len(n_rows), z = z, col = cols,
                         zlim = c(-limit, limit), axes = FALSE, main = main,
                         xlab = names(dimnames(tab))[2L], ylab = names(dimnames(tab))[1L],
                         sub = "count (Pearson residual); blue: more than expected"), ...)
  do.call(graphics::image, args)
  graphics::axis(1, at = seq_len(n_cols), labels = dimnames(tab)[[2L]], tick = FALSE,
                 cex.axis = 0.8)
  graphics::axis(2, at = seq_len(n_rows), labels = rev(dimnames(tab)[[1L]]), tick = FALSE,
                 las = 1, cex.axis = 0.8)
  graphics::box()
  cells <- expand.grid(row = seq_len(n_rows), col = seq_len(n_cols))
  label <- sprintf("%s\n(%s)", tab[as.matrix(cells)],
                   formatC(residuals[as.matrix(cells)], format = "f", digits = 1))
  # the labels shrink with the cells, never below a readable size
  size <- min(1, max(0.5, 0.9 * min(graphics::par("pin") / c(n_cols, n_rows)) / 0.5))
  dark <- abs(r[as.matrix(cells)]) > 0.55 * limit
  graphics::text(cells$col, n_rows + 1 - cells$row, label, cex = size,
                 col = ifelse(dark, "white", "black"))
}
