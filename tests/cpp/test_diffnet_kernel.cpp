// Both versions of the edge statistic (baseline and AVX2) against the plain
// reference, bit for bit, on data that reaches every branch of the Fisher z:
// exact copies and negated copies (r = +-1, the bound and the clamp),
// constant columns (no root), NaN values, tiny groups and groups above 64.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

#include "diffnet/diffnet.h"
#include "mc/dispatch.h"
#include "reference.h"

namespace {

using edge_fn = void (*)(const double*, const std::int32_t*, std::int32_t, std::int32_t,
                         std::int32_t, std::int32_t, double*, double*, double*, double*, edge_work*,
                         double*);

heterogeneity_out run_version(edge_fn fn, const dataset& d) {
    const std::int32_t e = edges_of(d.n_vars);
    const std::size_t g = static_cast<std::size_t>(d.n_groups);
    heterogeneity_out o{dvec(e, -99.0), dvec(g * d.n_vars, 5.0), dvec(g * d.n_vars, 5.0),
                        dvec(g * e, 5.0), dvec(g, 5.0)};
    std::vector<edge_work> work = garbage_edge_work();
    fn(d.x.data(), d.labels.data(), d.n_obs, d.n_vars, d.n_groups, e, o.sum.data(), o.sumsq.data(),
       o.cross.data(), o.count.data(), work.data(), o.q.data());
    return o;
}

dataset awkward_dataset(std::int32_t n, std::int32_t p, std::int32_t groups, unsigned seed,
                        bool with_nan) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> norm;
    dataset d;
    d.n_obs = n;
    d.n_vars = p;
    d.n_groups = groups;
    d.x.resize(static_cast<std::size_t>(n) * p);
    for (std::int32_t j = 0; j < p; ++j) {
        for (std::int32_t i = 0; i < n; ++i) {
            double& v = d.x[i + static_cast<std::size_t>(j) * n];
            switch (j % 7) {
                case 1: v = d.x[i]; break;                          // r = 1
                case 2: v = -3.0 * d.x[i]; break;                   // r = -1
                case 3: v = 2.5; break;                             // constant
                case 4: v = d.x[i] + 1e-9 * norm(gen); break;      // r just below 1
                default: v = norm(gen) * 100.0 + 1e6; break;       // cancellation
            }
        }
    }
    // Group sizes from 1 upwards so that some groups have 3 or fewer.
    for (std::int32_t i = 0; i < n; ++i) {
        d.labels.push_back(static_cast<std::int32_t>(gen() % groups) % (1 + i % groups));
    }
    if (with_nan) d.x[n / 2 + static_cast<std::size_t>(p - 1) * n] =
        std::numeric_limits<double>::quiet_NaN();
    return d;
}

void expect_bits(const dvec& got, const dvec& want, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t k = 0; k < got.size(); ++k) {
        ASSERT_EQ(std::memcmp(&got[k], &want[k], sizeof(double)), 0)
            << what << "[" << k << "] " << got[k] << " vs " << want[k];
    }
}

}  // namespace

TEST(EdgeKernelVersions, BaselineAndAvx2MatchThePlainReference) {
    struct shape {
        std::int32_t n, p, g;
        bool with_nan;
    };
    const shape shapes[] = {{60, 2, 2, false},   {45, 7, 3, false},  {80, 15, 4, true},
                            {300, 40, 3, false}, {12, 37, 2, false}, {200, 9, 65, false},
                            {33, 140, 5, true},  {0, 5, 3, false},   {7, 70, 2, false}};
    for (const shape& s : shapes) {
        SCOPED_TRACE(testing::Message() << "n=" << s.n << " p=" << s.p << " g=" << s.g);
        const dataset d = awkward_dataset(s.n, s.p, s.g, static_cast<unsigned>(s.n * 31 + s.p),
                                          s.with_nan);
        const heterogeneity_out want = reference_edges(d);
        const heterogeneity_out base = run_version(edge_heterogeneity_baseline, d);
        expect_bits(base.q, want.q, "baseline q");
        expect_bits(base.cross, want.cross, "baseline cross");
        if (!mc_use_avx2()) continue;
        const heterogeneity_out wide = run_version(edge_heterogeneity_avx2, d);
        expect_bits(wide.q, want.q, "avx2 q");
        expect_bits(wide.cross, want.cross, "avx2 cross");
        expect_bits(wide.sum, want.sum, "avx2 sum");
        expect_bits(wide.sumsq, want.sumsq, "avx2 sumsq");
    }
}
