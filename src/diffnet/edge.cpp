// Per-edge heterogeneity of the group-wise Fisher-transformed correlations.
#include "../mc/contract.h"

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "../mc/dispatch.h"
#include "diffnet.h"

namespace {

// The blocks of diffnet.h, and the most products one running sum receives
// between a load and a store.
constexpr std::int32_t obs_block = diffnet_obs_block;
constexpr std::int32_t row_chunk = diffnet_row_chunk;
constexpr std::int32_t edge_batch = diffnet_edge_batch;
constexpr std::int32_t fuse_max = 4;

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

// Adds in[j][k] * v[j] for j = 0 .. K-1, in that order, to out[k]. Each lane
// k is one running sum; each product is rounded by itself before it is added.
template <int K>
VANTREL_ALWAYS_INLINE void add_products(double* out, const double* const* in, const double* v,
                                         std::int64_t count) {
    const double* in0 = in[0];
    const double* in1 = in[K > 1 ? 1 : 0];
    const double* in2 = in[K > 2 ? 2 : 0];
    const double* in3 = in[K > 3 ? 3 : 0];
    const double v0 = v[0], v1 = v[K > 1 ? 1 : 0], v2 = v[K > 2 ? 2 : 0], v3 = v[K > 3 ? 3 : 0];
#pragma omp simd
    for (std::int64_t k = 0; k < count; ++k) {
        double s = out[k];
        s += in0[k] * v0;
        if (K > 1) s += in1[k] * v1;
        if (K > 2) s += in2[k] * v2;
        if (K > 3) s += in3[k] * v3;
        out[k] = s;
    }
}

// The observations of one block that share a label: their positions in the
// block, in ascending order. Observation member[t] of the block is number
// block_start + member[t] of the data.
struct block_run {
    const std::int32_t* member;
    std::int32_t size;
    std::int64_t block_start;
};

static_assert(fuse_max == 4, "add_run_cross dispatches up to four observations");

// Cross-products of the run's observations for every edge (a, b) whose second
// variable lies in [c0, c1), up to fuse_max observations per pass; rows[j]
// holds the values of variables c0 .. c1-1 of observation j of the block.
VANTREL_ALWAYS_INLINE void add_run_cross(const double* x, std::int64_t n, std::int64_t p,
                                          const block_run& run, const double (*rows)[row_chunk],
                                          std::int64_t c0, std::int64_t c1, double* cross) {
    for (std::int32_t t0 = 0; t0 < run.size; t0 += fuse_max) {
        const std::int32_t k_obs = run.size - t0 < fuse_max ? run.size - t0 : fuse_max;
        const std::int32_t* member = run.member + t0;
        for (std::int64_t a = 0; a + 1 < c1; ++a) {
            const std::int64_t b0 = a + 1 > c0 ? a + 1 : c0;
            const double* in[fuse_max];
            double v[fuse_max];
            for (std::int32_t j = 0; j < k_obs; ++j) {
                in[j] = rows[member[j]] + (b0 - c0);
                v[j] = a >= c0 ? rows[member[j]][a - c0] : x[run.block_start + member[j] + a * n];
            }
            double* out = cross + edge_index(a, b0, p);
            switch (k_obs) {
                case 1: add_products<1>(out, in, v, c1 - b0); break;
                case 2: add_products<2>(out, in, v, c1 - b0); break;
                case 3: add_products<3>(out, in, v, c1 - b0); break;
                default: add_products<4>(out, in, v, c1 - b0); break;
            }
        }
    }
}

// One pass over the observations in ascending order. A running sum's terms
// are added in ascending observation order, one separately rounded product at
// a time, as in the plain loop over observations, variables and edges; the
// work is only regrouped, so the results are those of the plain loop bit for
// bit:
// - the observations are taken in blocks; within a block those of one group
//   (in ascending order) add their products to a sum between one load and one
//   store of it, and different groups touch different sums;
// - the innermost loops run over neighbouring, independent sums (consecutive
//   edges of one first variable, or consecutive variables), which the
//   compiler processes several at a time;
// - the data matrix is stored by column, so each observation's values are
//   first copied into a contiguous row (of the caller's work record).
VANTREL_ALWAYS_INLINE void accumulate(const double* x, const std::int32_t* labels,
                                      std::int32_t n_obs, std::int32_t n_vars, std::int32_t n_edges,
                                      double* group_sum, double* group_sumsq, double* group_cross,
                                      double* group_count, edge_work* work) {
    const std::int64_t n = n_obs;
    const std::int64_t p = n_vars;
    double(*const rows)[row_chunk] = work->rows;
    for (std::int64_t i0 = 0; i0 < n; i0 += obs_block) {
        const std::int32_t n_block =
            static_cast<std::int32_t>(n - i0 < obs_block ? n - i0 : obs_block);
        const std::int32_t* block_labels = labels + i0;
        // Members of the block ordered by group of first appearance, each
        // group's members in ascending order.
        std::int32_t member[obs_block];
        std::int32_t run_start[obs_block + 1];
        bool placed[obs_block] = {};
        std::int32_t n_runs = 0, n_placed = 0;
        for (std::int32_t j = 0; j < n_block; ++j) {
            group_count[block_labels[j]] += 1.0;
            if (placed[j]) continue;
            run_start[n_runs++] = n_placed;
            for (std::int32_t k = j; k < n_block; ++k) {
                if (!placed[k] && block_labels[k] == block_labels[j]) {
                    placed[k] = true;
                    member[n_placed++] = k;
                }
            }
        }
        run_start[n_runs] = n_placed;

        for (std::int64_t c0 = 0; c0 < p; c0 += row_chunk) {
            const std::int64_t width = p - c0 < row_chunk ? p - c0 : row_chunk;
            for (std::int64_t k = 0; k < width; ++k) {
                const double* column = x + i0 + (c0 + k) * n;
                for (std::int32_t j = 0; j < n_block; ++j) rows[j][k] = column[j];
            }
            for (std::int32_t r = 0; r < n_runs; ++r) {
                const block_run run{member + run_start[r], run_start[r + 1] - run_start[r], i0};
                const std::int64_t g = block_labels[run.member[0]];
                double* sum = group_sum + g * p + c0;
                double* sumsq = group_sumsq + g * p + c0;
                for (std::int32_t t = 0; t < run.size; ++t) {
                    const double* row = rows[run.member[t]];
#pragma omp simd
                    for (std::int64_t k = 0; k < width; ++k) {
                        sum[k] += row[k];
                        sumsq[k] += row[k] * row[k];
                    }
                }
                add_run_cross(x, n, p, run, rows, c0, c0 + width,
                              group_cross + g * static_cast<std::int64_t>(n_edges));
            }
        }
    }
}

// The lane-wise part of the Fisher z of `count` correlations: root = sqrt(D),
// r = s_ab / root (written over s_ab), and the argument (r' + 1) / (1 - r')
// of the logarithm, with r' = r raised to -0.999999 when below it. The packed
// square root is correctly rounded like std::sqrt, and a negative D gives NaN
// without the C library's error handling (which keeps std::sqrt out of
// lanes). max(-0.999999, r) returns its second operand r unless -0.999999 is
// greater, so a NaN r passes unchanged: exactly the scalar rule.
inline void fisher_lane(double product, double& s_ab, double& root, double& arg) {
    root = product >= 0.0 ? std::sqrt(product) : NAN;
    const double r = s_ab / root;
    const double raised = -diffnet_r_bound > r ? -diffnet_r_bound : r;
    arg = (raised + 1.0) / (1.0 - raised);
    s_ab = r;
}

void fisher_lanes_baseline(const double* product, double* s_ab, double* root, double* arg,
                           std::int64_t count) {
    std::int64_t k = 0;
#if defined(__SSE2__)
    const __m128d low = _mm_set1_pd(-diffnet_r_bound);
    const __m128d one = _mm_set1_pd(1.0);
    for (; k + 2 <= count; k += 2) {
        const __m128d rt = _mm_sqrt_pd(_mm_loadu_pd(product + k));
        const __m128d r = _mm_div_pd(_mm_loadu_pd(s_ab + k), rt);
        const __m128d raised = _mm_max_pd(low, r);
        _mm_storeu_pd(root + k, rt);
        _mm_storeu_pd(s_ab + k, r);
        _mm_storeu_pd(arg + k, _mm_div_pd(_mm_add_pd(raised, one), _mm_sub_pd(one, raised)));
    }
#endif
    for (; k < count; ++k) fisher_lane(product[k], s_ab[k], root[k], arg[k]);
}

#if VANTREL_HAVE_AVX2_VERSION
VANTREL_TARGET_AVX2 void fisher_lanes_avx2(const double* product, double* s_ab, double* root,
                                           double* arg, std::int64_t count) {
    const __m256d low = _mm256_set1_pd(-diffnet_r_bound);
    const __m256d one = _mm256_set1_pd(1.0);
    std::int64_t k = 0;
    for (; k + 4 <= count; k += 4) {
        const __m256d rt = _mm256_sqrt_pd(_mm256_loadu_pd(product + k));
        const __m256d r = _mm256_div_pd(_mm256_loadu_pd(s_ab + k), rt);
        const __m256d raised = _mm256_max_pd(low, r);
        _mm256_storeu_pd(root + k, rt);
        _mm256_storeu_pd(s_ab + k, r);
        _mm256_storeu_pd(arg + k,
                         _mm256_div_pd(_mm256_add_pd(raised, one), _mm256_sub_pd(one, raised)));
    }
    fisher_lanes_baseline(product + k, s_ab + k, root + k, arg + k, count - k);
}
#endif

// Q of every edge from the accumulated sums. Each value is computed by the
// same operations in the same order as edge by edge and group by group; the
// work is only regrouped. The weights, and so their sum SW, do not depend on
// the edge, and the centred sum of squares of the first variable is the same
// for all of its edges. The edges (a, b) of one first variable a are taken in
// batches of consecutive b: for each group the centring runs over the batch
// (independent lanes, which the compiler can vectorise), then the z values,
// then SWZ and Q of every edge of the batch over the groups in ascending
// order. The per-group and per-lane values live in the caller's work record.
template <bool Avx2>
VANTREL_ALWAYS_INLINE void edge_statistics(std::int32_t n_vars, std::int32_t n_groups,
                                           std::int32_t n_edges, const double* group_sum,
                                           const double* group_sumsq, const double* group_cross,
                                           const double* group_count, edge_work* work,
                                           double* q_edge) {
    const std::int64_t p = n_vars;
    const std::int32_t used = n_groups < diffnet_max_groups ? n_groups : diffnet_max_groups;
    double* const m = work->m;
    double* const w = work->w;
    double* const s_aa = work->s_aa;
    double(*const z)[edge_batch] = work->z;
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
                double* const product = work->product;
                double* const s_ab = work->s_ab;
#pragma omp simd
                for (std::int64_t k = 0; k < width; ++k) {
                    const double s_bb = ss_b[k] - (s_b[k] * s_b[k]) / mg;
                    s_ab[k] = cross[k] - (s_a * s_b[k]) / mg;
                    product[k] = s_bb * s_aa[g];
                }
                // Fisher z of each lane's correlation: 0 unless the product
                // is non-negative with a root above 1e-12; the constant bound
                // when r > 0.999999; otherwise the logarithm, which alone
                // stays scalar. Lanes that take no logarithm compute its
                // argument in vain.
                double* const root = work->root;
                double* const arg = work->arg;
                double* const kind = work->kind;  // 0: z = 0, 1: the bound, 2: the logarithm
#if VANTREL_HAVE_AVX2_VERSION
                if (Avx2) {
                    fisher_lanes_avx2(product, s_ab, root, arg, width);
                } else {
                    fisher_lanes_baseline(product, s_ab, root, arg, width);
                }
#else
                fisher_lanes_baseline(product, s_ab, root, arg, width);
#endif
#pragma omp simd
                for (std::int64_t k = 0; k < width; ++k) {
                    const double capped = s_ab[k] > diffnet_r_bound ? 1.0 : 2.0;
                    const bool usable = (product[k] >= 0.0) & (root[k] > diffnet_min_root);
                    kind[k] = usable ? capped : 0.0;
                }
                for (std::int64_t k = 0; k < width; ++k) {
                    zg[k] = kind[k] == 2.0   ? std::log(arg[k]) * 0.5
                            : kind[k] == 1.0 ? diffnet_z_bound
                                             : 0.0;
                }
            }
            double* const swz = work->swz;
            for (std::int64_t k = 0; k < width; ++k) swz[k] = 0.0;
            for (std::int32_t g = 0; g < used; ++g) {
#pragma omp simd
                for (std::int64_t k = 0; k < width; ++k) swz[k] += z[g][k] * w[g];
            }
            double* const z_bar = work->z_bar;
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

template <bool Avx2>
VANTREL_ALWAYS_INLINE void heterogeneity(const double* x, const std::int32_t* labels,
                                         std::int32_t n_obs, std::int32_t n_vars,
                                         std::int32_t n_groups, std::int32_t n_edges,
                                         double* group_sum, double* group_sumsq,
                                         double* group_cross, double* group_count, edge_work* work,
                                         double* q_edge) {
    clear_rows(n_groups, n_vars, n_edges, group_sum, group_sumsq, group_cross, group_count);
    accumulate(x, labels, n_obs, n_vars, n_edges, group_sum, group_sumsq, group_cross, group_count,
               work);
    if (n_vars <= 1) return;
    edge_statistics<Avx2>(n_vars, n_groups, n_edges, group_sum, group_sumsq, group_cross,
                          group_count, work, q_edge);
}

}  // namespace

