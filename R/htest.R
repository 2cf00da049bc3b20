# Results of the Monte Carlo tests: "htest" objects with the mid-p-value, the
# 95% Wilson interval of the Monte Carlo p-value and the settings of the run as
# extra components, under the class "vn_htest" for printing and plotting.

# summary4: p-value, mid-p-value, lower and upper end of the Wilson interval.
new_vn_htest <- function(kind, statistic, summary4, method, data.name, B, seed, ...) {
  ci <- summary4[3:4]
  attr(ci, "conf.level") <- 0.95
  structure(list(statistic = statistic, p.value = summary4[1], method = method,
                 data.name = data.name, mid.p.value = summary4[2], p.value.ci = ci,
                 B = B, seed = seed, kind = kind, ...),
            class = c("vn_htest", "htest"))
}

fmt <- function(x, digits) format(x, digits = max(1L, digits - 3L))

print.vn_htest <- function(x, digits = getOption("digits"), n = 10L, ...) {
  NextMethod()
  if (!is.null(x$p.value.ci)) {
    source <- if (is.na(x$seed)) sprintf("%d null values", x$B) else
      sprintf("%d replicates, seed %d", x$B, x$seed)
    cat(sprintf("Monte Carlo: %s; mid-p-value = %s\n", source, fmt(x$mid.p.value, digits)))
    # Shown to 10 decimals: an end that rounding leaves at 1e-19 reads as 0.
    ci <- round(x$p.value.ci, 10)
    cat(sprintf("95%% Wilson interval of the Monte Carlo p-value: %s to %s\n",
                fmt(ci[1], digits), fmt(ci[2], digits)))
  }
  # [[ ]] rather than $: "max" must not match "max.null" partially.
  mx <- x[["max"]]
  if (!is.null(mx)) {
    cat(sprintf("Maximum over %s: %s = %s, p-value = %s, mid-p-value = %s\n", x[["unit"]],
                names(mx$statistic), fmt(mx$statistic, digits),
                format.pval(mx$p.value, digits = max(1L, digits - 3L)),
                fmt(mx$mid.p.value, digits)))
  }
  if (!is.null(x$linear)) {
    cat(sprintf("T = %s, its permutation mean = %s and standard deviation = %s\n",
                fmt(x$linear[["T"]], digits), fmt(x$linear[["E T"]], digits),
                fmt(x$linear[["sd T"]], digits)))
  }
  if (identical(x$kind, "two_table")) {
    cat(sprintf("Chains: %d of %s iterations each (%d samples after %d burn-in, thinned by %d), seed %d\n",
                x$chains, format(x$iterations, big.mark = ",", scientific = FALSE), x$n_samples,
                x$burn_in, x$thin, x$seed))
    cat(sprintf("Mid-p-values of the chains: %s; Monte Carlo standard error: %s\n",
                paste(fmt(x$chain.p.values, digits), collapse = ", "),
                if (is.na(x$p.value.se)) "needs 2 chains" else fmt(x$p.value.se, digits)))
    cat(sprintf("Acceptance rate: %s\n", fmt(x$acceptance.rate, digits)))
    cat(sprintf("Probability of the values of T1 with mid-p-value <= %s: %s\n",
                format(x$alpha), fmt(x$alpha.mass, digits)))
  }
  units <- x[["units"]]
  if (!is.null(units)) {
    shown <- units[order(units$p.value, -units$statistic), , drop = FALSE]
    n <- max(0L, as.integer(n))
    cat(sprintf("\nPer %s, by p-value:\n", sub("s$", "", x[["unit"]])))
    print(utils_head_df(shown, n), digits = max(1L, digits - 3L), row.names = FALSE)
    if (nrow(shown) > n) cat(sprintf("... and %d more\n", nrow(shown) - n))
  }
  cat("\n")
  invisible(x)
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
  if (is.null(main)) main <- sprintf("Null sample of %d values and the observed %s", x$B, label)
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
                 xlab = if (what == "p.value") "p-value" else names(x[["max"]]$statistic)), args))
  if (what == "p.value") graphics::abline(v = 0.05, lty = 2)
}

# Heat map of the per-edge statistics or p-values of the network test.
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
    main <- if (what == "p.value") "Per-edge p-values" else "Per-edge heterogeneity Q"
  }
  # Room for the variable names below and to the left of the map.
  room <- max(graphics::strwidth(vars, units = "inches")) / graphics::par("csi") + 1.5
  old_par <- graphics::par(mar = c(room, room, 4, 2))
  on.exit(graphics::par(old_par))
  graphics::image(seq_len(p), seq_len(p), shade[, rev(seq_len(p)), drop = FALSE], col = cols,
                  zlim = zlim, axes = FALSE, xlab = "", ylab = "", main = main, ...)
  graphics::axis(1, at = seq_len(p), labels = vars, las = 2, tick = FALSE)
  graphics::axis(2, at = seq_len(p), labels = rev(vars), las = 1, tick = FALSE)
  if (p <= 12L) {
    cells <- which(!is.na(m), arr.ind = TRUE)
    # White on the darkest third of the colour scale.
    dark <- (shade[cells] - zlim[1]) / (zlim[2] - zlim[1])
    graphics::text(cells[, 1], p + 1 - cells[, 2], format(m[cells], digits = 2),
                   col = ifelse(dark > 2 / 3, "white", "black"))
  }
  graphics::box()
}
