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
    // Shapes around the panel (8 variables), the tile (4 first variables)
    // and the block of rows (32), groups of one to many observations, up to
    // 64 weighted groups and one more.
    struct shape {
        std::int32_t n, p, g;
        bool with_nan;
    };
    const shape shapes[] = {{60, 2, 2, false},   {45, 7, 3, false},  {80, 15, 4, true},
                            {300, 40, 3, false}, {12, 37, 2, false}, {200, 9, 65, false},
                            {33, 140, 5, true},  {0, 5, 3, false},   {7, 70, 2, false},
                            {500, 33, 64, false}, {90, 65, 2, true}, {64, 130, 7, false}};
    for (const shape& s : shapes) {
        SCOPED_TRACE(testing::Message() << "n=" << s.n << " p=" << s.p << " g=" << s.g);
        const dataset d = awkward_dataset(s.n, s.p, s.g, static_cast<unsigned>(s.n * 31 + s.p),
                                          s.with_nan);
        const heterogeneity_out want = reference_edges(d);
        const heterogeneity_out base = run_edges_with(d, edge_rows_baseline);
        expect_bits(base.q, want.q, "baseline q");
        expect_bits(base.sum, want.sum, "baseline sum");
        expect_bits(base.sumsq, want.sumsq, "baseline sumsq");
        if (!mc_use_avx2()) continue;
        const heterogeneity_out wide = run_edges_with(d, edge_rows_avx2);
        expect_bits(wide.q, want.q, "avx2 q");
    }
}
