// Per-edge heterogeneity of the group-wise Fisher-transformed correlations,
// computed tile by tile.
#include "../mc/contract.h"

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "../mc/dispatch.h"
#include "diffnet.h"

namespace {

constexpr std::int32_t panel = diffnet_panel;
constexpr std::int32_t tile_rows = diffnet_tile_rows;
constexpr std::int32_t row_block = diffnet_row_block;
constexpr std::int32_t tile_size = tile_rows * panel;
static_assert(panel % tile_rows == 0, "the rows of a tile lie in one panel");
static_assert(row_block % tile_rows == 0, "a block of rows is whole tiles");

inline std::int32_t weighted_groups(std::int32_t n_groups) {
    return n_groups < diffnet_max_groups ? n_groups : diffnet_max_groups;
}
inline std::int64_t padded_vars(std::int32_t n_vars) {
    return (static_cast<std::int64_t>(n_vars) + panel - 1) / panel * panel;
}

// The tile record inside edge_scratch::tile: the cross sums of every weighted
// group (tile_rows x panel each), the z values of one row of the tile for
// every weighted group, and the per-lane values of one row.
struct tile_view {
    double* cross;  // weighted groups x tile_rows x panel
    double* z;      // weighted groups x panel
    double* m;      // weighted groups: divisor of each group
    double* w;      // weighted groups: weight of each group
    double* s_ab;
    double* product;
    double* root;
    double* arg;
    double* swz;
};
constexpr std::int64_t lane_arrays = 5;
inline std::int64_t tile_doubles(std::int32_t used) {
    return used * (tile_size + panel + 2) + lane_arrays * panel;
}
inline tile_view view_of(double* tile, std::int32_t used) {
    // The lane arrays first, then the cross sums: every array that is
    // loaded or stored as whole registers starts on a multiple of 64 bytes.
    tile_view v;
    v.s_ab = tile;
    v.product = v.s_ab + panel;
    v.root = v.product + panel;
    v.arg = v.root + panel;
    v.swz = v.arg + panel;
    v.cross = v.swz + panel;
    v.z = v.cross + used * tile_size;
    v.m = v.z + used * panel;
    v.w = v.m + used;
    return v;
}

// Cross-product sums of one tile over the n_g observations of one group:
// out[r * panel + k] = sum over i of b[i * panel + k] * a[i * panel + r],
// each sum starting at 0.0 and adding its separately rounded products in
// ascending i (the group's observations in ascending order). The lanes are
// the tile's edges, never its observations: vectorising changes no sum's
// order of additions. a and b point into the panels of the packed data.
#if defined(__SSE2__)
// Two rows by eight columns in eight 2-lane registers, twice per tile.
VANTREL_ALWAYS_INLINE void cross_two_rows_sse2(const double* a, const double* b, std::int64_t n_g,
                                               double* out) {
    __m128d c00 = _mm_setzero_pd(), c01 = c00, c02 = c00, c03 = c00;
    __m128d c10 = c00, c11 = c00, c12 = c00, c13 = c00;
    for (std::int64_t i = 0; i < n_g; ++i) {
        const double* bi = b + i * panel;
        const __m128d b0 = _mm_load_pd(bi), b1 = _mm_load_pd(bi + 2);
        const __m128d b2 = _mm_load_pd(bi + 4), b3 = _mm_load_pd(bi + 6);
        const __m128d x0 = _mm_load1_pd(a + i * panel);
        const __m128d x1 = _mm_load1_pd(a + i * panel + 1);
        c00 = _mm_add_pd(c00, _mm_mul_pd(b0, x0));
        c01 = _mm_add_pd(c01, _mm_mul_pd(b1, x0));
        c02 = _mm_add_pd(c02, _mm_mul_pd(b2, x0));
        c03 = _mm_add_pd(c03, _mm_mul_pd(b3, x0));
        c10 = _mm_add_pd(c10, _mm_mul_pd(b0, x1));
        c11 = _mm_add_pd(c11, _mm_mul_pd(b1, x1));
        c12 = _mm_add_pd(c12, _mm_mul_pd(b2, x1));
        c13 = _mm_add_pd(c13, _mm_mul_pd(b3, x1));
    }
    _mm_store_pd(out, c00);
    _mm_store_pd(out + 2, c01);
    _mm_store_pd(out + 4, c02);
    _mm_store_pd(out + 6, c03);
    _mm_store_pd(out + panel, c10);
    _mm_store_pd(out + panel + 2, c11);
    _mm_store_pd(out + panel + 4, c12);
    _mm_store_pd(out + panel + 6, c13);
}
VANTREL_ALWAYS_INLINE void tile_cross_baseline(const double* a, const double* b, std::int64_t n_g,
                                               double* out) {
    cross_two_rows_sse2(a, b, n_g, out);
    cross_two_rows_sse2(a + 2, b, n_g, out + 2 * panel);
}
#else
VANTREL_ALWAYS_INLINE void tile_cross_baseline(const double* a, const double* b, std::int64_t n_g,
                                               double* out) {
    for (std::int32_t t = 0; t < tile_size; ++t) out[t] = 0.0;
    for (std::int64_t i = 0; i < n_g; ++i) {
        for (std::int32_t r = 0; r < tile_rows; ++r) {
            const double v = a[i * panel + r];
            for (std::int32_t k = 0; k < panel; ++k) out[r * panel + k] += b[i * panel + k] * v;
        }
    }
}
#endif

#if VANTREL_HAVE_AVX2_VERSION
// Four rows by eight columns in eight 4-lane registers.
VANTREL_TARGET_AVX2 void tile_cross_avx2(const double* a, const double* b,
                                                               std::int64_t n_g, double* out) {
    __m256d c00 = _mm256_setzero_pd(), c01 = c00, c10 = c00, c11 = c00;
    __m256d c20 = c00, c21 = c00, c30 = c00, c31 = c00;
    for (std::int64_t i = 0; i < n_g; ++i) {
        const double* bi = b + i * panel;
        const double* ai = a + i * panel;
        const __m256d b0 = _mm256_load_pd(bi), b1 = _mm256_load_pd(bi + 4);
        const __m256d x0 = _mm256_broadcast_sd(ai);
        const __m256d x1 = _mm256_broadcast_sd(ai + 1);
        const __m256d x2 = _mm256_broadcast_sd(ai + 2);
        const __m256d x3 = _mm256_broadcast_sd(ai + 3);
        c00 = _mm256_add_pd(c00, _mm256_mul_pd(b0, x0));
        c01 = _mm256_add_pd(c01, _mm256_mul_pd(b1, x0));
        c10 = _mm256_add_pd(c10, _mm256_mul_pd(b0, x1));
        c11 = _mm256_add_pd(c11, _mm256_mul_pd(b1, x1));
        c20 = _mm256_add_pd(c20, _mm256_mul_pd(b0, x2));
        c21 = _mm256_add_pd(c21, _mm256_mul_pd(b1, x2));
        c30 = _mm256_add_pd(c30, _mm256_mul_pd(b0, x3));
        c31 = _mm256_add_pd(c31, _mm256_mul_pd(b1, x3));
    }
    _mm256_store_pd(out, c00);
    _mm256_store_pd(out + 4, c01);
    _mm256_store_pd(out + panel, c10);
    _mm256_store_pd(out + panel + 4, c11);
    _mm256_store_pd(out + 2 * panel, c20);
    _mm256_store_pd(out + 2 * panel + 4, c21);
    _mm256_store_pd(out + 3 * panel, c30);
    _mm256_store_pd(out + 3 * panel + 4, c31);
}
#endif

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
    s_ab = r;
    arg = (raised + 1.0) / (1.0 - raised);
}