void edge_heterogeneity_baseline(const double* x, const std::int32_t* labels, std::int32_t n_obs,
                                 std::int32_t n_vars, std::int32_t n_groups, std::int32_t n_edges,
                                 double* group_sum, double* group_sumsq, double* group_cross,
                                 double* group_count, edge_work* work, double* q_edge) {
    heterogeneity<false>(x, labels, n_obs, n_vars, n_groups, n_edges, group_sum, group_sumsq,
                         group_cross, group_count, work, q_edge);
}

VANTREL_TARGET_AVX2 void edge_heterogeneity_avx2(const double* x, const std::int32_t* labels,
                                                 std::int32_t n_obs, std::int32_t n_vars,
                                                 std::int32_t n_groups, std::int32_t n_edges,
                                                 double* group_sum, double* group_sumsq,
                                                 double* group_cross, double* group_count,
                                                 edge_work* work, double* q_edge) {
    heterogeneity<VANTREL_HAVE_AVX2_VERSION != 0>(x, labels, n_obs, n_vars, n_groups, n_edges,
                                                  group_sum, group_sumsq, group_cross, group_count,
                                                  work, q_edge);
}

void edge_heterogeneity(const double* x, const std::int32_t* labels, std::int32_t n_obs,
                        std::int32_t n_vars, std::int32_t n_groups, std::int32_t n_edges,
                        double* group_sum, double* group_sumsq, double* group_cross,
                        double* group_count, edge_work* work, double* q_edge) {
    if (mc_use_avx2()) {
        edge_heterogeneity_avx2(x, labels, n_obs, n_vars, n_groups, n_edges, group_sum, group_sumsq,
                                group_cross, group_count, work, q_edge);
    } else {
        edge_heterogeneity_baseline(x, labels, n_obs, n_vars, n_groups, n_edges, group_sum,
                                    group_sumsq, group_cross, group_count, work, q_edge);
    }
}
