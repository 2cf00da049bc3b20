// Fuzz harness of C_vn_sphere_maxquad. Transforms and forms are random
// (finite or with NaN, infinite and huge entries), zero or the identity, for
// dimensions, numbers of forms and of replicates that may be zero or
// negative. B <= 0 writes nothing; otherwise every replicate writes its
// slot, 0.0 when there is no dimension or no form, and with finite forms and
// transform the maximum is bounded by the forms' absolute sums (and in one
// dimension equals the largest single entry). The same bits must come on any
// number of threads, and a refused thread scratch makes every slot NaN.
#include <cmath>

#include "fuzz_common.h"
#include "sphere/sphere.h"

namespace {

using dvec = std::vector<double>;

struct Args {
    dvec transform, forms;
    std::int32_t dim, n_forms, n_rep, seed;
};

fuzz::Out call(const Args& a, int threads, fuzz::Refusal refusal = {}) {
    fuzz::In<double> transform(a.transform), forms(a.forms);
    fuzz::In<std::int32_t> dim(a.dim), n_forms(a.n_forms), n_rep(a.n_rep), seed(a.seed);
    fuzz::Out max_q(a.n_rep);
    {
        fuzz::Threads t(threads);
        fuzz::Refusing r(refusal);
        C_vn_sphere_maxquad(transform.data(), forms.data(), dim.data(), n_forms.data(),
                            n_rep.data(), seed.data(), max_q.data());
    }
    max_q.check();
    fuzz::check_inputs(transform, forms, dim, n_forms, n_rep, seed);
    return max_q;
}

// n x n matrices: random wild or tame entries, zero, or the identity.
dvec matrices(FuzzedDataProvider& in, std::int32_t n, std::int32_t count, bool& finite) {
    const std::size_t nn = n > 0 ? static_cast<std::size_t>(n) * n : 0;
    dvec m(nn * (count > 0 ? static_cast<std::size_t>(count) : 0), 0.0);
    for (std::size_t k = 0; k * nn < m.size(); ++k) {
        double* a = m.data() + k * nn;
        switch (in.ConsumeIntegralInRange<int>(0, 4)) {
            case 0: break;
            case 1:
                for (std::int32_t i = 0; i < n; ++i) a[static_cast<std::size_t>(i) * n + i] = 1.0;
                break;
            case 2:
                for (std::size_t i = 0; i < nn; ++i) a[i] = fuzz::any_double(in);
                break;
            default:
                for (std::size_t i = 0; i < nn; ++i) a[i] = fuzz::tame_double(in);
                break;
        }
    }
    // Finite and far from overflow and underflow, where the bounds below hold
    // up to rounding.
    finite = true;
    for (double v : m) {
        finite = finite && std::isfinite(v) && std::fabs(v) <= 1e6 &&
                 (v == 0.0 || std::fabs(v) >= 1e-100);
    }
    return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const int threads_a = fuzz::any_thread_count(in);
    const int threads_b = fuzz::any_thread_count(in);
    const fuzz::Refusal refusal = fuzz::any_refusal(in);

    Args a;
    a.dim = in.ConsumeIntegralInRange<std::int32_t>(-2, 6);
    a.n_forms = in.ConsumeIntegralInRange<std::int32_t>(-2, 4);
    a.n_rep = in.ConsumeIntegralInRange<std::int32_t>(-2, 10);
    a.seed = in.ConsumeIntegral<std::int32_t>();
    bool finite_transform, finite_forms;
    a.transform = matrices(in, a.dim, 1, finite_transform);
    a.forms = matrices(in, a.dim, a.n_forms, finite_forms);

    const fuzz::Out first = call(a, threads_a);
    if (a.n_rep <= 0) {
        FUZZ_REQUIRE(first.none_written());
        return 0;
    }
    FUZZ_REQUIRE(first.all_written());
    FUZZ_REQUIRE(call(a, threads_b).same_bits(first));
    if (a.dim <= 0 || a.n_forms <= 0) {
        for (std::size_t r = 0; r < first.size(); ++r) FUZZ_REQUIRE(fuzz::bits(first[r]) == 0);
    } else if (finite_transform && finite_forms) {
        // |y' A y| <= sum |A| for a direction of length at most 1 (y is left
        // at zero when the transform maps z to zero).
        double largest_sum = 0.0;
        bool transform_zero = true;
        for (double v : a.transform) transform_zero = transform_zero && v == 0.0;
        const std::size_t nn = static_cast<std::size_t>(a.dim) * a.dim;
        for (std::int32_t k = 0; k < a.n_forms; ++k) {
            double s = 0.0;
            for (std::size_t i = 0; i < nn; ++i) s += std::fabs(a.forms[k * nn + i]);
            largest_sum = std::fmax(largest_sum, s);
        }
        double largest_entry = a.forms[0];
        for (std::int32_t k = 1; k < a.n_forms; ++k)
            largest_entry = std::fmax(largest_entry, a.forms[k]);
        for (std::size_t r = 0; r < first.size(); ++r) {
            FUZZ_REQUIRE(std::fabs(first[r]) <= largest_sum * (1.0 + 1e-12));
            if (transform_zero) FUZZ_REQUIRE(first[r] == 0.0);
            if (a.dim == 1 && !transform_zero) FUZZ_REQUIRE(first[r] == largest_entry);
        }
    }

    if (refusal.any()) {
        const fuzz::Out refused = call(a, threads_a, refusal);
        FUZZ_REQUIRE(refused.all_nan() || refused.same_bits(first));
    }
    return 0;
}