VANTREL_ALWAYS_INLINE void fisher_lanes_baseline(const double* product, double* s_ab, double* root,
                                                 double* arg) {
    std::int32_t k = 0;
#if defined(__SSE2__)
    const __m128d low = _mm_set1_pd(-diffnet_r_bound);
    const __m128d one = _mm_set1_pd(1.0);
    for (; k + 2 <= panel; k += 2) {
        const __m128d rt = _mm_sqrt_pd(_mm_load_pd(product + k));
        const __m128d r = _mm_div_pd(_mm_load_pd(s_ab + k), rt);
        const __m128d raised = _mm_max_pd(low, r);
        _mm_store_pd(root + k, rt);
        _mm_store_pd(s_ab + k, r);
        _mm_store_pd(arg + k, _mm_div_pd(_mm_add_pd(raised, one), _mm_sub_pd(one, raised)));
    }
#endif
    for (; k < panel; ++k) fisher_lane(product[k], s_ab[k], root[k], arg[k]);
}

#if VANTREL_HAVE_AVX2_VERSION
VANTREL_TARGET_AVX2 void fisher_lanes_avx2(const double* product,
                                                                 double* s_ab, double* root,
                                                                 double* arg) {
    const __m256d low = _mm256_set1_pd(-diffnet_r_bound);
    const __m256d one = _mm256_set1_pd(1.0);
    for (std::int32_t k = 0; k < panel; k += 4) {
        const __m256d rt = _mm256_sqrt_pd(_mm256_load_pd(product + k));
        const __m256d r = _mm256_div_pd(_mm256_load_pd(s_ab + k), rt);
        const __m256d raised = _mm256_max_pd(low, r);
        _mm256_store_pd(root + k, rt);
        _mm256_store_pd(s_ab + k, r);
        _mm256_store_pd(arg + k,
                        _mm256_div_pd(_mm256_add_pd(raised, one), _mm256_sub_pd(one, raised)));
    }
}
#endif

