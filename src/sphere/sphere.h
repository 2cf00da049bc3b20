// Maxima of quadratic forms at random unit directions: normal deviates from a
// replicate stream, and the simulation routine with its replicate body.
#ifndef VANTREL_SPHERE_H
#define VANTREL_SPHERE_H

#include <cstdint>

#include "../mc/mc.h"

struct sphere_kernel;

// Standard normal deviate by the cosine branch of Box-Muller: u1 is redrawn
// while it is exactly 0, u2 is taken as it comes. Advances the stream by two
// draws, plus one for every redrawn u1. The magnitude never exceeds
// sqrt(-2 log 2^-53) = 8.571674348652905.
double mc_normal(mc_stream& stream);

// What every replicate of C_vn_sphere_maxquad reads; no replicate writes it.
struct sphere_shared {
    const double* transform;  // dim x dim, coefficients of component k at k * dim
    const double* forms;      // n_forms matrices of dim x dim, one after another
    const std::int32_t* seed;
    double* max_q;            // n_rep results, one per replicate
    std::int32_t dim;
    std::int32_t n_forms;
    std::int32_t n_rep;
    // Transposed copies for the laid-out replicate (kernel.h), or NULL.
    const sphere_kernel* kernel = nullptr;
};

// Replicate r: one normal vector through the transform, scaled to unit
// length, and the largest of the quadratic forms there into max_q[r]. Writes
// 0.0 when its scratch is refused or there is no dimension or no form.
void sphere_replicate(const void* shared, std::int32_t replicate);

extern "C" attribute_visible void C_vn_sphere_maxquad(double* transform, double* forms,
                                                      std::int32_t* dim, std::int32_t* n_forms,
                                                      std::int32_t* n_rep, std::int32_t* seed,
                                                      double* max_q);

#endif
