// Contingency-table tests: the statistics of an R x C table of counts, the
// permutation null distribution with both margins fixed and the observed
// test against it, and the two-table swap chain.
#ifndef VANTREL_RC_H
#define VANTREL_RC_H

#include <cstdint>

#include <R_ext/Visibility.h>

#include "../mc/mc.h"

// Statistic codes of rc_statistic. Every code other than 0, 1 and 2 selects
// the likelihood-ratio statistic; rc_likelihood_ratio is its usual name.
// R twin: table_statistics in R/table.R.
constexpr std::int32_t rc_linear_by_linear = 0;
constexpr std::int32_t rc_mean_score = 1;
constexpr std::int32_t rc_pearson = 2;
constexpr std::int32_t rc_likelihood_ratio = 3;

// Row and column totals of the chi-square codes, scratch of rc_statistic_into.
struct rc_totals {
    mc_owned<double> rows;
    mc_owned<double> cols;
};
// Takes the totals that statistic code `type` needs (none for codes 0 and 1);
// false when refused.
bool rc_take_totals(std::int32_t n_rows, std::int32_t n_cols, std::int32_t type,
                    rc_totals* totals);

// One statistic of the table with cell (i, j) at i * n_cols + j. Gives 0.0
// for an empty table (no cells, or counts summing to 0 or less). row_scores
// is read by code 0 only, col_scores by codes 0 and 1; row_totals and
// col_totals (n_rows and n_cols doubles, from rc_take_totals) are overwritten
// by the chi-square codes. Re-entrant; keeps no state; allocates nothing.
double rc_statistic_into(const std::int32_t* table, std::int32_t n_rows, std::int32_t n_cols,
                         const double* row_scores, const double* col_scores, std::int32_t type,
                         double* row_totals, double* col_totals);
// rc_statistic_into with totals of its own; 0.0 when they are refused.
double rc_statistic(const std::int32_t* table, std::int32_t n_rows, std::int32_t n_cols,
                    const double* row_scores, const double* col_scores, std::int32_t type);

// The statistic of tables whose row and column totals are fixed margins (the
// tables of a permutation null). What depends only on the margins and the
// scores is computed once: per cell, the expected count of the chi-square
// codes or the product of the scores of code 0, by the operations and on the
// values that rc_statistic_into uses, since every total of such a table
// equals its margin exactly. Each table's statistic therefore has the bits
// rc_statistic_into gives it.
// In cache lines of its own: every replicate reads it (see mc_run_replicates).
struct alignas(mc_cache_line) rc_fixed_margins {
    mc_owned<double> weights;  // n_rows x n_cols; none for code 1
    const double* col_scores;
    double total;
    std::int32_t n_rows;
    std::int32_t n_cols;
    std::int32_t type;
};
// Fills `fixed` for margins of equal sums; false when its weights are refused.
bool rc_take_fixed_margins(const std::int32_t* row_margins, const std::int32_t* col_margins,
                           std::int32_t n_rows, std::int32_t n_cols, const double* row_scores,
                           const double* col_scores, std::int32_t type, rc_fixed_margins* fixed);
// rc_statistic_into of a table with the margins of `fixed`. Re-entrant.
double rc_fixed_margin_statistic(const std::int32_t* table, const rc_fixed_margins& fixed);

// Length of the result of C_vn_rc_test: observed statistic, its summary
// against the null sample (4), largest null value.
constexpr std::int32_t rc_test_result_size = 6;

// Input checks made by the entry points before they write anything.
// Number of cells of an n_rows x n_cols table, or -1 when a size is negative
// or the product does not fit in 32 bits (cells are addressed with int32).
std::int64_t rc_cell_count(std::int32_t n_rows, std::int32_t n_cols);
// True when no count is negative and the counts sum to at most mc_int32_limit.
bool rc_counts_usable(const std::int32_t* counts, std::int64_t n_counts);

// The replicates of the permutation null, for column labels stored as T (the
// narrowest of uint8, uint16 and int32 that holds every index below n_cols,
// so that the copy each replicate shuffles stays small): what every replicate
// reads, the scratch each thread takes once for its block, and the replicate.
template <class T>
struct rc_null_body {
    const rc_fixed_margins* statistic;
    double* null_stats;               // B, element r written by replicate r only
    const std::int32_t* row_starts;   // n_rows: the first unit of each row, units by row
    const std::int32_t* col_margins;  // n_cols: the column totals of every table
    const T* col_labels;              // n_units column indices, ascending
    std::int32_t seed;
    std::int32_t n_rows;
    std::int32_t n_cols;
    std::int32_t n_units;
    const mc_bounds* bounds;  // the shuffle's bounds (divide.h), or NULL

    struct scratch {
        mc_owned<T> items;             // the shuffled column labels
        mc_owned<std::int32_t> table;  // n_rows x n_cols counts, zeroed by each replicate
    };
    bool allocate(scratch& s) const;
    // Replicate r: one table drawn with the margins of the labels, its
    // statistic into null_stats[r]. Returns NULL (no units).
    const double* run(scratch& s, std::int32_t r) const;
};

// Summary of the n_samples >= 1 recorded values of T1 (integers held as
// doubles) of the two-table chain, over every integer value from the least to
// the greatest of them and the observed t1_obs: each value's probability is
// its share of the records, and its mid-p-value is the total probability of
// the values less probable than it (equal probabilities ordered by value)
// plus half its own. Writes result[0], the mid-p-value of t1_obs, and
// result[1], the total probability of the values whose mid-p-value is at
// most alpha. Returns false, writing nothing, when that range of values does
// not fit in 32 bits or a summary array is refused.
bool rc_two_summary(const double* samples, std::int32_t n_samples, std::int32_t t1_obs,
                    double alpha, double* result);

// Entry points (.C convention: every argument is a pointer, scalars too).
// Refused input or working memory of the call itself leaves the outputs
// untouched. A refused replicate scratch of any thread makes every element of
// null_stats (C_vn_rc_null) or of result (C_vn_rc_test, 6 doubles) NaN.
// C_vn_rc_two writes -1.0 into result[0] on any failure.
extern "C" {
attribute_visible void C_vn_rc_null(std::int32_t* row_margins, std::int32_t* col_margins,
                                    std::int32_t* n_rows, std::int32_t* n_cols,
                                    std::int32_t* n_rep, std::int32_t* type, double* row_scores,
                                    double* col_scores, std::int32_t* seed, double* null_stats);
attribute_visible void C_vn_rc_test(std::int32_t* table, std::int32_t* n_rows,
                                    std::int32_t* n_cols, std::int32_t* n_rep, std::int32_t* type,
                                    double* row_scores, double* col_scores, std::int32_t* seed,
                                    double* result);
attribute_visible void C_vn_rc_two(std::int32_t* table1, std::int32_t* table2,
                                   std::int32_t* n_rows, std::int32_t* n_cols,
                                   std::int32_t* n_samples, std::int32_t* burn_in,
                                   std::int32_t* thin, double* row_scores, double* col_scores,
                                   double* alpha, std::int32_t* seed, double* result);
}

#endif
