// Multi-variable association test: K categorical variables measured on the
// same observations, each cross-tabulated against one grouping, with the
// per-variable statistics combined by their sum and by their maximum.
#ifndef VANTREL_MULTI_H
#define VANTREL_MULTI_H

#include <cstdint>

#include "../mc/mc.h"

// Statistic of one categorical variable against the grouping. Tabulates the
// level codes against the group labels into the first n_groups * n_levels
// entries of level_table (cell of group g and level j at g * n_levels + j),
// then returns Pearson's chi-square (ordinal == 0) or the between-group sum of
// squares of the mean level score (ordinal != 0). group_sizes are used as
// passed in. Allocates nothing and validates nothing: every code must lie in
// [0, n_levels), every label in [0, n_groups), and with n_obs > 0 both counts
// must be at least 1.
double group_level_statistic(const std::int32_t* codes, const std::int32_t* labels,
                             std::int32_t n_obs, std::int32_t n_groups, std::int32_t n_levels,
                             const std::int32_t* group_sizes, std::int32_t* level_table,
                             std::int32_t ordinal);

// The statistic of an already filled table whose rows lie row_stride entries
// apart (row_stride >= n_levels); group_level_statistic is this with
// row_stride == n_levels. Reads only the n_levels leading cells of each row.
double level_table_statistic(const std::int32_t* level_table, std::int32_t row_stride,
                             std::int32_t n_obs, std::int32_t n_groups, std::int32_t n_levels,
                             const std::int32_t* group_sizes, std::int32_t ordinal);

// The replicates of the multi-variable test: what every replicate reads, the
// scratch each thread takes once for its block, and the replicate itself.
struct multi_body {
    const std::int32_t* codes;     // N x K, variable k at k * N
    const std::int32_t* n_levels;  // K
    mc_unit_replicates common;
    std::int32_t n_vars;
    std::int32_t n_groups;
    std::int32_t ordinal;
    std::int32_t max_levels;
    const mc_bounds* bounds;  // the relabelling's shuffle bounds (divide.h), or NULL

    struct scratch {
        mc_owned<std::int32_t> new_labels;    // N relabelled groups, then row offsets
        mc_owned<std::int32_t> table;         // the count tables of up to four variables
        mc_owned<std::int32_t> group_sizes;   // n_groups, recounted by every replicate
        mc_owned<std::int32_t> cluster_copy;  // n_clusters, the shuffled cluster table
        mc_owned<double> stats;               // K statistics of one replicate
    };
    bool allocate(scratch& s) const;
    // Replicate r: relabels, recounts the groups, recomputes the K statistics,
    // stores their sum and maximum in null_sum[r] and null_max[r] and returns
    // the statistics.
    const double* run(scratch& s, std::int32_t r) const;
};

#include <R_ext/Visibility.h>

// .C entry point. Arguments: codes (N x K, observation i of variable k at
// k * N + i), n_obs, n_vars, n_groups, labels, n_levels (K), cluster_ids,
// n_clusters (below 1: observations relabelled one by one), ordinal, n_rep,
// seed; outputs result (12 doubles, the combined result), stat_obs (K) and
// p_var (K). Refused input or working memory of the call leaves every output
// untouched; a refused replicate scratch of any thread makes every element of
// all three NaN.
extern "C" attribute_visible void C_vn_multi(std::int32_t* codes, std::int32_t* n_obs,
                                             std::int32_t* n_vars, std::int32_t* n_groups,
                                             std::int32_t* labels, std::int32_t* n_levels,
                                             std::int32_t* cluster_ids, std::int32_t* n_clusters,
                                             std::int32_t* ordinal, std::int32_t* n_rep,
                                             std::int32_t* seed, double* result,
                                             double* stat_obs, double* p_var);

#endif
