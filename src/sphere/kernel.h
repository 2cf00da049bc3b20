// The replicate of the quadratic-form maxima with its loops laid out for
// lanes: the transform and the forms are kept transposed and padded, once
// per call, so that the running sums of different rows (the components of
// the image, the inner sums of a form) sit side by side and are added
// lane-wise. Every lane still adds its terms in the original order from 0.0,
// and the uniforms are drawn first so that log, sqrt and cos run in loops;
// the results are those of the plain replicate bit for bit.
#ifndef VANTREL_SPHERE_KERNEL_H
#define VANTREL_SPHERE_KERNEL_H

#include <cstdint>

#include "../mc/mc.h"

// Rows handled together: the lanes of one block of running sums.
constexpr std::int32_t sphere_lanes = 8;
// Largest dimension the laid-out replicate takes; larger ones use the plain
// replicate.
constexpr std::int32_t sphere_kernel_max_dim = 256;

struct sphere_kernel {
    // transform_t[i * n_pad + k] = transform[k * n + i], zero for k >= n.
    const double* transform_t;
    // Form f: forms_t[f * n * n_pad + j * n_pad + a] = forms[f * n * n + a * n + j],
    // zero for a >= n.
    const double* forms_t;
    std::int32_t n;
    std::int32_t n_pad;  // n rounded up to a multiple of sphere_lanes
    std::int32_t n_forms;
};

// The laid-out copies for one call, or none (usable() false) when the
// dimension is outside 1 .. sphere_kernel_max_dim, there is no form or no
// replicate, or the memory is refused. The memory comes from malloc directly:
// it is a cache, and without it the plain replicate gives the same results.
// In cache lines of its own: every replicate reads it (see mc_run_replicates).
struct alignas(mc_cache_line) sphere_kernel_owned {
    sphere_kernel kernel;
    double* memory;
    sphere_kernel_owned(const double* transform, const double* forms, std::int32_t n,
                        std::int32_t n_forms, std::int32_t n_rep);
    ~sphere_kernel_owned();
    sphere_kernel_owned(const sphere_kernel_owned&) = delete;
    sphere_kernel_owned& operator=(const sphere_kernel_owned&) = delete;
    bool usable() const { return memory != nullptr; }
};

// Steps 4 to 7 of the replicate on its stream: the n normal deviates into z,
// the unit direction into y (both n doubles of scratch), and the largest
// form there; lanes is scratch of sphere_kernel_lanes(k) doubles that starts
// on a cache line (as mc_alloc's arrays do). No array of the problem's size
// lives on the stack. The baseline and AVX2 versions give the same bits;
// sphere_kernel_max picks one by the processor.
inline std::int64_t sphere_kernel_lanes(const sphere_kernel& k) {
    return 3 * static_cast<std::int64_t>(k.n_pad);
}
double sphere_kernel_max(const sphere_kernel& k, mc_stream& stream, double* z, double* y,
                         double* lanes);
double sphere_kernel_max_baseline(const sphere_kernel& k, mc_stream& stream, double* z, double* y,
                                  double* lanes);
double sphere_kernel_max_avx2(const sphere_kernel& k, mc_stream& stream, double* z, double* y,
                              double* lanes);

#endif
