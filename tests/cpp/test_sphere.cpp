// Unit tests of the normal deviates and of the quadratic-form replicates.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "alloc_seam.h"
#include "sphere/sphere.h"

namespace {

// A state whose next output is 0: the SplitMix64 mixer maps state 0 to 0.
constexpr std::uint64_t state_before_zero_output = 0 - mc_gamma;
// A state whose next output is 0x800, so that mc_uniform gives 2^-53, the
// smallest non-zero uniform (found by inverting the SplitMix64 mixer).
constexpr std::uint64_t state_before_smallest_uniform = 0x207400b0b9f87a70ULL;

void run_maxquad(std::vector<double> transform, std::vector<double> forms, std::int32_t dim,
                std::int32_t n_forms, std::int32_t n_rep, std::int32_t seed,
                std::vector<double>& out) {
    out.assign(static_cast<std::size_t>(n_rep), -9.0);
    C_vn_sphere_maxquad(transform.data(), forms.data(), &dim, &n_forms, &n_rep, &seed, out.data());
}

}  // namespace

TEST(Normal, KnownValuesAndTwoDrawsEach) {
    // Reference values from an independent SplitMix64 and the C library's
    // log, sqrt and cos.
    mc_stream s = mc_stream_init(0, 0);
    const double from_zero[] = {0.19082411246493078, 0.6879543876178045, 0.019506303575116235,
                                -0.24951815436350805};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(mc_normal(s), from_zero[k]) << k;
        EXPECT_EQ(s.state, mc_stream_init(0, 0).state + 2 * (k + 1) * mc_gamma) << k;
    }
    mc_stream t = mc_stream_init(12345, 9);
    EXPECT_EQ(mc_normal(t), -0.7812267657370613);
    EXPECT_EQ(mc_normal(t), 0.6522322952476135);
    EXPECT_EQ(mc_normal(t), -0.47319381918426157);
}

TEST(Normal, ZeroFirstUniformIsRedrawnZeroSecondIsKept) {
    // The first draw from this state outputs 0, so u1 is exactly 0 and is
    // redrawn: three draws give the deviate that starts from state 0.
    mc_stream redraw{state_before_zero_output};
    mc_stream probe = redraw;
    ASSERT_EQ(mc_uniform(probe), 0.0);
    mc_stream plain{0};
    const double expected = mc_normal(plain);
    EXPECT_EQ(mc_normal(redraw), expected);
    EXPECT_EQ(redraw.state, plain.state);
    EXPECT_EQ(redraw.state, 2 * mc_gamma);

    // Here the second draw outputs 0: u2 = 0 is kept, so the deviate is the
    // whole radius sqrt(-2 log u1) and the stream moves by two draws only.
    mc_stream keep{state_before_zero_output - mc_gamma};
    mc_stream first = keep;
    const double u1 = mc_uniform(first);
    ASSERT_GT(u1, 0.0);
    EXPECT_EQ(mc_normal(keep), std::sqrt(std::log(u1) * -2.0));
    EXPECT_EQ(keep.state, 0u);
}

TEST(Normal, MagnitudeBound) {
    const double bound = 8.571674348652905;
    EXPECT_EQ(std::sqrt(std::log(0x1.0p-53) * -2.0), bound);

    // The smallest u1 gives the largest radius, scaled only by the cosine.
    mc_stream s{state_before_smallest_uniform};
    mc_stream probe = s;
    ASSERT_EQ(mc_uniform(probe), 0x1.0p-53);
    const double u2 = mc_uniform(probe);
    const double v = mc_normal(s);
    EXPECT_EQ(v, std::cos(u2 * 6.283185307179586) * bound);
    EXPECT_EQ(v, 6.611428362518144);
    EXPECT_LE(std::fabs(v), bound);
}

TEST(Normal, MomentsOfManyDeviates) {
    // One million deviates: mean 0 (sd 0.001), variance 1 (sd 0.0014) and
    // fourth moment 3 (sd about 0.01), each within five standard deviations.
    mc_stream s = mc_stream_init(2024, 3);
    const int n = 1000000;
    double m1 = 0.0, m2 = 0.0, m4 = 0.0, largest = 0.0;
    for (int k = 0; k < n; ++k) {
        const double x = mc_normal(s);
        m1 += x;
        m2 += x * x;
        m4 += x * x * x * x;
        if (std::fabs(x) > largest) largest = std::fabs(x);
    }
    m1 /= n;
    m2 /= n;
    m4 /= n;
    EXPECT_LT(std::fabs(m1), 0.005);
    EXPECT_LT(std::fabs(m2 - 1.0), 0.007);
    EXPECT_LT(std::fabs(m4 - 3.0), 0.05);
    EXPECT_LE(largest, 8.571674348652905);
}

TEST(Sphere, RefusedScratchOfAnyThreadMakesEveryMaximumNaN) {
    const int saved = omp_get_max_threads();
    const std::vector<double> transform = {1.0, 0.5, 0.0, 0.0, 2.0, 0.0, 0.3, 0.0, 1.0};
    const std::vector<double> forms = {1.0, 0.0, 0.0, 0.0, 2.0, 0.0, 0.0, 0.0, 3.0};
    std::vector<double> reference, out;
    run_maxquad(transform, forms, 3, 1, 4, 99, reference);
    for (double v : reference) ASSERT_GE(v, 1.0);

    // Each thread with replicates asks for z, y and the lanes of the
    // laid-out replicate, once for its block.
    for (int threads : {1, 2}) {
        omp_set_num_threads(threads);
        {
            AllocFailure count(0);
            run_maxquad(transform, forms, 3, 1, 4, 99, out);
            EXPECT_EQ(count.requests(), 3 * threads);
            EXPECT_EQ(out, reference);
        }
        for (long request = 1; request <= 3 * threads; ++request) {
            AllocFailure fail(request);
            run_maxquad(transform, forms, 3, 1, 4, 99, out);
            EXPECT_EQ(fail.refused(), 1);
            for (double v : out) EXPECT_TRUE(std::isnan(v)) << threads << " " << request;
        }
    }
    omp_set_num_threads(saved);
}
