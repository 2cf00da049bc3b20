// P-value summaries of an observed value against a null sample, the combined
// result of the sum and maximum tests, and per-unit exceedance p-values.
#include "contract.h"

#include <cmath>
#include <limits>

#include "summary.h"

void mc_summarize(double observed, const double* null_sample, std::int32_t n_null,
                  mc_pvalue_summary* summary) {
    std::int32_t n_greater = 0;
    std::int32_t n_ties = 0;
    const double tolerance = mc_tie_tolerance_for(observed);
    const double threshold = observed + tolerance;
    for (std::int32_t i = 0; i < n_null; ++i) {
        const double v = null_sample[i];
        if (v > threshold) {
            ++n_greater;
        } else if (std::fabs(v - observed) <= tolerance) {
            ++n_ties;
        }
    }
    const double d = static_cast<double>(n_null);
    const double greater_plus_one = static_cast<double>(n_greater + 1);
    const double ties = static_cast<double>(n_ties);
    summary->p_value = (ties + greater_plus_one) / (d + 1.0);
    summary->mid_p_value = (0.5 * ties + greater_plus_one) / (d + 1.0);

    // Wilson score interval (Wilson 1927), in this exact order of operations:
    // (phat + z^2/2n +- z sqrt(phat (1 - phat)/n + z^2/4n^2)) / (1 + z^2/n).
    const double phat = static_cast<double>(n_greater + n_ties) / d;
    const double denominator = mc_z95_sq / d + 1.0;
    const double centre = (mc_z95_sq / (d + d) + phat) / denominator;
    const double variance = ((1.0 - phat) * phat) / d + mc_z95_sq / (d * (4.0 * d));
    const double half_width = (std::sqrt(variance) * mc_z95) / denominator;
    double lower = centre - half_width;
    if (lower < 0.0) lower = 0.0;
    double upper = centre + half_width;
    if (upper > 1.0) upper = 1.0;
    summary->ci_lower = lower;
    summary->ci_upper = upper;
}

void mc_summarize_into(double observed, const double* null_sample, std::int32_t n_null,
                       double* out4) {
    mc_pvalue_summary s;
    mc_summarize(observed, null_sample, n_null, &s);
    out4[0] = s.p_value;
    out4[1] = s.mid_p_value;
    out4[2] = s.ci_lower;
    out4[3] = s.ci_upper;
}

mc_sum_max_pair mc_sum_max(const double* values, std::int32_t n) {
    mc_sum_max_pair out{0.0, 0.0};
    if (n <= 0) return out;
    out.max = values[0];
    for (std::int32_t i = 0; i < n; ++i) {
        out.sum += values[i];
        if (values[i] > out.max) out.max = values[i];
    }
    return out;
}

double mc_largest(const double* values, std::int32_t n) {
    if (n <= 0) return std::numeric_limits<double>::quiet_NaN();
    double largest = values[0];
    for (std::int32_t i = 1; i < n; ++i) {
        if (values[i] > largest) largest = values[i];
    }
    return largest;
}

void mc_fill_combined(double* result, const double* null_sum, const double* null_max,
                      std::int32_t n_rep) {
    mc_summarize_into(result[0], null_sum, n_rep, result + 2);
    mc_summarize_into(result[1], null_max, n_rep, result + 6);
    result[10] = mc_largest(null_sum, n_rep);
    result[11] = mc_largest(null_max, n_rep);
}

void mc_count_exceedances(const double* unit_null, const double* unit_obs, std::int32_t n_units,
                          std::int32_t* exceed_count) {
    // Counted without a branch: whether a unit's null value reaches its
    // observed one is as unpredictable as its p-value.
#pragma omp simd
    for (std::int32_t j = 0; j < n_units; ++j) {
        const double threshold = unit_obs[j] - mc_tie_tolerance_for(unit_obs[j]);
        exceed_count[j] += unit_null[j] >= threshold ? 1 : 0;
    }
}

void mc_unit_pvalues(const std::int32_t* exceed_count, std::int32_t n_units, std::int32_t n_rep,
                     double* unit_p) {
    const double denominator = static_cast<double>(n_rep) + 1.0;
    for (std::int32_t j = 0; j < n_units; ++j) {
        unit_p[j] = (static_cast<double>(exceed_count[j]) + 1.0) / denominator;
    }
}

extern "C" void C_vn_pvalue(double* observed, double* null_sample, std::int32_t* n_null,
                            double* summary) {
    mc_summarize_into(*observed, null_sample, *n_null, summary);
}
