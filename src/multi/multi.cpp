// Multi-variable test: K categorical variables against one grouping, combined
// by sum and maximum, with a null distribution from relabelling single
// observations or whole clusters.
#include <climits>

#include "../mc/mc.h"
#include "multi.h"

namespace {

// Read-only record handed to every replicate.
struct multi_shared {
    const std::int32_t* codes;           // N x K, variable k at k * N
    const std::int32_t* labels;          // N
    const std::int32_t* n_levels;        // K
    const std::int32_t* cluster_ids;     // N, read only with clusters
    const std::int32_t* seed;            // the caller's seed argument
    const double* stat_obs;              // K observed statistics
    const std::int32_t* cluster_labels;  // n_clusters, or null without clusters
    double* null_sum;                    // B, slot r written by replicate r only
    double* null_max;                    // B
    std::int32_t* exceed_count;          // K, updated inside the critical section
    std::int32_t n_obs;
    std::int32_t n_vars;
    std::int32_t n_groups;
    std::int32_t n_clusters;
    std::int32_t n_rep;
    std::int32_t ordinal;
    std::int32_t max_levels;
};

const std::int32_t* variable_codes(const std::int32_t* codes, std::int32_t n_obs, std::int32_t k) {
    return codes + static_cast<std::int64_t>(k) * n_obs;
}

// Input the computation cannot use safely. Nothing of it is defined by the
// statistic or the relabelling, and any of it would make the tabulation or the
// relabelling index outside an array, so the call is refused before anything
// is written: negative N, K or n_groups; N > 0 with no groups or with a
// variable of no levels; a level code outside [0, n_levels[k]); a label
// outside [0, n_groups); with clusters, an identifier outside [0, n_clusters)
// or a cluster no observation belongs to (its label -1 could reach
// observations through the shuffle); a count table n_groups * max_levels
// beyond 32 bits. With N == 0 nothing is tabulated, so levels below 1 are
// harmless there. Sets max_levels, the largest entry of n_levels (0 with
// no variables). The cluster check takes scratch memory; when that is refused
// the call is refused too.
bool multi_inputs_usable(const std::int32_t* codes, std::int32_t n_obs, std::int32_t n_vars,
                         std::int32_t n_groups, const std::int32_t* labels,
                         const std::int32_t* n_levels, const std::int32_t* cluster_ids,
                         std::int32_t n_clusters, std::int32_t* max_levels) {
    if (n_obs < 0 || n_vars < 0 || n_groups < 0) return false;
    std::int32_t largest = 0;
    for (std::int32_t k = 0; k < n_vars; ++k) {
        if (n_levels[k] > largest) largest = n_levels[k];
    }
    if (static_cast<std::int64_t>(n_groups) * largest > INT32_MAX) return false;
    if (n_obs > 0) {
        if (n_groups < 1) return false;
        for (std::int32_t k = 0; k < n_vars; ++k) {
            if (n_levels[k] < 1) return false;
            if (!mc_labels_in_range(variable_codes(codes, n_obs, k), n_obs, n_levels[k])) {
                return false;
            }
        }
        if (!mc_labels_in_range(labels, n_obs, n_groups)) return false;
    }
    if (n_clusters >= 1 && !mc_clusters_usable(cluster_ids, n_obs, n_clusters)) return false;
    *max_levels = largest;
    return true;
}

void count_groups(const std::int32_t* labels, std::int32_t n_obs, std::int32_t* group_sizes) {
    for (std::int32_t i = 0; i < n_obs; ++i) ++group_sizes[labels[i]];
}

// The replicate tabulates into table_copies interleaved copies of the count
// table and adds them up afterwards: consecutive observations that fall in the
// same cell then increment different memory, which keeps the increments from
// waiting on one another. The counts are integers, so the folded table is the
// table of group_level_statistic to the last count.
constexpr std::int32_t table_copies = 4;

// Counts one variable into table copy 0 (cells table_cells apart between
// copies, rows max_levels apart), with row_offsets[i] = label * max_levels.
void tabulate_variable(const std::int32_t* codes, const std::int32_t* row_offsets,
                       std::int32_t n_obs, std::int32_t table_cells, std::int32_t* table) {
    for (std::int32_t c = 0; c < table_copies * table_cells; ++c) table[c] = 0;
    std::int32_t* t1 = table + table_cells;
    std::int32_t* t2 = t1 + table_cells;
    std::int32_t* t3 = t2 + table_cells;
    std::int32_t i = 0;
    for (; i + table_copies <= n_obs; i += table_copies) {
        ++table[row_offsets[i] + codes[i]];
        ++t1[row_offsets[i + 1] + codes[i + 1]];
        ++t2[row_offsets[i + 2] + codes[i + 2]];
        ++t3[row_offsets[i + 3] + codes[i + 3]];
    }
    for (; i < n_obs; ++i) ++table[row_offsets[i] + codes[i]];
    for (std::int32_t c = 0; c < table_cells; ++c) table[c] += t1[c] + t2[c] + t3[c];
}

// One replicate: relabel, recount the groups, recompute the K statistics and
// store their sum and maximum in slot r.
//
// The statistics equal those of group_level_statistic bit for bit: the same
// counts reach the same level_table_statistic. Only the table's layout
// differs: rows max_levels apart for every variable, so that each
// observation's row offset is formed once per replicate rather than once per
// variable, and table_copies copies of it (see tabulate_variable).
void multi_replicate(const void* shared, std::int32_t r) {
    const multi_shared& s = *static_cast<const multi_shared*>(shared);
    mc_stream stream = mc_stream_init(*s.seed, r);
    const std::int32_t table_cells = s.n_groups * s.max_levels;

    mc_owned<std::int32_t> new_labels(mc_alloc<std::int32_t>(s.n_obs));
    mc_owned<std::int32_t> table(
        mc_alloc<std::int32_t>(static_cast<std::int64_t>(table_copies) * table_cells));
    mc_owned<std::int32_t> group_sizes(mc_alloc_zeroed<std::int32_t>(s.n_groups));
    mc_owned<double> stats(mc_alloc<double>(s.n_vars));
    if (!new_labels || !table || !group_sizes || !stats ||
        !mc_permute_groups(s.labels, s.cluster_ids, s.cluster_labels, s.n_obs, s.n_clusters,
                           stream, new_labels.ptr)) {
        s.null_sum[r] = 0.0;
        s.null_max[r] = 0.0;
        return;
    }
    // Relabelling by clusters can change the group sizes.
    count_groups(new_labels.ptr, s.n_obs, group_sizes.ptr);
    std::int32_t* row_offsets = new_labels.ptr;  // the labels are not needed any more
    for (std::int32_t i = 0; i < s.n_obs; ++i) row_offsets[i] *= s.max_levels;

    for (std::int32_t k = 0; k < s.n_vars; ++k) {
        tabulate_variable(variable_codes(s.codes, s.n_obs, k), row_offsets, s.n_obs, table_cells,
                          table.ptr);
        stats[k] = level_table_statistic(table.ptr, s.max_levels, s.n_obs, s.n_groups,
                                         s.n_levels[k], group_sizes.ptr, s.ordinal);
    }
    // With no variables both slots are 0.0 and nothing is counted, but the
    // critical section is still passed once.
    const mc_sum_max_pair combined = mc_sum_max(stats.ptr, s.n_vars);
    s.null_sum[r] = combined.sum;
    s.null_max[r] = combined.max;
    mc_count_exceedances_locked(stats.ptr, s.stat_obs, s.n_vars, s.exceed_count);
}

}  // namespace

