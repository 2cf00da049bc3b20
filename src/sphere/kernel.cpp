// The quadratic-form replicate with transposed, padded matrices.
#include "../mc/contract.h"

#include "kernel.h"

#include <cmath>
#include <cstdlib>

#include "../mc/dispatch.h"
#include "sphere.h"

sphere_kernel_owned::sphere_kernel_owned(const double* transform, const double* forms,
                                         std::int32_t n, std::int32_t n_forms,
                                         std::int32_t n_rep)
    : kernel{nullptr, nullptr, 0, 0, 0}, memory(nullptr) {
    if (n < 1 || n > sphere_kernel_max_dim || n_forms < 1 || n_rep < 1) return;
    const std::int64_t n_pad = (n + sphere_lanes - 1) / sphere_lanes * sphere_lanes;
    const std::int64_t block = n * n_pad;
    // At most 256 x 256 doubles per matrix; the number of forms is bounded
    // by the size of the caller's array of forms.
    const std::int64_t total = block * (static_cast<std::int64_t>(n_forms) + 1);
    memory = static_cast<double*>(std::calloc(static_cast<std::size_t>(total), sizeof(double)));
    if (!memory) return;
    double* transform_t = memory;
    double* forms_t = memory + block;
    for (std::int64_t k = 0; k < n; ++k) {
        for (std::int64_t i = 0; i < n; ++i) transform_t[i * n_pad + k] = transform[k * n + i];
    }
    for (std::int64_t f = 0; f < n_forms; ++f) {
        const double* a = forms + f * n * n;
        double* a_t = forms_t + f * block;
        for (std::int64_t row = 0; row < n; ++row) {
            for (std::int64_t j = 0; j < n; ++j) a_t[j * n_pad + row] = a[row * n + j];
        }
    }
    kernel = sphere_kernel{transform_t, forms_t, n, static_cast<std::int32_t>(n_pad), n_forms};
}

sphere_kernel_owned::~sphere_kernel_owned() { std::free(memory); }

