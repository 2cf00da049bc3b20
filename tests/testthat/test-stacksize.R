# Worker threads of the OpenMP runtime may have small stacks: OMP_STACKSIZE=16K
# is the smallest that the runtime accepts. The replicates keep their working
# arrays in their scratch, not on the stack, so every routine runs there and
# gives the same bits as with the default stacks of this session.

test_that("every routine runs on worker stacks of 16 KB and gives the same results", {
  skip_on_cran()
  skip_on_os("windows")
  code <- '
    set.seed(42)
    x <- matrix(rnorm(240), 60)
    wide <- matrix(rnorm(70 * 150), 70)  # two chunks of variables per observation
    many <- matrix(rnorm(400 * 6), 400)
    forms <- lapply(1:3, function(k) crossprod(matrix(rnorm(40 * 40), 40)))
    big_forms <- list(diag(300), crossprod(matrix(rnorm(300 * 300), 300)))
    d <- data.frame(a = rep(1:3, 40), b = rep(1:4, each = 30), c = rep(1:2, 60))
    list(
      network = vn_network_test(x, rep(1:3, each = 20), B = 300, seed = 7),
      network_wide = vn_network_test(wide, rep(1:5, 14), B = 20, seed = 8),
      network_groups = vn_network_test(many, rep(1:64, length.out = 400), B = 20, seed = 9),
      network_clusters = vn_network_test(x, rep(1:3, each = 20), cluster = rep(1:30, each = 2),
                                         B = 100, seed = 10),
      table = vn_table_test(occupationalStatus, B = 300, seed = 5),
      table_lr = vn_table_test(occupationalStatus, statistic = "lr", B = 300, seed = 5),
      table_null = vn_table_null(occupationalStatus, statistic = "linear", B = 300, seed = 5),
      two_table = vn_two_table_test(matrix(c(12, 5, 7, 9, 3, 8), 2),
                                    matrix(c(6, 8, 9, 4, 7, 2), 2), n_samples = 2000,
                                    burn_in = 100, chains = 2, max_se = 1, seed = 3),
      multi = vn_multi_test(d, rep(1:3, each = 40), B = 300, seed = 11),
      multi_clusters = vn_multi_test(d, rep(1:3, each = 40), cluster = rep(1:60, each = 2),
                                     B = 300, seed = 12),
      maxquad = vn_maxquad(forms, B = 300, seed = 13),
      maxquad_plain = vn_maxquad(big_forms, B = 20, seed = 14),
      pvalue = vn_pvalue(1.5, rnorm(1000))
    )'
  old <- Sys.getenv("OMP_STACKSIZE", unset = NA)
  on.exit(if (is.na(old)) Sys.unsetenv("OMP_STACKSIZE") else Sys.setenv(OMP_STACKSIZE = old))
  Sys.setenv(OMP_STACKSIZE = "16K")
  small <- in_child_r(code, threads = 2L, timeout = 300)
  if (is.na(old)) Sys.unsetenv("OMP_STACKSIZE") else Sys.setenv(OMP_STACKSIZE = old)
  expect_identical(small, eval(parse(text = code)))
})
