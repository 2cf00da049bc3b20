// Permutation null distribution of a table statistic with both margins
// fixed, and the test of an observed table against it.
#include "../mc/contract.h"

#include <cstring>

#include "../mc/divide.h"
#include "../mc/mc.h"
#include "rc.h"

std::int64_t rc_cell_count(std::int32_t n_rows, std::int32_t n_cols) {
    if (n_rows < 0 || n_cols < 0) return -1;
    const std::int64_t n_cells = static_cast<std::int64_t>(n_rows) * n_cols;
    return n_cells > mc_int32_limit ? -1 : n_cells;
}

bool rc_counts_usable(const std::int32_t* counts, std::int64_t n_counts) {
    std::int64_t total = 0;
    for (std::int64_t k = 0; k < n_counts; ++k) {
        if (counts[k] < 0) return false;
        total += counts[k];
        if (total > mc_int32_limit) return false;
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

// Width in bytes of the column labels of a table with n_cols columns: indices
// below 256 fit in uint8, below 65536 in uint16.
std::int32_t rc_label_bytes(std::int32_t n_cols) {
    if (n_cols <= 256) return 1;
    if (n_cols <= 65536) return 2;
    return 4;
}

// The statistic of one replicate table: the units' rows paired with a
// Fisher-Yates shuffle of a copy of the column labels, exactly as mc_shuffle
// would leave it, its remainders taken from the call's table of bounds. The
// table is counted while the shuffle runs: when the step for position i - 1
// has made its exchange, that position is final (later steps only draw below
// it), so its unit is counted at once and the label that would be moved into
// it is not even stored. The units lie row after row and the steps run from
// the last position down, so the shuffle is drawn one row at a time, each
// row with its own step. Position 0 is final after the last step.
template <class T>
double rc_replicate_statistic(const rc_null_body<T>& s, typename rc_null_body<T>::scratch& work,
                              std::int32_t replicate) {
    const std::int32_t n_units = s.n_units;
    const std::int32_t n_rows = s.n_rows;
    const std::int32_t n_cols = s.n_cols;
    // The same zeroed table as a fresh zeroed allocation for every replicate.
    const std::int64_t n_cells = static_cast<std::int64_t>(n_rows) * n_cols;
    if (n_cells > 0) {
        std::memset(work.table.ptr, 0, sizeof(std::int32_t) * static_cast<std::size_t>(n_cells));
    }
    if (n_units == 0) return rc_fixed_margin_statistic(work.table.ptr, *s.statistic);
    mc_stream stream = mc_stream_init(s.seed, replicate);
    std::memcpy(work.items.ptr, s.col_labels, sizeof(T) * n_units);
    T* const perm = work.items.ptr;
    std::int32_t* const cells = work.table.ptr;
    const std::int32_t* const row_starts = s.row_starts;
    // The last row is not counted at all: it is what the column totals leave
    // when the other rows are counted. Its positions are only shuffled.
    const std::int32_t last_start = row_starts[n_rows - 1];
    mc_shuffle_steps(n_units, last_start, stream, s.bounds,
                     [perm](std::int32_t i, std::int32_t j) { perm[j] = perm[i - 1]; });
    for (std::int32_t row = n_rows - 2; row >= 0 && last_start > 0; --row) {
        const std::int32_t start = row_starts[row];
        const std::int32_t end = row_starts[row + 1];
        std::int32_t* const row_cells = cells + static_cast<std::int64_t>(row) * n_cols;
        mc_shuffle_steps(end, start, stream, s.bounds,
                         [perm, row_cells](std::int32_t i, std::int32_t j) {
                             const T fixed = perm[j];
                             perm[j] = perm[i - 1];
                             ++row_cells[fixed];
                         });
        if (start == 0 && end > 0) {
            ++row_cells[perm[0]];
            break;
        }
    }
    std::int32_t* const last = cells + static_cast<std::int64_t>(n_rows - 1) * n_cols;
    for (std::int32_t j = 0; j < n_cols; ++j) last[j] = s.col_margins[j];
    for (std::int32_t r = 0; r < n_rows - 1; ++r) {
        const std::int32_t* counted = cells + static_cast<std::int64_t>(r) * n_cols;
        for (std::int32_t j = 0; j < n_cols; ++j) last[j] -= counted[j];
    }
    return rc_fixed_margin_statistic(cells, *s.statistic);
}

// Input check of the permutation null: the margins must put every label
// inside the table. False for sizes negative or R * C beyond 32 bits, a
// negative margin, column margins not summing to the row margins' total, or
// a total beyond 32 bits. Sets n_units, the total.
bool rc_margins_usable(const std::int32_t* row_margins, const std::int32_t* col_margins,
                       std::int32_t rows, std::int32_t cols, std::int32_t* n_units) {
    if (rc_cell_count(rows, cols) < 0) return false;
    if (!rc_counts_usable(row_margins, rows) || !rc_counts_usable(col_margins, cols)) {
        return false;
    }
    std::int32_t row_total = 0;
    for (std::int32_t i = 0; i < rows; ++i) row_total += row_margins[i];
    std::int32_t col_total = 0;
    for (std::int32_t j = 0; j < cols; ++j) col_total += col_margins[j];
    *n_units = row_total;
    return col_total == row_total;
}

// How a call of rc_table_null ended.
enum class rc_sample_outcome {
    not_run,          // input refused or labels refused: nothing written
    scratch_refused,  // a thread's replicate scratch refused: null_stats all NaN
    done,
};

// The null sample of B replicates into null_stats, with column labels held
// as T.
template <class T>
rc_sample_outcome rc_table_null_as(const std::int32_t* row_margins, const std::int32_t* col_margins,
                              std::int32_t rows, std::int32_t cols, std::int32_t n_units,
                              std::int32_t n_rep, std::int32_t type, const double* row_scores,
                              const double* col_scores, std::int32_t seed, double* null_stats) {
    mc_owned<std::int32_t> row_starts(mc_alloc<std::int32_t>(rows));
    mc_owned<T> col_labels(mc_alloc<T>(n_units));
    rc_fixed_margins statistic;
    if (!row_starts || !col_labels ||
        !rc_take_fixed_margins(row_margins, col_margins, rows, cols, row_scores, col_scores, type,
                               &statistic)) {
        return rc_sample_outcome::not_run;
    }
    std::int32_t start = 0;
    for (std::int32_t i = 0; i < rows; ++i) {
        row_starts[i] = start;
        start += row_margins[i];
    }
    rc_fill_labels(col_margins, cols, col_labels.ptr);
    // Every replicate shuffles n_units labels: one table of the shuffle's
    // bounds serves them all (none when it would not repay its cost or is
    // refused; a cache from malloc, see divide.h).
    const mc_bounds_owned bounds(n_units, n_rep);
    const rc_null_body<T> body{&statistic, null_stats, row_starts.ptr, col_margins,
                               col_labels.ptr, seed, rows, cols, n_units, &bounds.bounds};
    if (!mc_run_replicates(n_rep, body)) {
        mc_fill_nan(null_stats, n_rep);
        return rc_sample_outcome::scratch_refused;
    }
    return rc_sample_outcome::done;
}

rc_sample_outcome rc_table_null(const std::int32_t* row_margins, const std::int32_t* col_margins,
                                 std::int32_t rows, std::int32_t cols, std::int32_t n_rep,
                                 std::int32_t type, const double* row_scores,
                                 const double* col_scores, std::int32_t seed,
                                 double* null_stats) {
    std::int32_t n_units = 0;
    if (!rc_margins_usable(row_margins, col_margins, rows, cols, &n_units)) {
        return rc_sample_outcome::not_run;
    }
    switch (rc_label_bytes(cols)) {
        case 1:
            return rc_table_null_as<std::uint8_t>(row_margins, col_margins, rows, cols, n_units,
                                                  n_rep, type, row_scores, col_scores, seed,
                                                  null_stats);
        case 2:
            return rc_table_null_as<std::uint16_t>(row_margins, col_margins, rows, cols, n_units,
                                              n_rep, type, row_scores, col_scores, seed,
                                              null_stats);
        default:
            return rc_table_null_as<std::int32_t>(row_margins, col_margins, rows, cols, n_units,
                                                  n_rep, type, row_scores, col_scores, seed,
                                                  null_stats);
    }
}

}  // namespace

template <class T>
bool rc_null_body<T>::allocate(scratch& s) const {
    return s.items.reset(mc_alloc<T>(n_units)) &&
           s.table.reset(mc_alloc<std::int32_t>(static_cast<std::int64_t>(n_rows) * n_cols));
}

template <class T>
const double* rc_null_body<T>::run(scratch& s, std::int32_t r) const {
    null_stats[r] = rc_replicate_statistic(*this, s, r);
    return nullptr;
}

extern "C" void C_vn_rc_null(std::int32_t* row_margins, std::int32_t* col_margins,
                             std::int32_t* n_rows, std::int32_t* n_cols, std::int32_t* n_rep,
                             std::int32_t* type, double* row_scores, double* col_scores,
                             std::int32_t* seed, double* null_stats) {
    rc_table_null(row_margins, col_margins, *n_rows, *n_cols, *n_rep, *type, row_scores,
                   col_scores, *seed, null_stats);
}

// Input check of the observed test: a table with negative sizes or counts,
// or whose cells or total do not fit in 32 bits, has no margins to permute.
static bool rc_table_usable(const std::int32_t* table, std::int32_t rows, std::int32_t cols) {
    const std::int64_t n_cells = rc_cell_count(rows, cols);
    return n_cells >= 0 && rc_counts_usable(table, n_cells);
}

extern "C" void C_vn_rc_test(std::int32_t* table, std::int32_t* n_rows, std::int32_t* n_cols,
                             std::int32_t* n_rep, std::int32_t* type, double* row_scores,
                             double* col_scores, std::int32_t* seed, double* result) {
    const std::int32_t rows = *n_rows;
    const std::int32_t cols = *n_cols;
    const std::int32_t n_null = *n_rep;
    if (!rc_table_usable(table, rows, cols)) return;

    // Everything the observed statistic needs is taken before anything is
    // written; a negative B is refused here, as a request for a negative count.
    mc_owned<std::int32_t> row_totals(mc_alloc_zeroed<std::int32_t>(rows));
    mc_owned<std::int32_t> col_totals(mc_alloc_zeroed<std::int32_t>(cols));
    mc_owned<double> null_sample(mc_alloc<double>(n_null));
    rc_totals observed_totals;
    if (!row_totals || !col_totals || !null_sample ||
        !rc_take_totals(rows, cols, *type, &observed_totals)) {
        return;
    }
    for (std::int32_t i = 0; i < rows; ++i) {
        for (std::int32_t j = 0; j < cols; ++j) {
            const std::int32_t count = table[static_cast<std::int64_t>(i) * cols + j];
            row_totals[i] += count;
            col_totals[j] += count;
        }
    }
    // When the nested call cannot build its label arrays the null sample
    // holds nothing, and result is left entirely as the caller gave it.
    switch (rc_table_null(row_totals.ptr, col_totals.ptr, rows, cols, n_null, *type, row_scores,
                           col_scores, *seed, null_sample.ptr)) {
        case rc_sample_outcome::not_run:
            return;
        case rc_sample_outcome::scratch_refused:
            mc_fill_nan(result, rc_test_result_size);
            return;
        case rc_sample_outcome::done:
            break;
    }
    const double observed =
        rc_statistic_into(table, rows, cols, row_scores, col_scores, *type,
                          observed_totals.rows.ptr, observed_totals.cols.ptr);
    result[0] = observed;
    mc_summarize_into(observed, null_sample.ptr, n_null, result + 1);
    // With B = 0 there is no null value: the summary is that of an empty
    // sample (1, 1, NaN, NaN) and the largest null value is NaN.
    result[5] = mc_largest(null_sample.ptr, n_null);
}
