// Limits of the compiled core that the R layer checks too, stated once for
// C++; each names its twin in R. (The 64-group limit of the network test is
// diffnet_max_groups in diffnet/diffnet.h, the statistic codes of the table
// tests are in rc/rc.h.)
#ifndef VANTREL_MC_LIMITS_H
#define VANTREL_MC_LIMITS_H

#include <cstdint>

// The largest count, size, total or number of iterations the routines take:
// they are R integers (int32) and every index of an array is formed in 32
// bits. R twin: int_max in R/checks.R (.Machine$integer.max).
constexpr std::int64_t mc_int32_limit = 2147483647;

#endif
