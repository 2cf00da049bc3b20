// The common part of the tests with units (the variables of the
// multi-variable test, the edges of the network test): null sums and maxima,
// exceedance counts and the cluster table taken before anything is written,
// then the replicates and the summaries.
#ifndef VANTREL_MC_UNITS_H
#define VANTREL_MC_UNITS_H

#include <cstdint>

#include "alloc.h"
#include "driver.h"
#include "relabel.h"
#include "summary.h"

// The arrays of one call: null_sum and null_max (n_rep each, element r
// written by replicate r only), exceed_count (n_units, zeroed) and, with
// clusters, the cluster table that every replicate reads.
struct mc_unit_arrays {
    mc_owned<double> null_sum;
    mc_owned<double> null_max;
    mc_owned<std::int32_t> exceed_count;
    mc_owned<std::int32_t> cluster_labels;
};

// What every replicate of a test with units shares besides the test's own
// data: the relabelling, the caller's seed and the null sums and maxima.
struct mc_unit_replicates {
    mc_relabelling relabel;
    std::int32_t seed;
    double* null_sum;  // B, element r written by replicate r only
    double* null_max;  // B

    // The labels of replicate r, from its stream (seed, r), into permuted;
    // the shuffle's remainders from the call's bounds (may be NULL).
    void relabel_replicate(std::int32_t r, const mc_bounds* bounds, std::int32_t* cluster_scratch,
                           std::int32_t* permuted) const {
        mc_stream stream = mc_stream_init(seed, r);
        mc_permute_groups(relabel, stream, cluster_scratch, permuted, bounds);
    }
    // Stores the sum and maximum of replicate r's unit statistics.
    void store(std::int32_t r, const double* unit_null, std::int32_t n_units) const {
        const mc_sum_max_pair combined = mc_sum_max(unit_null, n_units);
        null_sum[r] = combined.sum;
        null_max[r] = combined.max;
    }
};

// Takes the arrays, the cluster table built from labels and cluster_ids when
// n_clusters >= 1. False when any is refused, or n_rep is negative (refused
// as a request for a negative count).
inline bool mc_take_unit_arrays(std::int32_t n_rep, std::int32_t n_units,
                                const std::int32_t* labels, const std::int32_t* cluster_ids,
                                std::int32_t n_obs, std::int32_t n_clusters,
                                mc_unit_arrays* arrays) {
    if (!arrays->null_sum.reset(mc_alloc<double>(n_rep))) return false;
    if (!arrays->null_max.reset(mc_alloc<double>(n_rep))) return false;
    if (!arrays->exceed_count.reset(mc_alloc_zeroed<std::int32_t>(n_units))) return false;
    if (n_clusters < 1) return true;
    return arrays->cluster_labels.reset(
        mc_build_cluster_labels(labels, cluster_ids, n_obs, n_clusters));
}

// The shared part of the replicates of a call whose arrays are taken.
inline mc_unit_replicates mc_unit_common(const mc_unit_arrays& arrays, const std::int32_t* labels,
                                         const std::int32_t* cluster_ids, std::int32_t n_obs,
                                         std::int32_t n_clusters, std::int32_t seed) {
    const mc_relabelling relabel{labels, cluster_ids, arrays.cluster_labels.ptr, n_obs,
                                 n_clusters};
    return mc_unit_replicates{relabel, seed, arrays.null_sum.ptr, arrays.null_max.ptr};
}

// Writes the combined result and the unit p-values once the observed unit
// statistics are in unit_obs: elements 0 and 1 of result, n_rep replicates of
// body (which store null_sum[r], null_max[r] and return their unit
// statistics), then elements 2 to 11 and unit_p. With n_rep == 0 the
// summaries are those of an empty null sample (1, 1, NaN, NaN), the largest
// null values NaN and every unit p-value 1. When a thread's replicate scratch
// is refused, every element of result, unit_obs and unit_p is NaN.
template <class Body>
void mc_finish_unit_test(const Body& body, std::int32_t n_rep, const mc_unit_arrays& arrays,
                         double* unit_obs, std::int32_t n_units, double* result, double* unit_p) {
    const mc_sum_max_pair observed = mc_sum_max(unit_obs, n_units);  // 0 and 0 with no units
    result[0] = observed.sum;
    result[1] = observed.max;
    const mc_units units{unit_obs, n_units, arrays.exceed_count.ptr};
    if (!mc_run_replicates(n_rep, body, &units)) {
        mc_fill_nan(result, mc_combined_size);
        mc_fill_nan(unit_obs, n_units);
        mc_fill_nan(unit_p, n_units);
        return;
    }
    mc_fill_combined(result, arrays.null_sum.ptr, arrays.null_max.ptr, n_rep);
    mc_unit_pvalues(arrays.exceed_count.ptr, n_units, n_rep, unit_p);
}

#endif