extern "C" void C_vn_multi(std::int32_t* codes, std::int32_t* n_obs, std::int32_t* n_vars,
                           std::int32_t* n_groups, std::int32_t* labels, std::int32_t* n_levels,
                           std::int32_t* cluster_ids, std::int32_t* n_clusters,
                           std::int32_t* ordinal, std::int32_t* n_rep, std::int32_t* seed,
                           double* result, double* stat_obs, double* p_var) {
    const std::int32_t n = *n_obs;
    const std::int32_t k_vars = *n_vars;
    const std::int32_t groups = *n_groups;
    const std::int32_t clusters = *n_clusters;
    const std::int32_t ord = *ordinal;
    const std::int32_t b = *n_rep;

    std::int32_t max_levels = 0;
    if (!multi_inputs_usable(codes, n, k_vars, groups, labels, n_levels, cluster_ids, clusters,
                             &max_levels)) {
        return;
    }

    // A negative B is refused here like any failed allocation: nothing is
    // written. B == 0 runs no replicate; the summaries are then those of an
    // empty null sample (1, 1, NaN, NaN), the largest null values NaN, and
    // every per-variable p-value 1.
    mc_owned<std::int32_t> group_sizes(mc_alloc_zeroed<std::int32_t>(groups));
    mc_owned<double> null_sum(mc_alloc<double>(b));
    mc_owned<double> null_max(mc_alloc<double>(b));
    mc_owned<std::int32_t> exceed_count(mc_alloc_zeroed<std::int32_t>(k_vars));
    if (!group_sizes || !null_sum || !null_max || !exceed_count) return;

    count_groups(labels, n, group_sizes.ptr);
    {
        mc_owned<std::int32_t> table(
            mc_alloc<std::int32_t>(static_cast<std::int64_t>(groups) * max_levels));
        if (!table) return;
        for (std::int32_t k = 0; k < k_vars; ++k) {
            stat_obs[k] = group_level_statistic(variable_codes(codes, n, k), labels, n, groups,
                                                n_levels[k], group_sizes.ptr, table.ptr, ord);
        }
    }
    const mc_sum_max_pair observed = mc_sum_max(stat_obs, k_vars);  // 0 and 0 with no variables
    result[0] = observed.sum;
    result[1] = observed.max;

    mc_owned<std::int32_t> cluster_labels;
    if (clusters >= 1) {
        cluster_labels.ptr = mc_build_cluster_labels(labels, cluster_ids, n, clusters);
        if (!cluster_labels) return;
    }

    multi_shared shared;
    shared.codes = codes;
    shared.labels = labels;
    shared.n_levels = n_levels;
    shared.cluster_ids = cluster_ids;
    shared.seed = seed;
    shared.stat_obs = stat_obs;
    shared.cluster_labels = cluster_labels.ptr;
    shared.null_sum = null_sum.ptr;
    shared.null_max = null_max.ptr;
    shared.exceed_count = exceed_count.ptr;
    shared.n_obs = n;
    shared.n_vars = k_vars;
    shared.n_groups = groups;
    shared.n_clusters = clusters;
    shared.n_rep = b;
    shared.ordinal = ord;
    shared.max_levels = max_levels;
    mc_run_replicates(b, multi_replicate, &shared);

    mc_fill_combined(result, null_sum.ptr, null_max.ptr, b);
    mc_unit_pvalues(exceed_count.ptr, k_vars, b, p_var);
}
