// Fuzz harness of C_vn_rc_test. Builds tables of non-negative counts,
// small ones and ones wide enough that the column labels of the nested null
// sample are held in 16 bits, and then, for about half the inputs, breaks one
// precondition; a broken input must leave the result untouched. For valid
// input the result must be the table's statistic, the summary and largest
// value of the null sample that C_vn_rc_null gives for the table's margins,
// the same bits on any number of threads, and, under refused allocations,
// untouched (entry arrays), entirely NaN (a thread's replicate scratch) or
// the unrefused result.
#include "fuzz_common.h"
#include "mc/mc.h"
#include "rc/rc.h"

namespace {

using ivec = std::vector<std::int32_t>;
using dvec = std::vector<double>;

struct Args {
    ivec table;
    dvec row_scores, col_scores;
    std::int32_t n_rows, n_cols, n_rep, type, seed;
};

fuzz::Out call(const Args& a, int threads, fuzz::Refusal refusal = {}) {
    fuzz::In<std::int32_t> table(a.table), n_rows(a.n_rows), n_cols(a.n_cols), n_rep(a.n_rep),
        type(a.type), seed(a.seed);
    fuzz::In<double> row_scores(a.row_scores), col_scores(a.col_scores);
    fuzz::Out result(6);
    {
        fuzz::Threads t(threads);
        fuzz::Refusing r(refusal);
        C_vn_rc_test(table.data(), n_rows.data(), n_cols.data(), n_rep.data(), type.data(),
                     row_scores.data(), col_scores.data(), seed.data(), result.data());
    }
    result.check();
    fuzz::check_inputs(table, n_rows, n_cols, n_rep, type, seed, row_scores, col_scores);
    return result;
}

// The null sample of C_vn_rc_null for the table's margins.
dvec null_sample(const Args& a) {
    ivec rows(static_cast<std::size_t>(a.n_rows), 0), cols(static_cast<std::size_t>(a.n_cols), 0);
    for (std::int32_t i = 0; i < a.n_rows; ++i) {
        for (std::int32_t j = 0; j < a.n_cols; ++j) {
            rows[i] += a.table[static_cast<std::size_t>(i) * a.n_cols + j];
            cols[j] += a.table[static_cast<std::size_t>(i) * a.n_cols + j];
        }
    }
    Args copy = a;
    dvec out(static_cast<std::size_t>(a.n_rep));
    C_vn_rc_null(rows.data(), cols.data(), &copy.n_rows, &copy.n_cols, &copy.n_rep, &copy.type,
                 copy.row_scores.data(), copy.col_scores.data(), &copy.seed, out.data());
    return out;
}

enum Breach {
    valid,
    negative_count,
    total_beyond_32_bits,
    negative_size,
    cells_beyond_32_bits,
    negative_replicates,
    n_breaches
};

Breach spoil(FuzzedDataProvider& in, Args& a) {
    const Breach b = fuzz::pick_breach(in, n_breaches);
    switch (b) {
        case valid:
        case n_breaches: return valid;
        case negative_count:
            if (a.table.empty()) return valid;
            a.table[in.ConsumeIntegralInRange<std::size_t>(0, a.table.size() - 1)] =
                in.PickValueInArray<std::int32_t>({-1, -7, INT32_MIN});
            return b;
        case total_beyond_32_bits:
            if (a.table.size() < 2) return valid;
            a.table[0] = INT32_MAX;
            a.table[a.table.size() - 1] = 1;
            return b;
        case negative_size:
            (in.ConsumeBool() ? a.n_rows : a.n_cols) =
                in.PickValueInArray<std::int32_t>({-1, -3, INT32_MIN});
            return b;
        case cells_beyond_32_bits:
            // The table is not there: the size alone must be refused.
            a.n_rows = a.n_cols = 65536;
            a.table.clear();
            return b;
        case negative_replicates:
            a.n_rep = in.PickValueInArray<std::int32_t>({-1, INT32_MIN});
            return b;
    }
    return valid;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const int threads_a = fuzz::any_thread_count(in);
    const int threads_b = fuzz::any_thread_count(in);
    const fuzz::Refusal refusal = fuzz::any_refusal(in);

    Args a;
    const bool wide = in.ConsumeIntegralInRange<int>(0, 7) == 0;
    a.n_rows = in.ConsumeIntegralInRange<std::int32_t>(wide ? 1 : 0, wide ? 3 : 8);
    a.n_cols = wide ? in.ConsumeIntegralInRange<std::int32_t>(255, 258)
                    : in.ConsumeIntegralInRange<std::int32_t>(0, 8);
    a.n_rep = in.ConsumeIntegralInRange<std::int32_t>(0, 12);
    a.type = in.PickValueInArray<std::int32_t>({0, 1, 2, 3, -1, 1000, INT32_MIN});
    a.seed = in.ConsumeIntegral<std::int32_t>();
    const std::int64_t cells = std::int64_t{a.n_rows} * a.n_cols;
    a.table.assign(static_cast<std::size_t>(cells), 0);
    if (wide) {
        // A few units scattered over the wide table.
        const int units = in.ConsumeIntegralInRange<int>(0, 40);
        for (int k = 0; k < units && cells > 0; ++k) {
            ++a.table[in.ConsumeIntegralInRange<std::size_t>(0, a.table.size() - 1)];
        }
    } else {
        a.table = fuzz::ints(in, cells, 0, in.ConsumeBool() ? 3 : 30);
    }
    a.row_scores = fuzz::doubles(in, a.n_rows);
    a.col_scores = fuzz::doubles(in, wide ? 0 : a.n_cols);
    a.col_scores.resize(static_cast<std::size_t>(a.n_cols), 0.5);
    const Breach breach = spoil(in, a);

    const fuzz::Out first = call(a, threads_a);
    if (breach != valid) {
        FUZZ_REQUIRE(first.none_written());
        if (refusal.any()) FUZZ_REQUIRE(call(a, threads_a, refusal).none_written());
        return 0;
    }
    FUZZ_REQUIRE(first.all_written());
    FUZZ_REQUIRE(call(a, threads_b).same_bits(first));

    const double observed = rc_statistic(a.table.data(), a.n_rows, a.n_cols, a.row_scores.data(),
                                         a.col_scores.data(), a.type);
    const dvec nulls = null_sample(a);
    double summary[4];
    mc_summarize_into(observed, nulls.data(), a.n_rep, summary);
    FUZZ_REQUIRE(fuzz::bits(first[0]) == fuzz::bits(observed));
    for (int k = 0; k < 4; ++k) FUZZ_REQUIRE(fuzz::bits(first[k + 1]) == fuzz::bits(summary[k]));
    FUZZ_REQUIRE(fuzz::bits(first[5]) == fuzz::bits(mc_largest(nulls.data(), a.n_rep)));
    if ((a.n_rows == 1 || a.n_cols == 1) && a.n_rep >= 1) {
        // Every null table is the observed one.
        FUZZ_REQUIRE(fuzz::bits(first[5]) == fuzz::bits(first[0]));
    }

    if (refusal.any()) {
        const fuzz::Out refused = call(a, threads_a, refusal);
        FUZZ_REQUIRE(refused.none_written() || refused.all_nan() || refused.same_bits(first));
    }
    return 0;
}
