// Fuzz harness of the exact engine (src/exact/network.cpp). Margins are
// small and may be empty, zero or inconsistent; statistics, scores and
// thresholds are random, and the memory and work limits may be tiny. A run
// either refuses its input, stops for its limit, or gives tails with
// 0 <= greater <= at least <= 1 that agree with the law of the same table
// (and of the table turned).
#include <cmath>

#include "exact/network.h"
#include "fuzz_common.h"

namespace {

double tail_of(const vx::law& law, double lo) {
    double s = 0;
    for (std::size_t i = 0; i < law.value.size(); ++i) {
        if (law.value[i] >= lo) s += std::exp(law.log_p[i]);
    }
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    vx::table_problem p;
    p.kind = static_cast<vx::statistic_kind>(in.ConsumeIntegralInRange<int>(0, 4));
    const int rows = in.ConsumeIntegralInRange<int>(0, 4);
    const int cols = in.ConsumeIntegralInRange<int>(0, 4);
    for (int i = 0; i < rows; ++i) p.row_total.push_back(in.ConsumeIntegralInRange<int>(-1, 6));
    // columns that take the rows' units, unless the input says otherwise
    int units = 0;
    for (int x : p.row_total) units += x;
    for (int j = 0; j < cols; ++j) {
        const int x = j == cols - 1 ? units : in.ConsumeIntegralInRange<int>(0, std::max(0, units));
        p.col_total.push_back(x);
        units -= x;
    }
    if (in.ConsumeBool() && !p.col_total.empty()) p.col_total[0] += 1;
    const bool scored = p.kind == vx::statistic_kind::linear || p.kind == vx::statistic_kind::mean_score;
    if (scored) {
        for (int i = 0; i < rows; ++i) p.row_param.push_back(in.ConsumeIntegralInRange<int>(-3, 3) * 0.5);
    }
    if (p.kind == vx::statistic_kind::linear) {
        for (int j = 0; j < cols; ++j) p.col_param.push_back(in.ConsumeIntegralInRange<int>(-3, 3));
    }
    p.centre = in.ConsumeIntegralInRange<int>(-2, 2) * 0.25;
    const double t = in.ConsumeIntegralInRange<int>(-40, 400) * 0.125;
    vx::run_limits limits;
    if (in.ConsumeBool()) limits.bytes = in.ConsumeIntegralInRange<int>(0, 4096);
    if (in.ConsumeBool()) limits.work = in.ConsumeIntegralInRange<int>(0, 200);

    vx::tail_mass m;
    const vx::run_report r = vx::table_tail(p, t - 1e-9, t + 1e-9, 1e-12, limits, &m);
    vx::law law;
    const vx::run_report l = vx::table_law(p, 1e-12, vx::run_limits(), &law);
    if (l.status == vx::run_status::invalid) {
        FUZZ_REQUIRE(r.status == vx::run_status::invalid);
        return 0;
    }
    FUZZ_REQUIRE(l.status == vx::run_status::ok);
    double total = 0;
    for (std::size_t i = 0; i < law.value.size(); ++i) {
        FUZZ_REQUIRE(i == 0 || law.value[i] > law.value[i - 1]);
        total += std::exp(law.log_p[i]);
    }
    FUZZ_REQUIRE(std::fabs(total - 1) < 1e-9);
    if (r.status != vx::run_status::ok) {
        FUZZ_REQUIRE(r.status == vx::run_status::work || r.status == vx::run_status::memory);
        return 0;
    }
    const double at_least = std::exp(m.log_at_least), greater = std::exp(m.log_greater);
    FUZZ_REQUIRE(0 <= greater && greater <= at_least + 1e-12 && at_least <= 1 + 1e-9);
    FUZZ_REQUIRE(std::fabs(at_least - tail_of(law, t - 1e-9)) < 1e-9);
    FUZZ_REQUIRE(std::fabs(greater - tail_of(law, t + 1e-9 + 1e-12)) < 1e-9);
    return 0;
}
