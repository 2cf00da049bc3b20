// Maxima of quadratic forms at random unit directions: the replicate body
// and the simulation routine. The normal deviates come from mc_normal.
#ifndef VANTREL_SPHERE_H
#define VANTREL_SPHERE_H

#include <cstdint>

#include "../mc/mc.h"

struct sphere_kernel;  // kernel.h

// The replicates of C_vn_sphere_maxquad: what every replicate reads, the
// scratch each thread takes once for its block, and the replicate itself.
struct sphere_body {
    const double* transform;  // dim x dim, coefficients of component k at k * dim
    const double* forms;      // n_forms matrices of dim x dim, one after another
    double* max_q;            // n_rep results, one per replicate
    std::int32_t seed;
    std::int32_t dim;
    std::int32_t n_forms;
    // Transposed copies for the laid-out replicate (kernel.h), or NULL.
    const sphere_kernel* kernel;

    struct scratch {
        mc_owned<double> z;  // dim normal deviates
        mc_owned<double> y;  // their image under the transform, then its direction
        mc_owned<double> lanes;  // scratch of the laid-out replicate (kernel.h), or none
    };
    bool allocate(scratch& s) const;
    // Replicate r: one normal vector through the transform, scaled to unit
    // length, and the largest of the quadratic forms there into max_q[r];
    // 0.0 when there is no dimension or no form. Returns NULL (no units).
    const double* run(scratch& s, std::int32_t r) const;
};

#include <R_ext/Visibility.h>

// .C entry point: max_q[r] for r in [0, n_rep); nothing is written when
// n_rep <= 0, and every element is NaN when a thread's scratch is refused.
extern "C" attribute_visible void C_vn_sphere_maxquad(double* transform, double* forms,
                                                      std::int32_t* dim, std::int32_t* n_forms,
                                                      std::int32_t* n_rep, std::int32_t* seed,
                                                      double* max_q);

#endif
