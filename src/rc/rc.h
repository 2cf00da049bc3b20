// Contingency-table tests: the statistics of an R x C table of counts, the
// permutation null distribution with both margins fixed and the observed
// test against it, and the two-table swap chain.
#ifndef VANTREL_RC_H
#define VANTREL_RC_H

#include <cstdint>

#include <R_ext/Visibility.h>

struct mc_bounds;

// Statistic codes of rc_statistic. Every code other than 0, 1 and 2 selects
// the likelihood-ratio statistic; rc_likelihood_ratio is its usual name.
constexpr std::int32_t rc_linear_by_linear = 0;
constexpr std::int32_t rc_mean_score = 1;
constexpr std::int32_t rc_pearson = 2;
constexpr std::int32_t rc_likelihood_ratio = 3;

// One statistic of the table with cell (i, j) at i * n_cols + j. Gives 0.0
// for an empty table (no cells, or counts summing to 0 or less) and when the
// scratch of the chi-square codes is refused. row_scores is read by code 0
// only, col_scores by codes 0 and 1. Re-entrant; keeps no state.
double rc_statistic(const std::int32_t* table, std::int32_t n_rows, std::int32_t n_cols,
                    const double* row_scores, const double* col_scores, std::int32_t type);

// Input checks made by the entry points before they write anything.
// Number of cells of an n_rows x n_cols table, or -1 when a size is negative
// or the product does not fit in 32 bits (cells are addressed with int32).
std::int64_t rc_cell_count(std::int32_t n_rows, std::int32_t n_cols);
// True when no count is negative and the counts sum to at most INT32_MAX.
bool rc_counts_usable(const std::int32_t* counts, std::int64_t n_counts);

// What every replicate of the permutation null reads; nothing in it is
// written during the replicates except element r of null_stats by replicate r.
struct rc_null_shared {
    const double* row_scores;
    const double* col_scores;
    const std::int32_t* seed;
    double* null_stats;
    const std::int32_t* row_labels;  // n_units row indices, ascending
    // n_units column indices, ascending, each held in col_label_bytes bytes:
    // the narrowest of uint8, uint16 and int32 that holds every index below
    // n_cols, so that the copy each replicate shuffles stays small.
    const void* col_labels;
    std::int32_t col_label_bytes;
    std::int32_t n_rows;
    std::int32_t n_cols;
    std::int32_t n_rep;
    std::int32_t type;
    std::int32_t n_units;
    const mc_bounds* bounds = nullptr;  // the shuffle bounds (mc/divide.h), or NULL
};

// Replicate body of the permutation null: one table drawn with the margins
// of `shared`, its statistic stored in null_stats[replicate] (0.0 when the
// replicate's scratch is refused).
void rc_null_replicate(const void* shared, std::int32_t replicate);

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
