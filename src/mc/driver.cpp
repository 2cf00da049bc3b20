// Parallel replicate driver: the static block of each thread, the thread
// numbers of the region, and the locked addition of exceedance counts.
#include "contract.h"

#ifdef _OPENMP
#include <omp.h>
#endif

#include <limits>

#include "driver.h"

mc_block mc_static_block(std::int32_t n_rep, std::int32_t n_threads, std::int32_t thread) {
    const std::int32_t q = n_rep / n_threads;
    const std::int32_t m = n_rep % n_threads;
    if (thread < m) return mc_block{thread * (q + 1), thread * (q + 1) + q + 1};
    return mc_block{thread * q + m, thread * q + m + q};
}

std::int32_t mc_region_threads() {
#ifdef _OPENMP
    return omp_get_num_threads();
#else
    return 1;
#endif
}

std::int32_t mc_region_thread() {
#ifdef _OPENMP
    return omp_get_thread_num();
#else
    return 0;
#endif
}

void mc_add_counts_locked(const std::int32_t* counts, std::int32_t n_units,
                          std::int32_t* exceed_count) {
#pragma omp critical
    for (std::int32_t j = 0; j < n_units; ++j) exceed_count[j] += counts[j];
}

void mc_fill_nan(double* out, std::int64_t n) {
    for (std::int64_t k = 0; k < n; ++k) out[k] = std::numeric_limits<double>::quiet_NaN();
}