// Q of the edges (a, b0 + k), lo <= k < hi, of row t of a tile whose cross
// sums are in v.cross, into q[k - lo]. Every value is computed by the same
// operations in the same order as edge by edge and group by group; only the
// lanes (the edges) are taken together. The weights, and so their sum sw, do
// not depend on the edge; the centred sums of squares are each variable's own.
template <bool Avx2>
VANTREL_ALWAYS_INLINE void tile_row_statistics(const edge_scratch& s, const tile_view& v,
                                               std::int32_t used, double sw, std::int64_t a,
                                               std::int64_t b0, std::int32_t t, std::int32_t lo,
                                               std::int32_t hi, double* q) {
    const std::int64_t p8 = padded_vars(s.n_vars);
    for (std::int32_t g = 0; g < used; ++g) {
        double* zg = v.z + g * panel;
        if (!(s.count[g] > 3.0)) {
            for (std::int32_t k = 0; k < panel; ++k) zg[k] = 0.0;
            continue;
        }
        const double mg = v.m[g];
        const double s_a = s.sum[g * p8 + a];
        const double s_aa = s.centred[g * p8 + a];
        const double* s_b = s.sum.ptr + g * p8 + b0;
        const double* s_bb = s.centred.ptr + g * p8 + b0;
        const double* cross = v.cross + g * tile_size + t * panel;
#pragma omp simd
        for (std::int32_t k = 0; k < panel; ++k) {
            v.s_ab[k] = cross[k] - (s_a * s_b[k]) / mg;
            v.product[k] = s_bb[k] * s_aa;
        }
#if VANTREL_HAVE_AVX2_VERSION
        if (Avx2) {
            fisher_lanes_avx2(v.product, v.s_ab, v.root, v.arg);
        } else {
            fisher_lanes_baseline(v.product, v.s_ab, v.root, v.arg);
        }
#else
        fisher_lanes_baseline(v.product, v.s_ab, v.root, v.arg);
#endif
        // z = 0 unless the product is non-negative with a root above
        // 1e-12; the bound when r > 0.999999; otherwise the logarithm, which
        // alone stays scalar and is taken only for the lanes that are edges.
        for (std::int32_t k = 0; k < panel; ++k) {
            const bool usable = (v.product[k] >= 0.0) & (v.root[k] > diffnet_min_root);
            const bool wanted = (k >= lo) & (k < hi);
            zg[k] = !(usable & wanted)           ? 0.0
                    : v.s_ab[k] > diffnet_r_bound ? diffnet_z_bound
                                                  : std::log(v.arg[k]) * 0.5;
        }
    }
    double* const swz = v.swz;
    for (std::int32_t k = 0; k < panel; ++k) swz[k] = 0.0;
    for (std::int32_t g = 0; g < used; ++g) {
        const double wg = v.w[g];
        const double* zg = v.z + g * panel;
#pragma omp simd
        for (std::int32_t k = 0; k < panel; ++k) swz[k] += zg[k] * wg;
    }
    double* const z_bar = v.arg;  // free again
    double* const out = v.root;   // free again
    for (std::int32_t k = 0; k < panel; ++k) {
        z_bar[k] = swz[k] / sw;
        out[k] = 0.0;
    }
    for (std::int32_t g = 0; g < used; ++g) {
        const double wg = v.w[g];
        const double* zg = v.z + g * panel;
#pragma omp simd
        for (std::int32_t k = 0; k < panel; ++k) {
            const double d = zg[k] - z_bar[k];
            out[k] += d * (wg * d);
        }
    }
    for (std::int32_t k = lo; k < hi; ++k) q[k - lo] = out[k];
}

