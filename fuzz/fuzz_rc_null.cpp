#include "fuzz_common.h"
#include "rc/rc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    std::int32_t n_rows = in.ConsumeIntegralInRange<std::int32_t>(-2, 8);
    std::int32_t n_cols = in.ConsumeIntegralInRange<std::int32_t>(-2, 8);
    std::int32_t n_rep = in.ConsumeIntegralInRange<std::int32_t>(-2, 12);
    std::int32_t type = in.ConsumeIntegralInRange<std::int32_t>(-1, 4);
    std::int32_t seed = in.ConsumeIntegral<std::int32_t>();
    const bool consistent = in.ConsumeBool();
    std::vector<std::int32_t> row_margins = fuzz::ints(in, n_rows, -3, 40);
    std::vector<std::int32_t> col_margins = fuzz::ints(in, n_cols, -3, 40);
    if (consistent && n_cols > 0) {
        // Column margins that add up to the row margins' sum.
        std::int64_t total = 0;
        for (std::int32_t m : row_margins) total += m > 0 ? m : 0;
        for (std::int32_t j = 0; j < n_cols; ++j) {
            std::int32_t take = j + 1 == n_cols ? static_cast<std::int32_t>(total)
                                                : in.ConsumeIntegralInRange<std::int32_t>(0, static_cast<std::int32_t>(total));
            col_margins[j] = take;
            total -= take;
        }
    }
    std::vector<double> row_scores = fuzz::doubles(in, n_rows);
    std::vector<double> col_scores = fuzz::doubles(in, n_cols);
    fuzz::Guarded null_stats(n_rep);
    C_vn_rc_null(fuzz::ptr(row_margins), fuzz::ptr(col_margins), &n_rows, &n_cols, &n_rep, &type,
                 fuzz::ptr(row_scores), fuzz::ptr(col_scores), &seed, null_stats.data());
    null_stats.check();
    return 0;
}
