// Fuzz harness of C_vn_pvalue. Null samples mix NaN, infinite and huge
// values with values within a few multiples of the tie tolerance of the
// observed value. All four elements are written in every case; for a
// non-empty sample the p-value and mid-p-value are counts over n + 1 with
// 0 < mid-p <= p <= 1, and the interval lies in [0, 1]; for an empty sample
// the summary is 1, 1, NaN, NaN.
#include <cmath>

#include "fuzz_common.h"
#include "mc/mc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const double observed_value = fuzz::any_double(in);
    const std::int32_t n = in.ConsumeIntegralInRange<std::int32_t>(-3, 200);
    std::vector<double> sample(n > 0 ? static_cast<std::size_t>(n) : 0);
    for (double& v : sample) {
        v = in.ConsumeBool() ? observed_value + in.ConsumeIntegralInRange<int>(-4, 4) * 5e-13
                             : fuzz::any_double(in);
    }
    fuzz::In<double> observed(observed_value), null_sample(sample);
    fuzz::In<std::int32_t> n_null(n);
    fuzz::Out summary(4);
    C_vn_pvalue(observed.data(), null_sample.data(), n_null.data(), summary.data());
    summary.check();
    fuzz::check_inputs(observed, null_sample, n_null);

    FUZZ_REQUIRE(summary.all_written());
    if (n == 0) {
        FUZZ_REQUIRE(summary[0] == 1.0 && summary[1] == 1.0);
        FUZZ_REQUIRE(std::isnan(summary[2]) && std::isnan(summary[3]));
    } else if (n > 0) {
        FUZZ_REQUIRE(fuzz::is_unit_pvalue(summary[0], n));
        // Twice the mid-p-value times n + 1 is ties + 2 * greater + 2.
        const double twice = 2.0 * summary[1] * (n + 1.0);
        FUZZ_REQUIRE(std::fabs(twice - std::nearbyint(twice)) < 1e-6);
        FUZZ_REQUIRE(twice > 1.5 && twice < 2.0 * n + 2.5);
        FUZZ_REQUIRE(0.0 < summary[1] && summary[1] <= summary[0] && summary[0] <= 1.0);
        FUZZ_REQUIRE(0.0 <= summary[2] && summary[2] <= summary[3] && summary[3] <= 1.0);
    }
    return 0;
}
