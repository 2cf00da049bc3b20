// Group-by-level statistic of one categorical variable: Pearson chi-square or
// the mean-score sum of squares of its groups x levels table.
#include "../mc/contract.h"

#include "multi.h"

namespace {

double pearson_statistic(const std::int32_t* table, std::int32_t row_stride, std::int32_t n_obs,
                         std::int32_t n_groups, std::int32_t n_levels,
                         const std::int32_t* group_sizes) {
    if (n_levels <= 0 || n_groups <= 0) return 0.0;
    const double n = static_cast<double>(n_obs);
    double x = 0.0;
    // One running sum: levels outer, groups inner.
    for (std::int32_t j = 0; j < n_levels; ++j) {
        double total = 0.0;
        for (std::int32_t g = 0; g < n_groups; ++g) {
            total += static_cast<double>(table[g * row_stride + j]);
        }
        if (total <= 0.0) continue;
        for (std::int32_t g = 0; g < n_groups; ++g) {
            const double expected = (static_cast<double>(group_sizes[g]) * total) / n;
            if (expected <= 0.0) continue;
            const double d = static_cast<double>(table[g * row_stride + j]) - expected;
            x += (d * d) / expected;
        }
    }
    return x;
}

// Adds the scores of one group's row to acc: each observation scores its
// level index. Cell by cell into the one running sum.
double add_row_score(const std::int32_t* row, std::int32_t n_levels, double acc) {
    for (std::int32_t j = 0; j < n_levels; ++j) {
        acc += static_cast<double>(row[j]) * static_cast<double>(j);
    }
    return acc;
}

// With n_obs == 0 and a group of positive size the overall mean is 0/0 and
// the result is NaN; the multi-variable test never passes such sizes.
double mean_score_statistic(const std::int32_t* table, std::int32_t row_stride,
                            std::int32_t n_obs, std::int32_t n_groups, std::int32_t n_levels,
                            const std::int32_t* group_sizes) {
    if (n_groups <= 0) return 0.0;
    double total = 0.0;
    for (std::int32_t g = 0; g < n_groups; ++g) {
        total = add_row_score(table + g * row_stride, n_levels, total);
    }
    const double mean = total / static_cast<double>(n_obs);
    double q = 0.0;
    for (std::int32_t g = 0; g < n_groups; ++g) {
        const std::int32_t size = group_sizes[g];
        if (size <= 0) continue;
        const double group_score = add_row_score(table + g * row_stride, n_levels, 0.0);
        const double e = group_score / static_cast<double>(size) - mean;
        q += (static_cast<double>(size) * e) * e;
    }
    return q;
}

}  // namespace

double level_table_statistic(const std::int32_t* level_table, std::int32_t row_stride,
                             std::int32_t n_obs, std::int32_t n_groups, std::int32_t n_levels,
                             const std::int32_t* group_sizes, std::int32_t ordinal) {
    if (ordinal == 0) {
        return pearson_statistic(level_table, row_stride, n_obs, n_groups, n_levels, group_sizes);
    }
    return mean_score_statistic(level_table, row_stride, n_obs, n_groups, n_levels, group_sizes);
}

double group_level_statistic(const std::int32_t* codes, const std::int32_t* labels,
                             std::int32_t n_obs, std::int32_t n_groups, std::int32_t n_levels,
                             const std::int32_t* group_sizes, std::int32_t* level_table,
                             std::int32_t ordinal) {
    // The product is formed in 32 bits as the caller guarantees it fits; a
    // product <= 0 leaves the table untouched.
    const std::int32_t cells = n_groups * n_levels;
    for (std::int32_t c = 0; c < cells; ++c) level_table[c] = 0;
    for (std::int32_t i = 0; i < n_obs; ++i) ++level_table[labels[i] * n_levels + codes[i]];
    return level_table_statistic(level_table, n_levels, n_obs, n_groups, n_levels, group_sizes,
                                 ordinal);
}