// The edges of rows [a0, a1) into q, q[0] being edge (a0, a0 + 1). The
// panels of second variables are the outer loop, so that each is read from
// memory once per block of rows and then stays in the nearest cache while
// every tile of the block (and every group) runs over it; the first
// variables' panels of the block are reused for every panel of the row.
template <bool Avx2>
VANTREL_ALWAYS_INLINE void rows(edge_scratch* s, std::int32_t a0, std::int32_t a1, double* q) {
    const std::int64_t p = s->n_vars;
    const std::int32_t used = weighted_groups(s->n_groups);
    const std::int64_t n_packed = used > 0 ? s->start[used] : 0;
    const std::int64_t base = diffnet_edge_index(a0, a0 + 1, p);
    const tile_view v = view_of(s->tile.ptr, used);
    double sw = 0.0;
    for (std::int32_t g = 0; g < used; ++g) {
        const double n = s->count[g];
        v.m[g] = n > 0.0 ? n : 1.0;
        v.w[g] = n > 3.0 ? n - 3.0 : 0.0;
        sw += v.w[g];
    }
    if (!(sw > 0.0)) {
        const std::int64_t n_q = diffnet_edge_index(a1 - 1, p - 1, p) + 1 - base;
        for (std::int64_t e = 0; e < n_q; ++e) q[e] = 0.0;
        return;
    }
    const std::int64_t p8 = padded_vars(s->n_vars);
    for (std::int64_t b0 = (a0 + 1) / panel * panel; b0 < p8; b0 += panel) {
        for (std::int64_t a4 = a0; a4 < a1; a4 += tile_rows) {
            if (b0 + panel - 1 <= a4) break;  // no b > a in this or a later tile
            const double* a_panel = s->packed.ptr + (a4 / panel) * n_packed * panel + a4 % panel;
            const double* b_panel = s->packed.ptr + (b0 / panel) * n_packed * panel;
            for (std::int32_t g = 0; g < used; ++g) {
                if (!(s->count[g] > 3.0)) continue;
                const std::int64_t first = s->start[g];
                const std::int64_t n_g = s->start[g + 1] - first;
                double* cross = v.cross + g * tile_size;
#if VANTREL_HAVE_AVX2_VERSION
                if (Avx2) {
                    tile_cross_avx2(a_panel + first * panel, b_panel + first * panel, n_g, cross);
                } else {
                    tile_cross_baseline(a_panel + first * panel, b_panel + first * panel, n_g,
                                        cross);
                }
#else
                tile_cross_baseline(a_panel + first * panel, b_panel + first * panel, n_g, cross);
#endif
            }
            for (std::int32_t t = 0; t < tile_rows; ++t) {
                const std::int64_t a = a4 + t;
                if (a >= a1) break;
                const std::int64_t lo64 = a + 1 - b0;
                const std::int32_t lo = lo64 > 0 ? static_cast<std::int32_t>(lo64) : 0;
                const std::int32_t hi = p - b0 < panel ? static_cast<std::int32_t>(p - b0) : panel;
                if (lo >= hi) continue;
                tile_row_statistics<Avx2>(*s, v, used, sw, a, b0, t, lo, hi,
                                          q + diffnet_edge_index(a, b0 + lo, p) - base);
            }
        }
    }
}

}  // namespace

