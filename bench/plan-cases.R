# The tests that bench/plans.R times under future plans and tools/slurm-check
# runs under a real scheduler: a network test of B replicates (enough work to
# go to the workers) and three cheap tests, each under a second, that stay
# in the calling process under any plan. Needs vantrel attached.
set.seed(1)
net_x <- matrix(rnorm(200 * 150), 200)
net_g <- rep(1:3, length.out = 200)
tab56 <- matrix(rpois(30, 50), 5)
multi_x <- as.data.frame(lapply(1:20, function(j) factor(sample(letters[1:4], 500, TRUE))))
multi_g <- rep(1:3, length.out = 500)

network_test <- function(B) vn_network_test(net_x, net_g, B = B, seed = 1)

cheap_tests <- list(
  table = function() vn_table_test(tab56, B = 2e5, seed = 2),
  multi = function() vn_multi_test(multi_x, multi_g, B = 2e4, seed = 3),
  null = function() vn_table_null(matrix(c(200L, 150L, 170L, 180L), 2), B = 1e5, seed = 4))
