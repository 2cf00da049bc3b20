// The laid-out quadratic-form replicate against the plain one, bit for bit:
// through the routine on many shapes, and kernel by kernel (baseline and
// AVX2 versions) on streams that force the redraw of a zero uniform.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "mc/dispatch.h"
#include "sphere/kernel.h"
#include "sphere/sphere.h"

namespace {

using dvec = std::vector<double>;

// Steps 4 to 7 of the replicate, written out the plain way.
double plain_max(const dvec& transform, const dvec& forms, std::int32_t n, std::int32_t k,
                 mc_stream& stream) {
    dvec z(n), y(n);
    for (std::int32_t i = 0; i < n; ++i) z[i] = mc_normal(stream);
    double length_sq = 0.0;
    for (std::int32_t c = 0; c < n; ++c) {
        double yc = 0.0;
        for (std::int32_t i = 0; i < n; ++i) yc += transform[c * n + i] * z[i];
        y[c] = yc;
        length_sq += yc * yc;
    }
    const double length = std::sqrt(length_sq);
    if (length > 0.0) {
        for (double& v : y) v /= length;
    }
    double largest = 0.0;
    for (std::int32_t f = 0; f < k; ++f) {
        const double* a = forms.data() + static_cast<std::size_t>(f) * n * n;
        double q = 0.0;
        for (std::int32_t row = 0; row < n; ++row) {
            double t = 0.0;
            for (std::int32_t j = 0; j < n; ++j) t += y[j] * a[row * n + j];
            q += t * y[row];
        }
        if (f == 0 || q > largest) largest = q;
    }
    return k > 0 ? largest : 0.0;
}

struct shape {
    std::int32_t n, k;
    dvec transform, forms;
};

shape random_shape(std::int32_t n, std::int32_t k, unsigned seed, bool zero_transform = false) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> norm;
    shape s{n, k, dvec(static_cast<std::size_t>(n) * n), dvec(static_cast<std::size_t>(k) * n * n)};
    for (double& v : s.transform) v = zero_transform ? 0.0 : norm(gen);
    // Forms that are not symmetric, with entries of mixed magnitude, so that
    // any change in the order of additions shows in the last bits.
    for (double& v : s.forms) v = norm(gen) * std::ldexp(1.0, static_cast<int>(gen() % 40) - 20);
    return s;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

TEST(SphereKernel, RoutineMatchesPlainReplicateOnManyShapes) {
    const int saved = omp_get_max_threads();
    std::vector<shape> shapes;
    unsigned seed = 1;
    for (std::int32_t n : {1, 2, 3, 7, 8, 9, 15, 16, 17, 20, 33, 64, 100, 255, 256, 257, 300}) {
        for (std::int32_t k : {1, 3, 10}) {
            if (n > 100 && k > 3) continue;
            shapes.push_back(random_shape(n, k, seed++));
        }
    }
    shapes.push_back(random_shape(12, 4, 99, true));
    for (const shape& s : shapes) {
        const std::int32_t b = s.n > 100 ? 6 : 40;
        dvec want(b);
        for (std::int32_t r = 0; r < b; ++r) {
            mc_stream stream = mc_stream_init(31, r);
            want[r] = plain_max(s.transform, s.forms, s.n, s.k, stream);
        }
        for (int threads : {1, 2, 3}) {
            omp_set_num_threads(threads);
            dvec transform = s.transform, forms = s.forms, got(b, -9.0);
            std::int32_t n = s.n, k = s.k, reps = b, seed31 = 31;
            C_vn_sphere_maxquad(transform.data(), forms.data(), &n, &k, &reps, &seed31,
                                got.data());
            for (std::int32_t r = 0; r < b; ++r) {
                ASSERT_TRUE(same_bits(got[r], want[r]))
                    << "n " << s.n << " K " << s.k << " replicate " << r << " threads " << threads;
            }
        }
    }
    omp_set_num_threads(saved);
}

TEST(SphereKernel, BothVersionsMatchPlainIncludingRedrawnUniforms) {
    for (std::int32_t n : {1, 5, 8, 20, 61, sphere_kernel_max_dim}) {
        const shape s = random_shape(n, 4, 1000 + n);
        const sphere_kernel_owned owned(s.transform.data(), s.forms.data(), n, 4, 1);
        ASSERT_TRUE(owned.usable());
        // Ordinary streams, and streams whose draw number 2m outputs 0, so
        // that u1 of deviate m is exactly 0 and is redrawn (m = 0, middle,
        // last); the state before an output of 0 is 0 - gamma.
        std::vector<mc_stream> starts;
        for (std::int32_t r = 0; r < 20; ++r) starts.push_back(mc_stream_init(8, r));
        for (std::int32_t m : {0, n / 2, n - 1}) {
            const std::uint64_t draws_before = 2 * static_cast<std::uint64_t>(m);
            starts.push_back(mc_stream{0 - mc_gamma - draws_before * mc_gamma});
        }
        for (const mc_stream& start : starts) {
            mc_stream plain = start, base = start, wide = start;
            const double want = plain_max(s.transform, s.forms, n, 4, plain);
            // Scratch full of NaN, which the kernel must overwrite before
            // it reads it; lanes from mc_alloc, on a cache line.
            dvec z(n, std::nan("")), y(n, std::nan(""));
            const std::int64_t n_lanes = sphere_kernel_lanes(owned.kernel);
            mc_owned<double> lanes(mc_alloc<double>(n_lanes));
            std::fill(lanes.ptr, lanes.ptr + n_lanes, std::nan(""));
            const double got_base =
                sphere_kernel_max_baseline(owned.kernel, base, z.data(), y.data(), lanes.ptr);
            ASSERT_TRUE(same_bits(got_base, want)) << n;
            ASSERT_EQ(base.state, plain.state);
            if (mc_use_avx2()) {
                const double got_wide =
                    sphere_kernel_max_avx2(owned.kernel, wide, z.data(), y.data(), lanes.ptr);
                ASSERT_TRUE(same_bits(got_wide, want)) << n;
                ASSERT_EQ(wide.state, plain.state);
            }
        }
    }
}

TEST(SphereKernel, NoCopiesWhereThePlainReplicateRuns) {
    const shape s = random_shape(4, 2, 5);
    EXPECT_FALSE(sphere_kernel_owned(s.transform.data(), s.forms.data(), 0, 2, 5).usable());
    EXPECT_FALSE(sphere_kernel_owned(s.transform.data(), s.forms.data(), 4, 0, 5).usable());
    EXPECT_FALSE(sphere_kernel_owned(s.transform.data(), s.forms.data(), 4, 2, 0).usable());
    EXPECT_FALSE(sphere_kernel_owned(s.transform.data(), s.forms.data(), 257, 2, 5).usable());
    EXPECT_TRUE(sphere_kernel_owned(s.transform.data(), s.forms.data(), 4, 2, 5).usable());
}
