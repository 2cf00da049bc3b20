// Parallel replicate driver: one OpenMP region, static contiguous blocks.
#ifdef _OPENMP
#include <omp.h>
#endif

#include "mc.h"

mc_block mc_static_block(std::int32_t n_rep, std::int32_t n_threads, std::int32_t thread) {
    const std::int32_t q = n_rep / n_threads;
    const std::int32_t m = n_rep % n_threads;
    if (thread < m) return mc_block{thread * (q + 1), thread * (q + 1) + q + 1};
    return mc_block{thread * q + m, thread * q + m + q};
}

void mc_run_replicates(std::int32_t n_rep, mc_replicate_body body, const void* shared) {
    if (n_rep <= 0) return;
#pragma omp parallel
    {
#ifdef _OPENMP
        const std::int32_t n_threads = omp_get_num_threads();
        const std::int32_t thread = omp_get_thread_num();
#else
        const std::int32_t n_threads = 1;
        const std::int32_t thread = 0;
#endif
        const mc_block block = mc_static_block(n_rep, n_threads, thread);
        for (std::int32_t r = block.start; r < block.end; ++r) body(shared, r);
    }
}
