// P-value summaries of an observed value against a null sample, the combined
// result of the tests with units (variables, edges), their per-unit
// exceedance counts and p-values, and the entry point C_vn_pvalue.
#ifndef VANTREL_MC_SUMMARY_H
#define VANTREL_MC_SUMMARY_H

#include <cmath>
#include <cstdint>

#include <R_ext/Visibility.h>

// Ties. A null value within the tie tolerance of the observed one reaches it:
// a relabelling that gives the same statistic sums the same terms in another
// order, and the sums then differ by rounding alone. The tolerance is
//   max(mc_tie_tolerance, mc_tie_relative * |observed|)   (finite observed),
//   mc_tie_tolerance                                     (NaN or infinite),
// absolute at unit scale and growing with the statistic above it. Sums of m
// terms taken in two orders typically differ by about sqrt(m) rounding units
// of 2^-53 relative (m units at worst); 1e-13 is about 900 units, which covers
// the sums of up to about a million terms. Measured on the chi-square
// statistic of a variable with one level per observation in three groups,
// whose every relabelling has the same value: the largest difference was 34
// units at 2000 observations, 90 at 20000 and 117 at 100000. The relative
// constant must stay below 4e-13 so that, with observed 5.0, 5.0 + 2e-12 is
// still greater. R code that counts ties or exceedances itself (pooling the
// counts of several calls) must apply this same rule.
constexpr double mc_tie_tolerance = 1e-12;
constexpr double mc_tie_relative = 1e-13;

// The scaled tolerance when it exceeds the fixed one and the observed value
// is finite (then the scaled value is finite too; an infinite observed value
// makes it infinite, a NaN one NaN, and both fail the comparisons), written
// without a branch so that loops over many units stay straight.
inline double mc_tie_tolerance_for(double observed) {
    const double scaled = mc_tie_relative * std::fabs(observed);
    const bool use_scaled = (scaled > mc_tie_tolerance) & (scaled < HUGE_VAL);
    return use_scaled ? scaled : mc_tie_tolerance;
}
// The 0.975 quantile of the standard normal, for the 95% Wilson score
// interval, and its square as a constant of its own (equal to
// mc_z95 * mc_z95 in double precision).
constexpr double mc_z95 = 1.959963984540054;
constexpr double mc_z95_sq = 3.8414588206941254;

struct mc_pvalue_summary {
    double p_value;
    double mid_p_value;
    double ci_lower;
    double ci_upper;
};

static_assert(sizeof(mc_pvalue_summary) == 4 * sizeof(double), "summary is four doubles");

struct mc_sum_max_pair {
    double sum;
    double max;
};

// Counts the null values greater than the observed one and those tied with
// it, and summarises them: p-value (greater + ties + 1) / (n + 1), mid-p-value
// with half the ties, and the Wilson score interval of (greater + ties) / n.
void mc_summarize(double observed, const double* null_sample, std::int32_t n_null,
                  mc_pvalue_summary* summary);
// Writes the summary as four consecutive doubles.
void mc_summarize_into(double observed, const double* null_sample, std::int32_t n_null,
                       double* out4);
// Sum from 0.0 in index order, and the largest value (the first among equals;
// a NaN never replaces it). Both 0 with no values.
mc_sum_max_pair mc_sum_max(const double* values, std::int32_t n);
// Largest value, replaced only by a strictly greater one; NaN with no values.
double mc_largest(const double* values, std::int32_t n);

// Combined result, twelve doubles: 0 observed sum, 1 observed maximum,
// 2-5 summary of the sum against null_sum, 6-9 summary of the maximum against
// null_max, 10 largest null sum, 11 largest null maximum.
constexpr std::int32_t mc_combined_size = 12;

// Fills elements 2 to 11 of a combined result whose elements 0 and 1 hold the
// observed sum and maximum. With n_rep <= 0 no null value is read: the
// summaries are those of an empty sample and elements 10 and 11 are NaN.
void mc_fill_combined(double* result, const double* null_sum, const double* null_max,
                      std::int32_t n_rep);
// Adds 1 to exceed_count[j] for every unit whose null statistic reaches the
// observed one lowered by its tie tolerance (mc_tie_tolerance_for).
void mc_count_exceedances(const double* unit_null, const double* unit_obs, std::int32_t n_units,
                          std::int32_t* exceed_count);
// (exceed_count + 1) / (n_rep + 1) for every unit.
void mc_unit_pvalues(const std::int32_t* exceed_count, std::int32_t n_units, std::int32_t n_rep,
                     double* unit_p);

// .C entry point: summary (4 doubles) of observed against n_null null values.
extern "C" attribute_visible void C_vn_pvalue(double* observed, double* null_sample,
                                              std::int32_t* n_null, double* summary);

#endif
