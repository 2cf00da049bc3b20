// Simulated maxima of quadratic forms at random unit directions.
#include "../mc/contract.h"

#include <cmath>

#include "sphere.h"

#include "kernel.h"

namespace {

// y' A y with A of n x n stored by rows: the inner sums run along the rows of
// A in storage order.
double quadratic_form(const double* a, const double* y, std::int32_t n) {
    double q = 0.0;
    for (std::int32_t row = 0; row < n; ++row) {
        const double* a_row = a + static_cast<std::int64_t>(row) * n;
        double t = 0.0;
        for (std::int32_t j = 0; j < n; ++j) t += y[j] * a_row[j];
        q += t * y[row];
    }
    return q;
}

}  // namespace

bool sphere_body::allocate(scratch& s) const {
    // No dimension is no failure: the replicates then write 0.0.
    const std::int64_t n = dim > 0 ? dim : 0;
    return s.z.reset(mc_alloc<double>(n)) && s.y.reset(mc_alloc<double>(n)) &&
           s.lanes.reset(mc_alloc<double>(kernel ? sphere_kernel_lanes(*kernel) : 0));
}

// Every element of z and y is written before it is read.
const double* sphere_body::run(scratch& work, std::int32_t replicate) const {
    const sphere_body* s = this;
    mc_stream stream = mc_stream_init(s->seed, replicate);
    const std::int32_t n = s->dim;
    const mc_owned<double>& z = work.z;
    const mc_owned<double>& y = work.y;
    if (n <= 0) {
        s->max_q[replicate] = 0.0;
        return nullptr;
    }

    if (s->kernel) {
        s->max_q[replicate] = sphere_kernel_max(*s->kernel, stream, z.ptr, y.ptr, work.lanes.ptr);
        return nullptr;
    }
    for (std::int32_t i = 0; i < n; ++i) z[i] = mc_normal(stream);

    double length_sq = 0.0;
    for (std::int32_t k = 0; k < n; ++k) {
        const double* row = s->transform + static_cast<std::int64_t>(k) * n;
        double yk = 0.0;
        for (std::int32_t i = 0; i < n; ++i) yk += row[i] * z[i];
        y[k] = yk;
        length_sq += yk * yk;
    }
    // A zero or undefined length leaves y as it is.
    const double length = std::sqrt(length_sq);
    if (length > 0.0) {
        for (std::int32_t k = 0; k < n; ++k) y[k] /= length;
    }

    if (s->n_forms <= 0) {
        s->max_q[replicate] = 0.0;
        return nullptr;
    }
    const std::int64_t form_size = static_cast<std::int64_t>(n) * n;
    double largest = quadratic_form(s->forms, y.ptr, n);
    for (std::int32_t k = 1; k < s->n_forms; ++k) {
        const double q = quadratic_form(s->forms + k * form_size, y.ptr, n);
        if (q > largest) largest = q;
    }
    s->max_q[replicate] = largest;
    return nullptr;
}

extern "C" void C_vn_sphere_maxquad(double* transform, double* forms, std::int32_t* dim,
                                    std::int32_t* n_forms, std::int32_t* n_rep,
                                    std::int32_t* seed, double* max_q) {
    const sphere_kernel_owned kernel(transform, forms, *dim, *n_forms, *n_rep);
    const sphere_body body{transform, forms, max_q, *seed, *dim, *n_forms,
                           kernel.usable() ? &kernel.kernel : nullptr};
    if (!mc_run_replicates(*n_rep, body)) mc_fill_nan(max_q, *n_rep);
}
