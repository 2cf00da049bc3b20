// Multi-variable test: K categorical variables against one grouping, combined
// by sum and maximum, with a null distribution from relabelling single
// observations or whole clusters.

#include "../mc/contract.h"

#include "../mc/divide.h"
#include "../mc/mc.h"
#include "multi.h"

namespace {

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
    if (static_cast<std::int64_t>(n_groups) * largest > mc_int32_limit) return false;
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

}  // namespace

bool multi_body::allocate(scratch& s) const {
    const std::int64_t slot_cells = static_cast<std::int64_t>(n_groups) * max_levels;
    const std::int32_t slots = n_vars < table_slots ? n_vars : table_slots;
    return s.new_labels.reset(mc_alloc<std::int32_t>(common.relabel.n_obs)) &&
           s.table.reset(mc_alloc<std::int32_t>(slots * slot_cells)) &&
           s.group_sizes.reset(mc_alloc<std::int32_t>(n_groups)) &&
           s.cluster_copy.reset(mc_alloc<std::int32_t>(mc_cluster_scratch_size(common.relabel))) &&
           s.stats.reset(mc_alloc<double>(n_vars));
}

// The statistics equal those of group_level_statistic bit for bit: the same
// counts reach the same level_table_statistic, only in another layout of the
// table (see table_slots). row_offsets[i] = label of i * max_levels.
const double* multi_body::run(scratch& work, std::int32_t r) const {
    const multi_body& s = *this;
    const std::int32_t slot_cells = s.n_groups * s.max_levels;
    const std::int32_t n_obs = s.common.relabel.n_obs;
    s.common.relabel_replicate(r, s.bounds, work.cluster_copy.ptr, work.new_labels.ptr);
    const mc_owned<std::int32_t>& new_labels = work.new_labels;
    const mc_owned<std::int32_t>& table = work.table;
    const mc_owned<std::int32_t>& group_sizes = work.group_sizes;
    const mc_owned<double>& stats = work.stats;
    for (std::int32_t g = 0; g < s.n_groups; ++g) group_sizes[g] = 0;
    // Relabelling by clusters can change the group sizes.
    count_groups(new_labels.ptr, n_obs, group_sizes.ptr);
    std::int32_t* row_offsets = new_labels.ptr;  // the labels are not needed any more
    for (std::int32_t i = 0; i < n_obs; ++i) row_offsets[i] *= s.max_levels;

    for (std::int32_t k0 = 0; k0 < s.n_vars; k0 += table_slots) {
        const std::int32_t in_pass =
            s.n_vars - k0 < table_slots ? s.n_vars - k0 : table_slots;
        for (std::int32_t b = 0; b < in_pass; ++b) {
            clear_slot(table_slot(table.ptr, b, slot_cells), s.n_groups, s.max_levels,
                       s.n_levels[k0 + b]);
        }
        if (in_pass == table_slots) {
            std::int32_t* t0 = table_slot(table.ptr, 0, slot_cells);
            std::int32_t* t1 = table_slot(table.ptr, 1, slot_cells);
            std::int32_t* t2 = table_slot(table.ptr, 2, slot_cells);
            std::int32_t* t3 = table_slot(table.ptr, 3, slot_cells);
            const std::int32_t* c0 = variable_codes(s.codes, n_obs, k0);
            const std::int32_t* c1 = variable_codes(s.codes, n_obs, k0 + 1);
            const std::int32_t* c2 = variable_codes(s.codes, n_obs, k0 + 2);
            const std::int32_t* c3 = variable_codes(s.codes, n_obs, k0 + 3);
            for (std::int32_t i = 0; i < n_obs; ++i) {
                const std::int32_t row = row_offsets[i];
                ++t0[row + c0[i]];
                ++t1[row + c1[i]];
                ++t2[row + c2[i]];
                ++t3[row + c3[i]];
            }
        } else {
            for (std::int32_t b = 0; b < in_pass; ++b) {
                const std::int32_t* codes = variable_codes(s.codes, n_obs, k0 + b);
                std::int32_t* slot = table_slot(table.ptr, b, slot_cells);
                for (std::int32_t i = 0; i < n_obs; ++i) ++slot[row_offsets[i] + codes[i]];
            }
        }
        for (std::int32_t b = 0; b < in_pass; ++b) {
            stats[k0 + b] =
                level_table_statistic(table_slot(table.ptr, b, slot_cells), s.max_levels, n_obs,
                                      s.n_groups, s.n_levels[k0 + b], group_sizes.ptr, s.ordinal);
        }
    }
    // With no variables both null values are 0.0 and nothing is counted.
    s.common.store(r, stats.ptr, s.n_vars);
    return stats.ptr;
}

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

    // Everything is taken before anything is written: a refusal, or a
    // negative B (a request for a negative count), leaves every output as the
    // caller gave it. B == 0 runs no replicate (see mc_finish_unit_test).
    mc_owned<std::int32_t> group_sizes(mc_alloc_zeroed<std::int32_t>(groups));
    mc_owned<std::int32_t> table(
        mc_alloc<std::int32_t>(static_cast<std::int64_t>(groups) * max_levels));
    mc_unit_arrays arrays;
    if (!group_sizes || !table ||
        !mc_take_unit_arrays(b, k_vars, labels, cluster_ids, n, clusters, &arrays)) {
        return;
    }

    count_groups(labels, n, group_sizes.ptr);
    for (std::int32_t k = 0; k < k_vars; ++k) {
        stat_obs[k] = group_level_statistic(variable_codes(codes, n, k), labels, n, groups,
                                            n_levels[k], group_sizes.ptr, table.ptr, ord);
    }
    // Every replicate shuffles the same number of labels: one table of the
    // shuffle's bounds (a cache from malloc, see divide.h) serves them all.
    const mc_bounds_owned bounds(clusters >= 1 ? clusters : n, b);
    const multi_body body{codes,  n_levels,
                          mc_unit_common(arrays, labels, cluster_ids, n, clusters, *seed),
                          k_vars, groups, ord, max_levels, &bounds.bounds};
    mc_finish_unit_test(body, b, arrays, stat_obs, k_vars, result, p_var);
}
