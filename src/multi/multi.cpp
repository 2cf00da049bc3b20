// Multi-variable test: K categorical variables against one grouping, combined
// by sum and maximum, with a null distribution from relabelling single
// observations or whole clusters.
#include <climits>

#include "../mc/divide.h"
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
    double* null_sum;                    // B, element r written by replicate r only
    double* null_max;                    // B
    std::int32_t* exceed_count;          // K, updated inside the critical section
    std::int32_t n_obs;
    std::int32_t n_vars;
    std::int32_t n_groups;
    std::int32_t n_clusters;
    std::int32_t n_rep;
    std::int32_t ordinal;
    std::int32_t max_levels;
    const mc_bounds* bounds;             // the relabelling's shuffle bounds; may be empty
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

// A replicate tabulates table_slots variables at a time, in one pass over the
// observations, each variable into its own slot of the replicate's table.
// Each observation's row offset is then loaded once for all of them, and
// consecutive increments go to different tables, so that they do not wait on
// one another. A slot holds n_groups rows of max_levels cells; a variable
// with fewer levels uses the leading cells of each row.
constexpr std::int32_t table_slots = 4;

std::int32_t* table_slot(std::int32_t* table, std::int32_t slot, std::int32_t slot_cells) {
    return table + static_cast<std::int64_t>(slot) * slot_cells;
}

// Zeroes the cells of one slot that a variable of n_levels levels uses.
void clear_slot(std::int32_t* slot, std::int32_t n_groups, std::int32_t max_levels,
                std::int32_t n_levels) {
    for (std::int32_t g = 0; g < n_groups; ++g) {
        std::int32_t* row = slot + g * max_levels;
        for (std::int32_t j = 0; j < n_levels; ++j) row[j] = 0;
    }
}

// One replicate: relabel, recount the groups, recompute the K statistics and
// store their sum and maximum in element r of the null arrays.
//
// The statistics equal those of group_level_statistic bit for bit: the same
// counts reach the same level_table_statistic, only in another layout of the
// table (see table_slots). row_offsets[i] = label of i * max_levels.
void multi_replicate(const void* shared, std::int32_t r) {
    const multi_shared& s = *static_cast<const multi_shared*>(shared);
    mc_stream stream = mc_stream_init(*s.seed, r);
    const std::int32_t slot_cells = s.n_groups * s.max_levels;

    mc_owned<std::int32_t> new_labels(mc_alloc<std::int32_t>(s.n_obs));
    const std::int32_t slots = s.n_vars < table_slots ? s.n_vars : table_slots;
    mc_owned<std::int32_t> table(
        mc_alloc<std::int32_t>(static_cast<std::int64_t>(slots) * slot_cells));
    mc_owned<std::int32_t> group_sizes(mc_alloc_zeroed<std::int32_t>(s.n_groups));
    mc_owned<double> stats(mc_alloc<double>(s.n_vars));
    if (!new_labels || !table || !group_sizes || !stats ||
        !mc_permute_groups(s.labels, s.cluster_ids, s.cluster_labels, s.n_obs, s.n_clusters,
                           stream, new_labels.ptr, s.bounds)) {
        s.null_sum[r] = 0.0;
        s.null_max[r] = 0.0;
        return;
    }
    // Relabelling by clusters can change the group sizes.
    count_groups(new_labels.ptr, s.n_obs, group_sizes.ptr);
    std::int32_t* row_offsets = new_labels.ptr;  // the labels are not needed any more
    for (std::int32_t i = 0; i < s.n_obs; ++i) row_offsets[i] *= s.max_levels;

    for (std::int32_t k0 = 0; k0 < s.n_vars; k0 += table_slots) {
        const std::int32_t in_pass =
            s.n_vars - k0 < table_slots ? s.n_vars - k0 : table_slots;
        for (std::int32_t b = 0; b < in_pass; ++b) {
            clear_slot(table_slot(table.ptr, b, slot_cells), s.n_groups, s.max_levels, s.n_levels[k0 + b]);
        }
        if (in_pass == table_slots) {
            std::int32_t* t0 = table_slot(table.ptr, 0, slot_cells);
            std::int32_t* t1 = table_slot(table.ptr, 1, slot_cells);
            std::int32_t* t2 = table_slot(table.ptr, 2, slot_cells);
            std::int32_t* t3 = table_slot(table.ptr, 3, slot_cells);
            const std::int32_t* c0 = variable_codes(s.codes, s.n_obs, k0);
            const std::int32_t* c1 = variable_codes(s.codes, s.n_obs, k0 + 1);
            const std::int32_t* c2 = variable_codes(s.codes, s.n_obs, k0 + 2);
            const std::int32_t* c3 = variable_codes(s.codes, s.n_obs, k0 + 3);
            for (std::int32_t i = 0; i < s.n_obs; ++i) {
                const std::int32_t row = row_offsets[i];
                ++t0[row + c0[i]];
                ++t1[row + c1[i]];
                ++t2[row + c2[i]];
                ++t3[row + c3[i]];
            }
        } else {
            for (std::int32_t b = 0; b < in_pass; ++b) {
                const std::int32_t* codes = variable_codes(s.codes, s.n_obs, k0 + b);
                std::int32_t* slot = table_slot(table.ptr, b, slot_cells);
                for (std::int32_t i = 0; i < s.n_obs; ++i) ++slot[row_offsets[i] + codes[i]];
            }
        }
        for (std::int32_t b = 0; b < in_pass; ++b) {
            stats[k0 + b] = level_table_statistic(table_slot(table.ptr, b, slot_cells), s.max_levels,
                                                  s.n_obs, s.n_groups, s.n_levels[k0 + b],
                                                  group_sizes.ptr, s.ordinal);
        }
    }
    // With no variables both null values are 0.0 and nothing is counted, but
    // the critical section is still passed once.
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

    // Every replicate shuffles the same number of labels.
    const mc_bounds_owned bounds(clusters >= 1 ? clusters : n, b);
    // In the order of multi_shared's members.
    const multi_shared shared = {codes,        labels,           n_levels,   cluster_ids,
                                 seed,         stat_obs,         cluster_labels.ptr,
                                 null_sum.ptr, null_max.ptr,     exceed_count.ptr,
                                 n,            k_vars,           groups,     clusters,
                                 b,            ord,              max_levels, &bounds.bounds};
    mc_run_replicates(b, multi_replicate, &shared);

    mc_fill_combined(result, null_sum.ptr, null_max.ptr, b);
    mc_unit_pvalues(exceed_count.ptr, k_vars, b, p_var);
}
