// The four statistics of an R x C table. The observed table and every
// permuted one go through the same sums, so equal tables give equal bits:
// each sum starts at 0.0 and visits the cells row by row, and each count is
// converted to double before it meets a score or a total. The permuted tables
// take their per-cell expected counts and score products from the margins,
// once per call, where the observed table takes them from its own totals:
// equal values by equal operations.
#include "../mc/contract.h"

#include <cmath>

#include "../mc/mc.h"
#include "rc.h"

namespace {

// Expected count of a cell from its row and column totals and the table's.
inline double rc_expected_count(double row_total, double col_total, double total) {
    return (col_total * row_total) / total;
}

// Linear-by-linear sum with the product of cell (i, j)'s scores from
// weight(i, j).
template <class Weight>
double rc_linear_by_linear_sum(const std::int32_t* table, std::int32_t n_rows,
                               std::int32_t n_cols, Weight weight) {
    double acc = 0.0;
    for (std::int32_t i = 0; i < n_rows; ++i) {
        const std::int32_t* row = table + static_cast<std::int64_t>(i) * n_cols;
        for (std::int32_t j = 0; j < n_cols; ++j) {
            acc += weight(i, j) * static_cast<double>(row[j]);
        }
    }
    return acc;
}

double rc_linear_by_linear_stat(const std::int32_t* table, std::int32_t n_rows,
                                std::int32_t n_cols, const double* row_scores,
                                const double* col_scores) {
    return rc_linear_by_linear_sum(table, n_rows, n_cols, [=](std::int32_t i, std::int32_t j) {
        return col_scores[j] * row_scores[i];
    });
}

double rc_mean_score_stat(const std::int32_t* table, std::int32_t n_rows, std::int32_t n_cols,
                          const double* col_scores, double total) {
    double score_total = 0.0;
    for (std::int32_t i = 0; i < n_rows; ++i) {
        const std::int32_t* row = table + static_cast<std::int64_t>(i) * n_cols;
        for (std::int32_t j = 0; j < n_cols; ++j) {
            score_total += static_cast<double>(row[j]) * col_scores[j];
        }
    }
    const double mean = score_total / total;
    double q = 0.0;
    for (std::int32_t i = 0; i < n_rows; ++i) {
        const std::int32_t* row = table + static_cast<std::int64_t>(i) * n_cols;
        double row_total = 0.0;
        double row_score_sum = 0.0;
        for (std::int32_t j = 0; j < n_cols; ++j) {
            const double count = static_cast<double>(row[j]);
            row_total += count;
            row_score_sum += count * col_scores[j];
        }
        if (row_total <= 0.0) continue;
        const double d = row_score_sum / row_total - mean;
        q += (row_total * d) * d;
    }
    return q;
}

// Pearson chi-square (pearson = true) or likelihood-ratio G^2 sum, with the
// expected count of cell (i, j) from expected(i, j).
template <class Expected>
double rc_chi_square_sum(const std::int32_t* table, std::int32_t n_rows, std::int32_t n_cols,
                         bool pearson, Expected expected_of) {
    double x = 0.0;
    for (std::int32_t i = 0; i < n_rows; ++i) {
        const std::int32_t* row = table + static_cast<std::int64_t>(i) * n_cols;
        for (std::int32_t j = 0; j < n_cols; ++j) {
            const double expected = expected_of(i, j);
            if (expected <= 0.0) continue;
            const double observed = static_cast<double>(row[j]);
            if (pearson) {
                x += ((observed - expected) * (observed - expected)) / expected;
            } else if (row[j] > 0) {
                x += (2.0 * observed) * std::log(observed / expected);
            }
        }
    }
    return x;
}

// The chi-square statistic with expected counts from the table's own totals,
// summed into row_totals and col_totals.
double rc_chi_square_stat(const std::int32_t* table, std::int32_t n_rows, std::int32_t n_cols,
                          double total, bool pearson, double* row_totals, double* col_totals) {
    for (std::int32_t i = 0; i < n_rows; ++i) row_totals[i] = 0.0;
    for (std::int32_t j = 0; j < n_cols; ++j) col_totals[j] = 0.0;
    for (std::int32_t i = 0; i < n_rows; ++i) {
        const std::int32_t* row = table + static_cast<std::int64_t>(i) * n_cols;
        for (std::int32_t j = 0; j < n_cols; ++j) {
            const double count = static_cast<double>(row[j]);
            row_totals[i] += count;
            col_totals[j] += count;
        }
    }
    return rc_chi_square_sum(table, n_rows, n_cols, pearson, [=](std::int32_t i, std::int32_t j) {
        return rc_expected_count(row_totals[i], col_totals[j], total);
    });
}

}  // namespace

