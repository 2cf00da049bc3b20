// Permutation null distribution of a table statistic with both margins
// fixed, and the test of an observed table against it.
#include <climits>
#include <cstring>

#include "../mc/divide.h"
#include "../mc/mc.h"
#include "rc.h"

std::int64_t rc_cell_count(std::int32_t n_rows, std::int32_t n_cols) {
    if (n_rows < 0 || n_cols < 0) return -1;
    const std::int64_t n_cells = static_cast<std::int64_t>(n_rows) * n_cols;
    return n_cells > INT32_MAX ? -1 : n_cells;
}

bool rc_counts_usable(const std::int32_t* counts, std::int64_t n_counts) {
    std::int64_t total = 0;
    for (std::int64_t k = 0; k < n_counts; ++k) {
        if (counts[k] < 0) return false;
        total += counts[k];
        if (total > INT32_MAX) return false;
    }
    return true;
}

namespace {

// Writes label i into margins[i] consecutive entries, i ascending.
template <class T>
void rc_fill_labels(const std::int32_t* margins, std::int32_t n, T* labels) {
    std::int32_t pos = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        for (std::int32_t k = 0; k < margins[i]; ++k) labels[pos++] = static_cast<T>(i);
    }
}

// Width in bytes of the column labels of a table with n_cols columns.
std::int32_t rc_label_bytes(std::int32_t n_cols) {
    if (n_cols <= 256) return 1;
    if (n_cols <= 65536) return 2;
    return 4;
}

// Allocates the column labels at width T and fills them; NULL when refused.
template <class T>
void* rc_col_labels(const std::int32_t* col_margins, std::int32_t n_cols, std::int32_t n_units) {
    T* labels = mc_alloc<T>(n_units);
    if (labels) rc_fill_labels(col_margins, n_cols, labels);
    return labels;
}

// The statistic of one replicate table: the units' row labels paired with a
// Fisher-Yates shuffle of a copy of the column labels, exactly as mc_shuffle
// would leave it, its remainders taken from the call's table of bounds. The
// table is counted while the shuffle runs: when the step
// for position i - 1 has made its exchange, that position is final (later
// steps only draw below it), so its unit is counted at once and the label
// that would be moved into it is not even stored. Position 0 is counted at
// the end. 0.0 when the scratch is refused.
template <class T>
double rc_replicate_statistic(const rc_null_shared& s, std::int32_t replicate) {
    const std::int32_t n_units = s.n_units;
    const std::int32_t n_cols = s.n_cols;
    mc_owned<T> items(mc_alloc<T>(n_units));
    if (!items) return 0.0;
    mc_owned<std::int32_t> table(mc_alloc_zeroed<std::int32_t>(s.n_rows * n_cols));
    if (!table) return 0.0;
    mc_stream stream = mc_stream_init(*s.seed, replicate);
    if (n_units > 0) std::memcpy(items.ptr, s.col_labels, sizeof(T) * n_units);
    T* const perm = items.ptr;
    std::int32_t* const cells = table.ptr;
    const std::int32_t* const row_labels = s.row_labels;
    mc_shuffle_draws(n_units, stream, s.bounds, [=](std::int32_t i, std::int32_t j) {
        const T fixed = perm[j];
        perm[j] = perm[i - 1];
        ++cells[row_labels[i - 1] * n_cols + static_cast<std::int32_t>(fixed)];
    });
    if (n_units >= 1) ++cells[row_labels[0] * n_cols + static_cast<std::int32_t>(perm[0])];
    return rc_statistic(cells, s.n_rows, n_cols, s.row_scores, s.col_scores, s.type);
}

