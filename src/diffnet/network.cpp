// Permutation test of a correlation network for differences between groups:
// per-edge heterogeneity, its sum and maximum over edges, per-edge p-values.

#include "../mc/contract.h"

#include "../mc/divide.h"
#include "../mc/mc.h"
#include "diffnet.h"

bool diffnet_body::allocate(scratch& s) const {
    const std::int64_t groups = n_groups;
    return s.permuted.reset(mc_alloc<std::int32_t>(common.relabel.n_obs)) &&
           s.group_sum.reset(mc_alloc<double>(groups * n_vars)) &&
           s.group_sumsq.reset(mc_alloc<double>(groups * n_vars)) &&
           s.group_cross.reset(mc_alloc<double>(groups * n_edges)) &&
           s.group_count.reset(mc_alloc<double>(groups)) &&
           s.q_edge.reset(mc_alloc<double>(n_edges)) && s.edge.reset(mc_alloc<edge_work>(1)) &&
           s.cluster_copy.reset(mc_alloc<std::int32_t>(mc_cluster_scratch_size(common.relabel)));
}

// edge_heterogeneity clears its four accumulators itself and writes every
// entry of its work record before reading it, so nothing a replicate leaves
// in the scratch reaches the next one.
const double* diffnet_body::run(scratch& work, std::int32_t r) const {
    common.relabel_replicate(r, bounds, work.cluster_copy.ptr, work.permuted.ptr);
    edge_heterogeneity(x, work.permuted.ptr, common.relabel.n_obs, n_vars, n_groups, n_edges,
                       work.group_sum.ptr, work.group_sumsq.ptr, work.group_cross.ptr,
                       work.group_count.ptr, work.edge.ptr, work.q_edge.ptr);
    common.store(r, work.q_edge.ptr, n_edges);
    return work.q_edge.ptr;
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
    // caller gave it. B == 0 runs no replicate (see mc_finish_unit_test).
    const std::int64_t groups = g;
    mc_owned<double> group_sum(mc_alloc<double>(groups * p));
    mc_owned<double> group_sumsq(mc_alloc<double>(groups * p));
    mc_owned<double> group_cross(mc_alloc<double>(groups * n_edges));
    mc_owned<double> group_count(mc_alloc<double>(groups));
    mc_owned<edge_work> work(mc_alloc<edge_work>(1));
    mc_unit_arrays arrays;
    if (!group_sum || !group_sumsq || !group_cross || !group_count || !work ||
        !mc_take_unit_arrays(b, n_edges, labels, cluster_ids, n, nc, &arrays)) {
        return;
    }

    edge_heterogeneity(x, labels, n, p, g, n_edges, group_sum.ptr, group_sumsq.ptr, group_cross.ptr,
                       group_count.ptr, work.ptr, q_obs);
    // Every replicate shuffles the same number of labels: one table of the
    // shuffle's bounds (a cache from malloc, see divide.h) serves them all.
    const mc_bounds_owned bounds(nc >= 1 ? nc : n, b);
    const diffnet_body body{x, mc_unit_common(arrays, labels, cluster_ids, n, nc, *seed), p, g,
                            n_edges, &bounds.bounds};
    mc_finish_unit_test(body, b, arrays, q_obs, n_edges, result, p_edge);
}