double rc_statistic_into(const std::int32_t* table, std::int32_t n_rows, std::int32_t n_cols,
                         const double* row_scores, const double* col_scores, std::int32_t type,
                         double* row_totals, double* col_totals) {
    // A table without cells is empty. Both sizes are tested, not their
    // product: two negative sizes would otherwise pass as a positive count of
    // cells and send the total over memory that is not a table.
    if (n_rows <= 0 || n_cols <= 0) return 0.0;
    const std::int64_t n_cells = static_cast<std::int64_t>(n_rows) * n_cols;
    double total = 0.0;
    for (std::int64_t k = 0; k < n_cells; ++k) total += static_cast<double>(table[k]);
    if (total <= 0.0) return 0.0;
    switch (type) {
        case rc_linear_by_linear:
            return rc_linear_by_linear_stat(table, n_rows, n_cols, row_scores, col_scores);
        case rc_mean_score:
            return rc_mean_score_stat(table, n_rows, n_cols, col_scores, total);
        case rc_pearson:
            return rc_chi_square_stat(table, n_rows, n_cols, total, true, row_totals,
                                      col_totals);
        default:
            return rc_chi_square_stat(table, n_rows, n_cols, total, false, row_totals,
                                      col_totals);
    }
}

double rc_statistic(const std::int32_t* table, std::int32_t n_rows, std::int32_t n_cols,
                    const double* row_scores, const double* col_scores, std::int32_t type) {
    rc_totals totals;
    if (!rc_take_totals(n_rows, n_cols, type, &totals)) return 0.0;
    return rc_statistic_into(table, n_rows, n_cols, row_scores, col_scores, type,
                             totals.rows.ptr, totals.cols.ptr);
}

bool rc_take_totals(std::int32_t n_rows, std::int32_t n_cols, std::int32_t type,
                    rc_totals* totals) {
    if (type == rc_linear_by_linear || type == rc_mean_score) return true;
    return totals->rows.reset(mc_alloc<double>(n_rows > 0 ? n_rows : 0)) &&
           totals->cols.reset(mc_alloc<double>(n_cols > 0 ? n_cols : 0));
}

bool rc_take_fixed_margins(const std::int32_t* row_margins, const std::int32_t* col_margins,
                           std::int32_t n_rows, std::int32_t n_cols, const double* row_scores,
                           const double* col_scores, std::int32_t type, rc_fixed_margins* fixed) {
    fixed->col_scores = col_scores;
    fixed->n_rows = n_rows > 0 ? n_rows : 0;
    fixed->n_cols = n_cols > 0 ? n_cols : 0;
    fixed->type = type;
    // The margins' total as the sum of the cells gives it: a sum of integers
    // below 2^53, exact in any order.
    double total = 0.0;
    for (std::int32_t i = 0; i < fixed->n_rows; ++i) total += static_cast<double>(row_margins[i]);
    fixed->total = fixed->n_cols > 0 ? total : 0.0;
    if (type == rc_mean_score) return true;
    const std::int64_t n_cells = static_cast<std::int64_t>(fixed->n_rows) * fixed->n_cols;
    if (!fixed->weights.reset(mc_alloc<double>(n_cells))) return false;
    for (std::int32_t i = 0; i < fixed->n_rows; ++i) {
        double* w = fixed->weights.ptr + static_cast<std::int64_t>(i) * fixed->n_cols;
        for (std::int32_t j = 0; j < fixed->n_cols; ++j) {
            // Each row and column total of such a table is its margin, exactly.
            w[j] = type == rc_linear_by_linear
                       ? col_scores[j] * row_scores[i]
                       : rc_expected_count(static_cast<double>(row_margins[i]),
                                           static_cast<double>(col_margins[j]), total);
        }
    }
    return true;
}

double rc_fixed_margin_statistic(const std::int32_t* table, const rc_fixed_margins& fixed) {
    if (fixed.total <= 0.0) return 0.0;
    const std::int32_t n_rows = fixed.n_rows;
    const std::int32_t n_cols = fixed.n_cols;
    if (fixed.type == rc_mean_score) {
        return rc_mean_score_stat(table, n_rows, n_cols, fixed.col_scores, fixed.total);
    }
    const double* const weights = fixed.weights.ptr;
    const auto weight = [=](std::int32_t i, std::int32_t j) {
        return weights[static_cast<std::int64_t>(i) * n_cols + j];
    };
    if (fixed.type == rc_linear_by_linear) {
        return rc_linear_by_linear_sum(table, n_rows, n_cols, weight);
    }
    return rc_chi_square_sum(table, n_rows, n_cols, fixed.type == rc_pearson, weight);
}
