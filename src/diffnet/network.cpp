// Permutation test of a correlation network for differences between groups:
// per-edge heterogeneity, its sum and maximum over edges, per-edge p-values.
#include <climits>

#include "../mc/divide.h"
#include "../mc/mc.h"
#include "diffnet.h"

void diffnet_replicate(const void* shared, std::int32_t replicate) {
    const diffnet_shared& s = *static_cast<const diffnet_shared*>(shared);
    mc_stream stream = mc_stream_init(s.seed, replicate);
    const std::int64_t groups = s.n_groups;
    mc_owned<std::int32_t> permuted(mc_alloc<std::int32_t>(s.n_obs));
    mc_owned<double> group_sum(mc_alloc<double>(groups * s.n_vars));
    mc_owned<double> group_sumsq(mc_alloc<double>(groups * s.n_vars));
    mc_owned<double> group_cross(mc_alloc<double>(groups * s.n_edges));
    mc_owned<double> group_count(mc_alloc<double>(groups));
    mc_owned<double> q_edge(mc_alloc<double>(s.n_edges));
    if (!permuted || !group_sum || !group_sumsq || !group_cross || !group_count || !q_edge ||
        !mc_permute_groups(s.labels, s.cluster_ids, s.cluster_labels, s.n_obs, s.n_clusters,
                           stream, permuted.ptr, s.bounds)) {
        s.null_sum[replicate] = 0.0;
        s.null_max[replicate] = 0.0;
        return;
    }
    edge_heterogeneity(s.x, permuted.ptr, s.n_obs, s.n_vars, s.n_groups, s.n_edges,
                       group_sum.ptr, group_sumsq.ptr, group_cross.ptr, group_count.ptr,
                       q_edge.ptr);
    const mc_sum_max_pair sm = mc_sum_max(q_edge.ptr, s.n_edges);
    s.null_sum[replicate] = sm.sum;
    s.null_max[replicate] = sm.max;
    mc_count_exceedances_locked(q_edge.ptr, s.q_obs, s.n_edges, s.exceed_count);
}

// Every precondition of the relabelling and of the edge statistic that the
// data can break is checked here, before anything is allocated or written: a
// call that breaks one returns with every output untouched, as a call with a
// rejected number of groups or variables does. The checks are a negative
// number of observations, more edges than a 32-bit count holds, a label
// outside [0, n_groups), and in cluster mode an identifier outside
// [0, n_clusters) or a cluster without observations (its table entry would
// stay -1 and could be shuffled onto real observations). n_groups and n_vars
// are already known to be in range.
static bool diffnet_inputs_usable(std::int32_t n_obs, std::int64_t n_edges,
                                  const std::int32_t* labels, std::int32_t n_groups,
                                  const std::int32_t* cluster_ids, std::int32_t n_clusters) {
    if (n_obs < 0 || n_edges > INT32_MAX) return false;
    if (!mc_labels_in_range(labels, n_obs, n_groups)) return false;
    // A refused scratch in this check also ends the call with nothing written.
    return n_clusters < 1 || mc_clusters_usable(cluster_ids, n_obs, n_clusters);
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
    if (g < 2 || g > diffnet_max_groups || p < 2) return;
    // In 64 bits, and only for an accepted P: P(P-1)/2 outgrows 32 bits well
    // before P does, and P - 1 itself overflows for the most negative P.
    const std::int64_t n_edges_wide = static_cast<std::int64_t>(p) * (p - 1) / 2;
    if (!diffnet_inputs_usable(n, n_edges_wide, labels, g, cluster_ids, nc)) return;
    const std::int32_t n_edges = static_cast<std::int32_t>(n_edges_wide);

    // A negative number of replicates is refused by the allocator, so it
    // writes nothing either. With no replicates everything is still written:
    // the summaries of an empty sample, NaN for the largest null values, and
    // a p-value of 1 for every edge.
    mc_owned<double> null_sum(mc_alloc<double>(b));
    mc_owned<double> null_max(mc_alloc<double>(b));
    mc_owned<std::int32_t> exceed_count(mc_alloc_zeroed<std::int32_t>(n_edges));
    if (!null_sum || !null_max || !exceed_count) return;

    {
        const std::int64_t groups = g;
        mc_owned<double> group_sum(mc_alloc<double>(groups * p));
        mc_owned<double> group_sumsq(mc_alloc<double>(groups * p));
        mc_owned<double> group_cross(mc_alloc<double>(groups * n_edges));
        mc_owned<double> group_count(mc_alloc<double>(groups));
        if (!group_sum || !group_sumsq || !group_cross || !group_count) return;
        edge_heterogeneity(x, labels, n, p, g, n_edges, group_sum.ptr, group_sumsq.ptr,
                           group_cross.ptr, group_count.ptr, q_obs);
    }
    const mc_sum_max_pair observed = mc_sum_max(q_obs, n_edges);
    result[0] = observed.sum;
    result[1] = observed.max;

    mc_owned<std::int32_t> cluster_labels;
    if (nc >= 1) {
        cluster_labels.ptr = mc_build_cluster_labels(labels, cluster_ids, n, nc);
        if (!cluster_labels) return;
    }

    diffnet_shared shared;
    shared.x = x;
    shared.labels = labels;
    shared.cluster_ids = cluster_ids;
    shared.seed = *seed;
    shared.q_obs = q_obs;
    shared.cluster_labels = cluster_labels.ptr;
    shared.null_sum = null_sum.ptr;
    shared.null_max = null_max.ptr;
    shared.exceed_count = exceed_count.ptr;
    shared.n_obs = n;
    shared.n_vars = p;
    shared.n_groups = g;
    shared.n_clusters = nc;
    shared.n_rep = b;
    shared.n_edges = n_edges;
    // Every replicate shuffles the same number of labels.
    const mc_bounds_owned bounds(nc >= 1 ? nc : n, b);
    shared.bounds = &bounds.bounds;
    mc_run_replicates(b, diffnet_replicate, &shared);

    mc_fill_combined(result, null_sum.ptr, null_max.ptr, b);
    mc_unit_pvalues(exceed_count.ptr, n_edges, b, p_edge);
}
