// Fuzz harness of C_vn_rc_two. Builds two tables of non-negative counts
// with integer scores (so that moves are accepted), fractional scores, or
// scores that are NaN, infinite or huge, and chain lengths within 32 bits,
// and then, for about half the inputs, breaks one precondition; a broken
// input must give the sentinel -1.0 in result[0] and leave result[1..4]
// untouched. Valid input must give a mid-p-value, a probability and an
// acceptance rate within [0, 1], the observed statistics as integers, the
// same bits on a second run, and under refused allocations the sentinel or
// the unrefused result.
#include <cmath>

#include "fuzz_common.h"
#include "rc/rc.h"

namespace {

using ivec = std::vector<std::int32_t>;
using dvec = std::vector<double>;

struct Args {
    ivec table1, table2;
    dvec row_scores, col_scores;
    double alpha;
    std::int32_t n_rows, n_cols, n_samples, burn_in, thin, seed;
};

fuzz::Out call(const Args& a, fuzz::Refusal refusal = {}) {
    fuzz::In<std::int32_t> table1(a.table1), table2(a.table2), n_rows(a.n_rows), n_cols(a.n_cols),
        n_samples(a.n_samples), burn_in(a.burn_in), thin(a.thin), seed(a.seed);
    fuzz::In<double> row_scores(a.row_scores), col_scores(a.col_scores), alpha(a.alpha);
    fuzz::Out result(5);
    {
        fuzz::Refusing r(refusal);
        C_vn_rc_two(table1.data(), table2.data(), n_rows.data(), n_cols.data(), n_samples.data(),
                    burn_in.data(), thin.data(), row_scores.data(), col_scores.data(), alpha.data(),
                    seed.data(), result.data());
    }
    result.check();
    fuzz::check_inputs(table1, table2, n_rows, n_cols, n_samples, burn_in, thin, seed, row_scores,
                       col_scores, alpha);
    return result;
}

bool is_sentinel(const fuzz::Out& r) { return r[0] == -1.0 && r.none_written(1); }

enum Breach {
    valid,
    too_few_rows_or_columns,
    no_samples,
    thin_below_one,
    negative_burn_in,
    iterations_beyond_32_bits,
    negative_count,
    total_beyond_32_bits,
    cells_beyond_32_bits,
    n_breaches
};

Breach spoil(FuzzedDataProvider& in, Args& a) {
    const Breach b = fuzz::pick_breach(in, n_breaches);
    switch (b) {
        case valid:
        case n_breaches: return valid;
        case too_few_rows_or_columns:
            (in.ConsumeBool() ? a.n_rows : a.n_cols) =
                in.PickValueInArray<std::int32_t>({1, 0, -1, INT32_MIN});
            return b;
        case no_samples:
            a.n_samples = in.PickValueInArray<std::int32_t>({0, -1, INT32_MIN});
            return b;
        case thin_below_one:
            a.thin = in.PickValueInArray<std::int32_t>({0, -1, INT32_MIN});
            return b;
        case negative_burn_in:
            a.burn_in = in.PickValueInArray<std::int32_t>({-1, INT32_MIN});
            return b;
        case iterations_beyond_32_bits:
            if (in.ConsumeBool()) {
                a.n_samples = 1 << 30;
                a.thin = 2;
            } else {
                a.n_samples = 1;
                a.burn_in = INT32_MAX;
            }
            return b;
        case negative_count: {
            ivec& t = in.ConsumeBool() ? a.table1 : a.table2;
            t[in.ConsumeIntegralInRange<std::size_t>(0, t.size() - 1)] =
                in.PickValueInArray<std::int32_t>({-1, INT32_MIN});
            return b;
        }
        case total_beyond_32_bits: {
            ivec& t = in.ConsumeBool() ? a.table1 : a.table2;
            t[0] = INT32_MAX;
            t[t.size() - 1] = 1;
            return b;
        }
        case cells_beyond_32_bits:
            a.n_rows = a.n_cols = 65536;
            a.table1.clear();
            a.table2.clear();
            a.row_scores.clear();
            a.col_scores.clear();
            return b;
    }
    return valid;
}

dvec scores(FuzzedDataProvider& in, std::int32_t n, int kind) {
    dvec v(static_cast<std::size_t>(n));
    for (double& x : v) {
        x = kind == 0   ? static_cast<double>(in.ConsumeIntegralInRange<int>(-3, 5))
            : kind == 1 ? fuzz::tame_double(in)
                        : fuzz::any_double(in);
    }
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const fuzz::Refusal refusal = fuzz::any_refusal(in);

    Args a;
    a.n_rows = in.ConsumeIntegralInRange<std::int32_t>(2, 6);
    a.n_cols = in.ConsumeIntegralInRange<std::int32_t>(2, 6);
    a.n_samples = in.ConsumeIntegralInRange<std::int32_t>(1, 300);
    a.burn_in = in.ConsumeIntegralInRange<std::int32_t>(0, 100);
    a.thin = in.ConsumeIntegralInRange<std::int32_t>(1, 4);
    a.seed = in.ConsumeIntegral<std::int32_t>();
    a.alpha = fuzz::any_double(in);
    const int score_kind = in.ConsumeIntegralInRange<int>(0, 2);
    const std::int32_t top = in.PickValueInArray<std::int32_t>({0, 2, 20});
    const std::int64_t cells = std::int64_t{a.n_rows} * a.n_cols;
    a.table1 = fuzz::ints(in, cells, 0, top);
    a.table2 = fuzz::ints(in, cells, 0, top);
    a.row_scores = scores(in, a.n_rows, score_kind);
    a.col_scores = scores(in, a.n_cols, score_kind);
    const Breach breach = spoil(in, a);

    const fuzz::Out first = call(a);
    if (breach != valid) {
        FUZZ_REQUIRE(is_sentinel(first));
        if (refusal.any()) FUZZ_REQUIRE(is_sentinel(call(a, refusal)));
        return 0;
    }
    FUZZ_REQUIRE(first.all_written());
    FUZZ_REQUIRE(0.0 <= first[0] && first[0] <= 1.0);
    FUZZ_REQUIRE(0.0 <= first[1] && first[1] <= 1.0 + 1e-9);
    FUZZ_REQUIRE(0.0 <= first[4] && first[4] <= 1.0);
    FUZZ_REQUIRE(first[2] == std::nearbyint(first[2]) && first[3] == std::nearbyint(first[3]));
    if (score_kind == 0) {
        // Integer scores: T1 is the statistic of table 1 itself.
        const double t1 = rc_statistic(a.table1.data(), a.n_rows, a.n_cols, a.row_scores.data(),
                                       a.col_scores.data(), rc_linear_by_linear);
        FUZZ_REQUIRE(first[2] == t1);
    }
    FUZZ_REQUIRE(call(a).same_bits(first));

    if (refusal.any()) {
        const fuzz::Out refused = call(a, refusal);
        FUZZ_REQUIRE(is_sentinel(refused) || refused.same_bits(first));
    }
    return 0;
}
