// Fuzz harness of C_vn_rc_null. Builds margins that agree (non-negative,
// the column margins summing to the row margins' total), for small tables
// and for tables wide enough that the column labels are held in 16 or 32
// bits, and then, for about half the inputs, breaks one precondition; a
// broken input must leave the null sample untouched. Valid input must give
// the bits of a plain shuffle-then-count reference, the same bits on any
// number of threads, and with one row or one column the statistic of the
// table itself in every replicate; under refused allocations the sample is
// untouched (label arrays), entirely NaN (a thread's replicate scratch), or
// the unrefused one.
#include "fuzz_common.h"
#include "rc/rc.h"
#include "reference.h"

namespace {

struct Args {
    ivec row_margins, col_margins;
    dvec row_scores, col_scores;
    std::int32_t n_rows, n_cols, n_rep, type, seed;
};

fuzz::Out call(const Args& a, int threads, fuzz::Refusal refusal = {}) {
    fuzz::In<std::int32_t> row_margins(a.row_margins), col_margins(a.col_margins), n_rows(a.n_rows),
        n_cols(a.n_cols), n_rep(a.n_rep), type(a.type), seed(a.seed);
    fuzz::In<double> row_scores(a.row_scores), col_scores(a.col_scores);
    fuzz::Out null_stats(a.n_rep);
    {
        fuzz::Threads t(threads);
        fuzz::Refusing r(refusal);
        C_vn_rc_null(row_margins.data(), col_margins.data(), n_rows.data(), n_cols.data(),
                     n_rep.data(), type.data(), row_scores.data(), col_scores.data(), seed.data(),
                     null_stats.data());
    }
    null_stats.check();
    fuzz::check_inputs(row_margins, col_margins, n_rows, n_cols, n_rep, type, seed, row_scores,
                       col_scores);
    return null_stats;
}

enum Breach {
    valid,
    negative_size,
    negative_margin,
    margins_disagree,
    total_beyond_32_bits,
    cells_beyond_32_bits,
    negative_replicates,
    n_breaches
};

Breach spoil_total(Args& a) {
    a.n_rows = a.n_cols = 2;
    a.row_margins = {INT32_MAX, 1};
    a.col_margins = {1, INT32_MAX};
    a.row_scores = {0.0, 1.0};
    a.col_scores = {0.0, 1.0};
    return total_beyond_32_bits;
}

Breach spoil(FuzzedDataProvider& in, Args& a) {
    const Breach b = fuzz::pick_breach(in, n_breaches);
    switch (b) {
        case valid:
        case n_breaches: return valid;
        case negative_size:
            (in.ConsumeBool() ? a.n_rows : a.n_cols) =
                in.PickValueInArray<std::int32_t>({-1, -2, INT32_MIN});
            return b;
        case negative_margin: {
            ivec& m = in.ConsumeBool() ? a.row_margins : a.col_margins;
            if (m.empty()) return valid;
            m[in.ConsumeIntegralInRange<std::size_t>(0, m.size() - 1)] =
                in.PickValueInArray<std::int32_t>({-1, -5, INT32_MIN});
            return b;
        }
        case margins_disagree: {
            if (a.col_margins.empty()) return valid;
            std::int32_t& m =
                a.col_margins[in.ConsumeIntegralInRange<std::size_t>(0, a.col_margins.size() - 1)];
            if (m > 0 && in.ConsumeBool()) {
                --m;
            } else {
                ++m;
            }
            return b;
        }
        case total_beyond_32_bits: return spoil_total(a);
        case cells_beyond_32_bits: {
            // 46341 x 46341 cells (the smallest square beyond 32 bits), no
            // unit: the cell count alone is refused. Its margins are slow to
            // pass and check, so it comes in one of eight such draws; the
            // others break the total instead.
            if (in.ConsumeIntegralInRange<int>(0, 7) != 0) return spoil_total(a);
            const std::int32_t side = 46341;
            a.n_rows = a.n_cols = side;
            a.row_margins.assign(side, 0);
            a.col_margins.assign(side, 0);
            a.row_scores.assign(side, 1.0);
            a.col_scores.assign(side, 1.0);
            return b;
        }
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
    // Column labels are held in 8 bits up to 256 columns, 16 bits up to
    // 65536 and 32 bits beyond.
    // The widest tables are slow to tabulate (their arrays are mapped and
    // unmapped at every call), so they come rarely: in one of eight draws
    // that pick them, the others giving a small table.
    int shape = in.ConsumeIntegralInRange<int>(0, 127);
    if (shape == 9 && in.ConsumeIntegralInRange<int>(0, 7) != 0) shape = 0;
    switch (shape) {
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
        case 7:
        case 8:
            a.n_rows = in.ConsumeIntegralInRange<std::int32_t>(1, 3);
            a.n_cols = in.ConsumeIntegralInRange<std::int32_t>(255, 258);
            break;
        case 9:
            a.n_rows = in.ConsumeIntegralInRange<std::int32_t>(1, 2);
            a.n_cols = in.ConsumeIntegralInRange<std::int32_t>(65535, 65538);
            break;
        default:
            a.n_rows = in.ConsumeIntegralInRange<std::int32_t>(0, 8);
            a.n_cols = in.ConsumeIntegralInRange<std::int32_t>(0, 8);
            break;
    }
    // Few replicates for the widest tables, whose statistics are slow.
    a.n_rep = in.ConsumeIntegralInRange<std::int32_t>(0, a.n_cols > 1000 ? 2 : 12);
    a.type = in.PickValueInArray<std::int32_t>({0, 1, 2, 3, -1, 1000, INT32_MIN});
    a.seed = in.ConsumeIntegral<std::int32_t>();
    a.row_margins = fuzz::ints(in, a.n_rows, 0, 12);
    a.col_margins.assign(static_cast<std::size_t>(a.n_cols), 0);
    std::int64_t n_units = 0;
    for (std::int32_t m : a.row_margins) n_units += m;
    if (a.n_cols > 0) {
        // Each unit picks its column; the last column takes the first unit.
        for (std::int64_t k = 0; k < n_units; ++k) {
            ++a.col_margins[k == 0 ? a.n_cols - 1
                                   : in.ConsumeIntegralInRange<std::int32_t>(0, a.n_cols - 1)];
        }
    } else {
        a.row_margins.assign(a.row_margins.size(), 0);
    }
    a.row_scores = fuzz::doubles(in, a.n_rows);
    // Wide tables take a few fuzzed column scores, the rest by a pattern, so
    // that a unit counted in the wrong column changes the statistic.
    a.col_scores = fuzz::doubles(in, a.n_cols > 16 ? 16 : a.n_cols);
    for (std::int32_t j = static_cast<std::int32_t>(a.col_scores.size()); j < a.n_cols; ++j) {
        a.col_scores.push_back(static_cast<double>(j % 13) - 4.0);
    }
    const Breach breach = spoil(in, a);

    const fuzz::Out first = call(a, threads_a);
    if (breach != valid) {
        FUZZ_REQUIRE(first.none_written());
        if (refusal.any()) FUZZ_REQUIRE(call(a, threads_a, refusal).none_written());
        return 0;
    }
    FUZZ_REQUIRE(first.all_written());
    FUZZ_REQUIRE(call(a, threads_b).same_bits(first));
    FUZZ_REQUIRE(first.same_bits(reference_null(a.row_margins, a.col_margins, a.n_rep, a.type,
                                                a.row_scores, a.col_scores, a.seed)));

    if (a.n_rows == 1 || a.n_cols == 1) {
        // The only table with these margins.
        const ivec& table = a.n_rows == 1 ? a.col_margins : a.row_margins;
        const double stat = rc_statistic(table.data(), a.n_rows, a.n_cols, a.row_scores.data(),
                                         a.col_scores.data(), a.type);
        for (std::size_t r = 0; r < first.size(); ++r)
            FUZZ_REQUIRE(fuzz::bits(first[r]) == fuzz::bits(stat));
    }
    if (a.type == rc_pearson) {
        for (std::size_t r = 0; r < first.size(); ++r) FUZZ_REQUIRE(first[r] >= 0.0);
    }

    if (refusal.any()) {
        const fuzz::Out refused = call(a, threads_a, refusal);
        FUZZ_REQUIRE(refused.none_written() || refused.all_nan() || refused.same_bits(first));
    }
    return 0;
}