// The null sample of B replicates into null_stats. Returns false, having
// written nothing, when the margins break the conditions under which every
// label lies inside the table (sizes negative or R * C beyond 32 bits, a
// negative margin, column margins not summing to the row margins' total, a
// total beyond 32 bits) or when a label array is refused.
bool rc_null_sample(const std::int32_t* row_margins, const std::int32_t* col_margins,
                    const std::int32_t* n_rows, const std::int32_t* n_cols,
                    const std::int32_t* n_rep, const std::int32_t* type, const double* row_scores,
                    const double* col_scores, const std::int32_t* seed, double* null_stats) {
    const std::int32_t rows = *n_rows;
    const std::int32_t cols = *n_cols;
    if (rc_cell_count(rows, cols) < 0) return false;
    if (!rc_counts_usable(row_margins, rows) || !rc_counts_usable(col_margins, cols)) {
        return false;
    }
    std::int32_t n_units = 0;
    for (std::int32_t i = 0; i < rows; ++i) n_units += row_margins[i];
    std::int32_t col_total = 0;
    for (std::int32_t j = 0; j < cols; ++j) col_total += col_margins[j];
    if (col_total != n_units) return false;

    mc_owned<std::int32_t> row_labels(mc_alloc<std::int32_t>(n_units));
    if (!row_labels) return false;
    const std::int32_t label_bytes = rc_label_bytes(cols);
    mc_owned<unsigned char> col_labels(static_cast<unsigned char*>(
        label_bytes == 1   ? rc_col_labels<std::uint8_t>(col_margins, cols, n_units)
        : label_bytes == 2 ? rc_col_labels<std::uint16_t>(col_margins, cols, n_units)
                           : rc_col_labels<std::int32_t>(col_margins, cols, n_units)));
    if (!col_labels) return false;
    rc_fill_labels(row_margins, rows, row_labels.ptr);

    // Every replicate shuffles n_units labels: one table of the shuffle's
    // bounds serves them all (none when it would not repay its cost or is
    // refused).
    const mc_bounds_owned bounds(n_units, *n_rep);
    const rc_null_shared shared{row_scores, col_scores, seed,   null_stats, row_labels.ptr,
                                col_labels.ptr, label_bytes, rows, cols,    *n_rep,
                                *type,          n_units,     &bounds.bounds};
    mc_run_replicates(shared.n_rep, rc_null_replicate, &shared);
    return true;
}

}  // namespace

void rc_null_replicate(const void* shared_arg, std::int32_t replicate) {
    const rc_null_shared& s = *static_cast<const rc_null_shared*>(shared_arg);
    double stat;
    switch (s.col_label_bytes) {
        case 1:
            stat = rc_replicate_statistic<std::uint8_t>(s, replicate);
            break;
        case 2:
            stat = rc_replicate_statistic<std::uint16_t>(s, replicate);
            break;
        default:
            stat = rc_replicate_statistic<std::int32_t>(s, replicate);
            break;
    }
    s.null_stats[replicate] = stat;
}

extern "C" void C_vn_rc_null(std::int32_t* row_margins, std::int32_t* col_margins,
                             std::int32_t* n_rows, std::int32_t* n_cols, std::int32_t* n_rep,
                             std::int32_t* type, double* row_scores, double* col_scores,
                             std::int32_t* seed, double* null_stats) {
    rc_null_sample(row_margins, col_margins, n_rows, n_cols, n_rep, type, row_scores, col_scores,
                   seed, null_stats);
}

extern "C" void C_vn_rc_test(std::int32_t* table, std::int32_t* n_rows, std::int32_t* n_cols,
                             std::int32_t* n_rep, std::int32_t* type, double* row_scores,
                             double* col_scores, std::int32_t* seed, double* result) {
    const std::int32_t rows = *n_rows;
    const std::int32_t cols = *n_cols;
    const std::int32_t n_null = *n_rep;
    // A table with negative sizes or counts, or whose cells or total do not
    // fit in 32 bits, has no margins to permute: nothing is written.
    const std::int64_t n_cells = rc_cell_count(rows, cols);
    if (n_cells < 0 || !rc_counts_usable(table, n_cells)) return;

    // A negative B is refused here, as a request for a negative count.
    mc_owned<std::int32_t> row_totals(mc_alloc_zeroed<std::int32_t>(rows));
    if (!row_totals) return;
    mc_owned<std::int32_t> col_totals(mc_alloc_zeroed<std::int32_t>(cols));
    if (!col_totals) return;
    mc_owned<double> null_sample(mc_alloc<double>(n_null));
    if (!null_sample) return;
    for (std::int32_t i = 0; i < rows; ++i) {
        for (std::int32_t j = 0; j < cols; ++j) {
            const std::int32_t count = table[static_cast<std::int64_t>(i) * cols + j];
            row_totals[i] += count;
            col_totals[j] += count;
        }
    }
    const double observed = rc_statistic(table, rows, cols, row_scores, col_scores, *type);
    // When the nested call cannot build its label arrays the null sample
    // holds nothing, and result is left entirely as the caller gave it.
    if (!rc_null_sample(row_totals.ptr, col_totals.ptr, n_rows, n_cols, n_rep, type, row_scores,
                        col_scores, seed, null_sample.ptr)) {
        return;
    }
    result[0] = observed;
    mc_summarize_into(observed, null_sample.ptr, n_null, result + 1);
    // With B = 0 there is no null value: the summary is that of an empty
    // sample (1, 1, NaN, NaN) and the largest null value is NaN.
    result[5] = mc_largest(null_sample.ptr, n_null);
}
