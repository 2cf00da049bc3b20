// Permutation test of a correlation network for differences between groups:
// per-edge heterogeneity, its sum and maximum over edges, per-edge p-values.

#include "../mc/contract.h"

#include <cstring>

#include "../mc/divide.h"
#include "../mc/mc.h"
#include "diffnet.h"

namespace {

// The edges of at most diffnet_row_block first variables.
std::int64_t block_edges(std::int32_t n_vars) {
    const std::int64_t rows = n_vars - 1 < diffnet_row_block ? n_vars - 1 : diffnet_row_block;
    return rows * (n_vars - 1);
}

}  // namespace

void diffnet_body::scratch::add_counts() {
    if (pending == 0 || !counts) return;
#pragma omp critical
    for (std::int32_t e = 0; e < n_edges; ++e) exceed_count[e] += counts[e];
    std::memset(counts.ptr, 0, static_cast<std::size_t>(n_edges));
    pending = 0;
}

bool diffnet_body::allocate(scratch& s) const {
    s.exceed_count = exceed_count;
    s.n_edges = n_edges;
    s.pending = 0;
    return s.permuted.reset(mc_alloc<std::int32_t>(common.relabel.n_obs)) &&
           s.edges.allocate(common.relabel.n_obs, n_vars, n_groups) &&
           s.q_block.reset(mc_alloc<double>(block_edges(n_vars))) &&
           s.counts.reset(mc_alloc_zeroed<std::uint8_t>(n_edges)) &&
           s.cluster_copy.reset(mc_alloc<std::int32_t>(mc_cluster_scratch_size(common.relabel)));
}

// The statistics of a block of rows are summed, compared with the observed
// ones and counted as soon as they are formed; the sum adds them in edge
// order, and the maximum starts from the first edge and is replaced only by a
// strictly greater value (mc_sum_max), so the sum and maximum are those of
// all edges' statistics in one array. Nothing a replicate leaves in the
// scratch reaches the next one except the pending counts.
const double* diffnet_body::run(scratch& work, std::int32_t r) const {
    common.relabel_replicate(r, bounds, work.cluster_copy.ptr, work.permuted.ptr);
    edge_prepare(x, work.permuted.ptr, &work.edges);
    double sum = 0.0;
    double max = 0.0;
    const double* const q = work.q_block.ptr;
    std::uint8_t* const counts = work.counts.ptr;
    for (std::int32_t a0 = 0; a0 + 1 < n_vars; a0 += diffnet_row_block) {
        const std::int32_t a1 = a0 + diffnet_row_block < n_vars - 1 ? a0 + diffnet_row_block
                                                                    : n_vars - 1;
        edge_rows(&work.edges, a0, a1, work.q_block.ptr);
        const std::int64_t base = diffnet_edge_index(a0, a0 + 1, n_vars);
        const std::int64_t n_q = diffnet_edge_index(a1 - 1, n_vars - 1, n_vars) + 1 - base;
        if (a0 == 0) max = q[0];
        for (std::int64_t e = 0; e < n_q; ++e) {
            sum += q[e];
            if (q[e] > max) max = q[e];
        }
        const double* const observed = q_obs + base;
        std::uint8_t* const c = counts + base;
#pragma omp simd
        for (std::int64_t e = 0; e < n_q; ++e) {
            const double threshold = observed[e] - mc_tie_tolerance_for(observed[e]);
            c[e] += q[e] >= threshold ? 1 : 0;
        }
    }
    common.null_sum[r] = sum;
    common.null_max[r] = max;
    if (++work.pending == diffnet_counts_flush) work.add_counts();
    return nullptr;
}

// Every precondition of the relabelling and of the edge statistic that the
// data can break is checked here, before anything is allocated or written: a
// call that breaks one returns with every output untouched. The checks are
// 2 to diffnet_max_groups groups, at least two variables, a non-negative
// number of observations, at most a 32-bit count of edges, every label in
// [0, n_groups), and in cluster mode every identifier in [0, n_clusters) and
// no cluster without observations (its table entry would stay -1 and could be
// shuffled onto real observations). Sets n_edges, P(P-1)/2.
static bool diffnet_inputs_usable(std::int32_t n_obs, std::int32_t n_vars, std::int32_t n_groups,
                                  const std::int32_t* labels, const std::int32_t* cluster_ids,
                                  std::int32_t n_clusters, std::int32_t* n_edges) {
    if (n_groups < 2 || n_groups > diffnet_max_groups || n_vars < 2) return false;
    // In 64 bits, and only for an accepted P: P(P-1)/2 outgrows 32 bits well
    // before P does, and P - 1 itself overflows for the most negative P.
    const std::int64_t n_edges_wide = static_cast<std::int64_t>(n_vars) * (n_vars - 1) / 2;
    if (n_obs < 0 || n_edges_wide > mc_int32_limit) return false;
    if (!mc_labels_in_range(labels, n_obs, n_groups)) return false;
    // A refused scratch in this check also ends the call with nothing written.
    if (n_clusters >= 1 && !mc_clusters_usable(cluster_ids, n_obs, n_clusters)) return false;
    *n_edges = static_cast<std::int32_t>(n_edges_wide);
    return true;
}

extern "C" void C_vn_diffnet(double* x, std::int32_t* n_obs, std::int32_t* n_vars,
                             std::int32_t* n_groups, std::int32_t* labels,
                             std::int32_t* cluster_ids, std::int32_t* n_clusters,
                             std::int32_t* n_rep, std::int32_t* seed, double* result,
                             double* q_obs, double* p_edge) {
    const std::int32_t n = *n_obs;
    const std::int32_t p = *n_vars;
    const std::int32_t g = *n_groups;
    const std::int32_t nc = *n_clusters;
    const std::int32_t b = *n_rep;
    std::int32_t n_edges = 0;
    if (!diffnet_inputs_usable(n, p, g, labels, cluster_ids, nc, &n_edges)) return;

    // Everything is taken before anything is written: a refusal, or a
    // negative B (a request for a negative count), leaves every output as the
    // caller gave it. B == 0 runs no replicate.
    mc_unit_arrays arrays;
    {
        edge_scratch observed;
        if (!observed.allocate(n, p, g) ||
            !mc_take_unit_arrays(b, n_edges, labels, cluster_ids, n, nc, &arrays)) {
            return;
        }
        edge_heterogeneity(x, labels, &observed, q_obs);
    }
    const mc_sum_max_pair combined = mc_sum_max(q_obs, n_edges);
    result[0] = combined.sum;
    result[1] = combined.max;
    // Every replicate shuffles the same number of labels: one table of the
    // shuffle's bounds (a cache from malloc, see divide.h) serves them all.
    const mc_bounds_owned bounds(nc >= 1 ? nc : n, b);
    const diffnet_body body{x,       mc_unit_common(arrays, labels, cluster_ids, n, nc, *seed),
                            p,       g,
                            n_edges, q_obs,
                            arrays.exceed_count.ptr, &bounds.bounds};
    // The body counts the exceedances itself (no units for the driver). When
    // a thread's scratch is refused, every element of the three outputs is NaN.
    if (!mc_run_replicates(b, body)) {
        mc_fill_nan(result, mc_combined_size);
        mc_fill_nan(q_obs, n_edges);
        mc_fill_nan(p_edge, n_edges);
        return;
    }
    mc_fill_combined(result, arrays.null_sum.ptr, arrays.null_max.ptr, b);
    mc_unit_pvalues(arrays.exceed_count.ptr, n_edges, b, p_edge);
}