bool edge_scratch::allocate(std::int32_t n, std::int32_t p, std::int32_t g) {
    n_obs = n;
    n_vars = p;
    n_groups = g;
    const std::int64_t p8 = padded_vars(p);
    const std::int64_t groups = g;
    return order.reset(mc_alloc<std::int32_t>(n)) && start.reset(mc_alloc<std::int32_t>(groups + 1)) &&
           count.reset(mc_alloc<double>(groups)) && sum.reset(mc_alloc<double>(groups * p8)) &&
           sumsq.reset(mc_alloc<double>(groups * p8)) &&
           centred.reset(mc_alloc<double>(groups * p8)) &&
           packed.reset(mc_alloc<double>(p8 * n)) &&
           tile.reset(mc_alloc<double>(tile_doubles(weighted_groups(g))));
}

// The panels: variable v of the observation at position i of `order` is at
// packed[((v / panel) * n_packed + i) * panel + v % panel], where n_packed
// counts the observations of the weighted groups (which come first in
// order). Variables from P up to a whole panel are 0, as are their sums.
void edge_prepare(const double* x, const std::int32_t* labels, edge_scratch* s) {
    const std::int64_t n = s->n_obs;
    const std::int64_t p = s->n_vars;
    const std::int32_t groups = s->n_groups;
    if (groups <= 0) return;
    const std::int64_t p8 = padded_vars(s->n_vars);
    std::int32_t* const start = s->start.ptr;
    double* const count = s->count.ptr;
    for (std::int32_t g = 0; g <= groups; ++g) start[g] = 0;
    for (std::int32_t g = 0; g < groups; ++g) count[g] = 0.0;
    for (std::int64_t i = 0; i < n; ++i) {
        count[labels[i]] += 1.0;
        ++start[labels[i] + 1];
    }
    for (std::int32_t g = 0; g < groups; ++g) start[g + 1] += start[g];
    // Counting sort: each group's observations in ascending order. start[g]
    // runs to the end of group g and is then moved back.
    for (std::int64_t i = 0; i < n; ++i) s->order[start[labels[i]]++] = static_cast<std::int32_t>(i);
    for (std::int32_t g = groups; g > 0; --g) start[g] = start[g - 1];
    start[0] = 0;

    const std::int32_t used = weighted_groups(groups);
    const std::int64_t n_packed = start[used];
    const std::int32_t* const order = s->order.ptr;
    for (std::int64_t j = 0; j < p8; ++j) {
        double* const packed = s->packed.ptr + (j / panel) * n_packed * panel + j % panel;
        const double* const column = j < p ? x + j * n : nullptr;
        for (std::int32_t g = 0; g < groups; ++g) {
            double sum = 0.0, sumsq = 0.0;
            if (j < p) {
                for (std::int64_t i = start[g]; i < start[g + 1]; ++i) {
                    const double value = column[order[i]];
                    sum += value;
                    sumsq += value * value;
                    if (g < used) packed[i * panel] = value;
                }
            } else if (g < used) {
                for (std::int64_t i = start[g]; i < start[g + 1]; ++i) packed[i * panel] = 0.0;
            }
            s->sum[g * p8 + j] = sum;
            s->sumsq[g * p8 + j] = sumsq;
            const double m = count[g] > 0.0 ? count[g] : 1.0;
            s->centred[g * p8 + j] = sumsq - (sum * sum) / m;
        }
    }
}

void edge_rows_baseline(edge_scratch* s, std::int32_t a0, std::int32_t a1, double* q) {
    rows<false>(s, a0, a1, q);
}

VANTREL_TARGET_AVX2 void edge_rows_avx2(edge_scratch* s, std::int32_t a0, std::int32_t a1,
                                        double* q) {
    rows<VANTREL_HAVE_AVX2_VERSION != 0>(s, a0, a1, q);
}

void edge_rows(edge_scratch* s, std::int32_t a0, std::int32_t a1, double* q) {
    if (mc_use_avx2()) {
        edge_rows_avx2(s, a0, a1, q);
    } else {
        edge_rows_baseline(s, a0, a1, q);
    }
}

void edge_heterogeneity(const double* x, const std::int32_t* labels, edge_scratch* s,
                        double* q_edge) {
    edge_prepare(x, labels, s);
    const std::int32_t p = s->n_vars;
    for (std::int32_t a0 = 0; a0 + 1 < p; a0 += row_block) {
        const std::int32_t a1 = a0 + row_block < p - 1 ? a0 + row_block : p - 1;
        edge_rows(s, a0, a1, q_edge + diffnet_edge_index(a0, a0 + 1, p));
    }
}