namespace {

// out[a] = sum over j in ascending order, from 0.0, of m_t[j * n_pad + a] * v[j]
// (the product's operands in the plain replicate's order is immaterial: a
// product of two doubles does not depend on their order), for the Blocks
// blocks of sphere_lanes rows that start at a0. Each block's sums are chains
// of n dependent additions; blocks taken in one loop keep more of them under
// way. Each block has a loop of its own, which the compiler keeps in
// registers (one loop over all lanes of two blocks it keeps in memory). out
// starts on a cache line: told so, the compiler also keeps a single block's
// sums in registers (not knowing it, it keeps them in memory to copy them
// out, at a third of the speed).
template <int Blocks>
VANTREL_ALWAYS_INLINE void lane_sums(const double* m_t, const double* v, std::int32_t n,
                                     std::int32_t n_pad, std::int32_t a0, double* out) {
    double acc[Blocks][sphere_lanes];
    for (int b = 0; b < Blocks; ++b) {
        for (std::int32_t l = 0; l < sphere_lanes; ++l) acc[b][l] = 0.0;
    }
    for (std::int32_t j = 0; j < n; ++j) {
        const double vj = v[j];
        const double* row = m_t + static_cast<std::int64_t>(j) * n_pad + a0;
        for (int b = 0; b < Blocks; ++b) {
#pragma omp simd
            for (std::int32_t l = 0; l < sphere_lanes; ++l) {
                acc[b][l] += vj * row[b * sphere_lanes + l];
            }
        }
    }
#if defined(__GNUC__)
    out = static_cast<double*>(__builtin_assume_aligned(out, mc_cache_line));
#endif
    for (int b = 0; b < Blocks; ++b) {
        for (std::int32_t l = 0; l < sphere_lanes; ++l) out[b * sphere_lanes + l] = acc[b][l];
    }
}

// All n_pad sums of a transposed matrix times v into out: an odd block
// first, then pairs of blocks.
VANTREL_ALWAYS_INLINE void matrix_sums(const double* m_t, const double* v, std::int32_t n,
                                       std::int32_t n_pad, double* out) {
    std::int32_t a0 = 0;
    if ((n_pad / sphere_lanes) % 2 != 0) {
        lane_sums<1>(m_t, v, n, n_pad, 0, out);
        a0 = sphere_lanes;
    }
    for (; a0 < n_pad; a0 += 2 * sphere_lanes) lane_sums<2>(m_t, v, n, n_pad, a0, out + a0);
}

VANTREL_ALWAYS_INLINE double kernel_max(const sphere_kernel& k, mc_stream& stream, double* z,
                                        double* y, double* lanes) {
    const std::int32_t n = k.n;
    const std::int32_t n_pad = k.n_pad;
    // The sums of a matrix times a vector, then the two uniforms of each
    // deviate.
    double* const u1 = lanes + n_pad;
    double* const u2 = lanes + 2 * n_pad;

    // The normal deviates: both uniforms of every deviate first, then the
    // functions loop by loop. A u1 of exactly 0 would be redrawn; the plain
    // deviates then start again from the replicate's first draw. The draws
    // advance a local copy of the stream, which the stores into the scratch
    // cannot reach, so that it stays in a register.
    const mc_stream start = stream;
    mc_stream draws = start;
    bool redraw = false;
    for (std::int32_t i = 0; i < n; ++i) {
        u1[i] = mc_uniform(draws);
        if (!(u1[i] > 0.0)) {
            redraw = true;
            break;
        }
        u2[i] = mc_uniform(draws);
    }
    if (redraw) {
        draws = start;
        for (std::int32_t i = 0; i < n; ++i) z[i] = mc_normal(draws);
    } else {
        for (std::int32_t i = 0; i < n; ++i) u1[i] = std::log(u1[i]);
        for (std::int32_t i = 0; i < n; ++i) u1[i] = std::sqrt(u1[i] * -2.0);
        for (std::int32_t i = 0; i < n; ++i) u2[i] = std::cos(u2[i] * mc_two_pi);
        for (std::int32_t i = 0; i < n; ++i) z[i] = u2[i] * u1[i];
    }
    stream = draws;

    // The image y = transform z, its squared length in component order, and
    // the unit direction.
    matrix_sums(k.transform_t, z, n, n_pad, lanes);
    double length_sq = 0.0;
    for (std::int32_t c = 0; c < n; ++c) {
        y[c] = lanes[c];
        length_sq += y[c] * y[c];
    }
    const double length = std::sqrt(length_sq);
    if (length > 0.0) {
        for (std::int32_t c = 0; c < n; ++c) y[c] /= length;
    }

    // Each form: the inner sums of all rows lane-wise, then q over the rows
    // in ascending order.
    const std::int64_t block = static_cast<std::int64_t>(n) * n_pad;
    double largest = 0.0;
    for (std::int32_t f = 0; f < k.n_forms; ++f) {
        const double* a_t = k.forms_t + f * block;
        matrix_sums(a_t, y, n, n_pad, lanes);
        double q = 0.0;
        for (std::int32_t a = 0; a < n; ++a) q += lanes[a] * y[a];
        if (f == 0 || q > largest) largest = q;
    }
    return largest;
}

}  // namespace

double sphere_kernel_max_baseline(const sphere_kernel& k, mc_stream& stream, double* z, double* y,
                                  double* lanes) {
    return kernel_max(k, stream, z, y, lanes);
}

VANTREL_TARGET_AVX2 double sphere_kernel_max_avx2(const sphere_kernel& k, mc_stream& stream,
                                                  double* z, double* y, double* lanes) {
    return kernel_max(k, stream, z, y, lanes);
}

double sphere_kernel_max(const sphere_kernel& k, mc_stream& stream, double* z, double* y,
                         double* lanes) {
    return mc_use_avx2() ? sphere_kernel_max_avx2(k, stream, z, y, lanes)
                         : sphere_kernel_max_baseline(k, stream, z, y, lanes);
}
