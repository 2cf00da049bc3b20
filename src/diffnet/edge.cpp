// Per-edge heterogeneity of the group-wise Fisher-transformed correlations.
#include <cmath>
#include <cstring>

#include "diffnet.h"

namespace {

// Variables whose values for one observation are copied side by side before
// the cross-products are formed; wider data is taken in several chunks.
constexpr std::int32_t row_chunk = 256;

// Position of edge (a, b), a < b, in edge order.
inline std::int64_t edge_index(std::int64_t a, std::int64_t b, std::int64_t n_vars) {
    return a * n_vars - a * (a + 1) / 2 + (b - a - 1);
}

void clear_rows(std::int32_t n_groups, std::int32_t n_vars, std::int32_t n_edges,
                double* group_sum, double* group_sumsq, double* group_cross, double* group_count) {
    if (n_groups <= 0) return;
    const std::size_t groups = static_cast<std::size_t>(n_groups);
    std::memset(group_count, 0, sizeof(double) * groups);
    if (n_vars > 0) {
        std::memset(group_sum, 0, sizeof(double) * groups * static_cast<std::size_t>(n_vars));
        std::memset(group_sumsq, 0, sizeof(double) * groups * static_cast<std::size_t>(n_vars));
    }
    if (n_edges > 0) {
        std::memset(group_cross, 0, sizeof(double) * groups * static_cast<std::size_t>(n_edges));
    }
}

// One pass over the observations in ascending order. Every running sum
// receives at most one term per observation, so it grows in observation order
// however the terms of one observation are scheduled. The innermost loops run
// over neighbouring, independent sums (consecutive edges of one first
// variable, or consecutive variables), which lets the compiler process
// several of them per instruction; each lane still adds one separately
// rounded product to one sum, so the results are those of the plain loop bit
// for bit. The values of one observation are first copied into a contiguous
// row, since the data matrix is stored by column.
void accumulate(const double* x, const std::int32_t* labels, std::int32_t n_obs,
                std::int32_t n_vars, std::int32_t n_edges, double* group_sum, double* group_sumsq,
                double* group_cross, double* group_count) {
    const std::int64_t n = n_obs;
    const std::int64_t p = n_vars;
    double row[row_chunk];
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t g = labels[i];
        group_count[g] += 1.0;
        double* sum = group_sum + g * p;
        double* sumsq = group_sumsq + g * p;
        double* cross = group_cross + g * static_cast<std::int64_t>(n_edges);
        for (std::int64_t c0 = 0; c0 < p; c0 += row_chunk) {
            const std::int64_t width = p - c0 < row_chunk ? p - c0 : row_chunk;
            for (std::int64_t k = 0; k < width; ++k) row[k] = x[i + (c0 + k) * n];
#pragma omp simd
            for (std::int64_t k = 0; k < width; ++k) {
                sum[c0 + k] += row[k];
                sumsq[c0 + k] += row[k] * row[k];
            }
            // Cross-products whose second variable b lies in this chunk.
            const std::int64_t c1 = c0 + width;
            for (std::int64_t a = 0; a + 1 < c1; ++a) {
                const std::int64_t b0 = a + 1 > c0 ? a + 1 : c0;
                const double v = a >= c0 ? row[a - c0] : x[i + a * n];
                double* out = cross + edge_index(a, b0, p);
                const double* in = row + (b0 - c0);
                const std::int64_t count = c1 - b0;
#pragma omp simd
                for (std::int64_t k = 0; k < count; ++k) out[k] += in[k] * v;
            }
        }
    }
}

// Fisher z of one group's correlation from the product D = s_bb * s_aa of its
// centred sums of squares and its centred cross-product s_ab: 0 unless D is
// non-negative with a root above 1e-12, and clamped at +-0.999999.
inline double group_z(double product, double s_ab) {
    if (!(product >= 0.0)) return 0.0;
    const double root = std::sqrt(product);
    if (!(root > diffnet_min_root)) return 0.0;
    double r = s_ab / root;
    if (r > diffnet_r_bound) return diffnet_z_bound;
    // Raised only when strictly below the bound, so a NaN passes unchanged.
    if (r < -diffnet_r_bound) r = -diffnet_r_bound;
    return std::log((r + 1.0) / (1.0 - r)) * 0.5;
}

// Edges of one first variable handled together by the statistic.
constexpr std::int32_t edge_batch = 32;

