# Exact permutation distributions of small tables, computed without the
# package, for tests against enumeration.

# Every table with row totals r and column totals cc, with its probability
# under independence given both margins (multiple hypergeometric).
tables_with_margins <- function(r, cc) {
  rows_under <- function(total, cap) {
    if (length(cap) == 1L) return(if (total <= cap) list(total) else list())
    out <- list()
    for (x in 0:min(total, cap[1])) {
      for (rest in rows_under(total - x, cap[-1])) out[[length(out) + 1L]] <- c(x, rest)
    }
    out
  }
  build <- function(i, cap) {
    if (i == length(r)) return(if (sum(cap) == r[i]) list(matrix(cap, 1)) else list())
    out <- list()
    for (row in rows_under(r[i], cap)) {
      for (rest in build(i + 1L, cap - row)) out[[length(out) + 1L]] <- rbind(row, rest)
    }
    out
  }
  tabs <- build(1L, cc)
  n <- sum(r)
  logp <- vapply(tabs, function(m) {
    sum(lfactorial(r)) + sum(lfactorial(cc)) - lfactorial(n) - sum(lfactorial(m))
  }, numeric(1))
  list(tables = tabs, prob = exp(logp))
}

exact_linear <- function(tab, rs, cs) {
  all <- tables_with_margins(rowSums(tab), colSums(tab))
  t_all <- vapply(all$tables, function(m) sum(outer(rs, cs) * m), numeric(1))
  t_obs <- sum(outer(rs, cs) * tab)
  mu <- sum(all$prob * t_all)
  sd <- sqrt(sum(all$prob * (t_all - mu)^2))
  eps <- 1e-9 * max(1, abs(t_obs))
  list(total = sum(all$prob), mean = mu, sd = sd, z = (t_obs - mu) / sd,
       p = c(greater = sum(all$prob[t_all >= t_obs - eps]),
             less = sum(all$prob[t_all <= t_obs + eps]),
             two.sided = sum(all$prob[abs(t_all - mu) >= abs(t_obs - mu) - eps])))
}