// Q of every edge from the accumulated sums. Each value is computed by the
// same operations in the same order as edge by edge and group by group; the
// work is only regrouped. The weights, and so their sum SW, do not depend on
// the edge, and the centred sum of squares of the first variable is the same
// for all of its edges. The edges (a, b) of one first variable a are taken in
// batches of consecutive b: for each group the centring runs over the batch
// (independent lanes, which the compiler can vectorise), then the z values,
// then SWZ and Q of every edge of the batch over the groups in ascending
// order.
void edge_statistics(std::int32_t n_vars, std::int32_t n_groups, std::int32_t n_edges,
                     const double* group_sum, const double* group_sumsq,
                     const double* group_cross, const double* group_count, double* q_edge) {
    const std::int64_t p = n_vars;
    const std::int32_t used = n_groups < diffnet_max_groups ? n_groups : diffnet_max_groups;
    double m[diffnet_max_groups];
    double w[diffnet_max_groups];
    double s_aa[diffnet_max_groups];
    double z[diffnet_max_groups][edge_batch];
    double sw = 0.0;
    for (std::int32_t g = 0; g < used; ++g) {
        const double n = group_count[g];
        m[g] = n > 0.0 ? n : 1.0;
        w[g] = n > 3.0 ? n - 3.0 : 0.0;
        sw += w[g];
    }
    for (std::int64_t a = 0; a + 1 < p; ++a) {
        for (std::int32_t g = 0; g < used; ++g) {
            const double s_a = group_sum[g * p + a];
            s_aa[g] = group_sumsq[g * p + a] - (s_a * s_a) / m[g];
        }
        for (std::int64_t b0 = a + 1; b0 < p; b0 += edge_batch) {
            const std::int64_t width = p - b0 < edge_batch ? p - b0 : edge_batch;
            const std::int64_t e = edge_index(a, b0, p);
            double* q = q_edge + e;
            if (!(sw > 0.0)) {
                for (std::int64_t k = 0; k < width; ++k) q[k] = 0.0;
                continue;
            }
            for (std::int32_t g = 0; g < used; ++g) {
                double* zg = z[g];
                if (!(group_count[g] > 3.0)) {
                    for (std::int64_t k = 0; k < width; ++k) zg[k] = 0.0;
                    continue;
                }
                const double mg = m[g];
                const double s_a = group_sum[g * p + a];
                const double* s_b = group_sum + g * p + b0;
                const double* ss_b = group_sumsq + g * p + b0;
                const double* cross = group_cross + g * static_cast<std::int64_t>(n_edges) + e;
                double product[edge_batch];
                double s_ab[edge_batch];
#pragma omp simd
                for (std::int64_t k = 0; k < width; ++k) {
                    const double s_bb = ss_b[k] - (s_b[k] * s_b[k]) / mg;
                    s_ab[k] = cross[k] - (s_a * s_b[k]) / mg;
                    product[k] = s_bb * s_aa[g];
                }
                for (std::int64_t k = 0; k < width; ++k) zg[k] = group_z(product[k], s_ab[k]);
            }
            double swz[edge_batch];
            for (std::int64_t k = 0; k < width; ++k) swz[k] = 0.0;
            for (std::int32_t g = 0; g < used; ++g) {
#pragma omp simd
                for (std::int64_t k = 0; k < width; ++k) swz[k] += z[g][k] * w[g];
            }
            double z_bar[edge_batch];
            for (std::int64_t k = 0; k < width; ++k) {
                z_bar[k] = swz[k] / sw;
                q[k] = 0.0;
            }
            for (std::int32_t g = 0; g < used; ++g) {
#pragma omp simd
                for (std::int64_t k = 0; k < width; ++k) {
                    const double d = z[g][k] - z_bar[k];
                    q[k] += d * (w[g] * d);
                }
            }
        }
    }
}

}  // namespace

void edge_heterogeneity(const double* x, const std::int32_t* labels, std::int32_t n_obs,
                        std::int32_t n_vars, std::int32_t n_groups, std::int32_t n_edges,
                        double* group_sum, double* group_sumsq, double* group_cross,
                        double* group_count, double* q_edge) {
    clear_rows(n_groups, n_vars, n_edges, group_sum, group_sumsq, group_cross, group_count);
    accumulate(x, labels, n_obs, n_vars, n_edges, group_sum, group_sumsq, group_cross,
               group_count);
    if (n_vars <= 1) return;
    edge_statistics(n_vars, n_groups, n_edges, group_sum, group_sumsq, group_cross, group_count,
                    q_edge);
}
