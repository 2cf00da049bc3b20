#include "fuzz_common.h"
#include "rc/rc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    std::int32_t n_rows = in.ConsumeIntegralInRange<std::int32_t>(-1, 6);
    std::int32_t n_cols = in.ConsumeIntegralInRange<std::int32_t>(-1, 6);
    std::int32_t n_samples = in.ConsumeIntegralInRange<std::int32_t>(-2, 300);
    std::int32_t burn_in = in.ConsumeIntegralInRange<std::int32_t>(-5, 100);
    std::int32_t thin = in.ConsumeIntegralInRange<std::int32_t>(-1, 4);
    std::int32_t seed = in.ConsumeIntegral<std::int32_t>();
    double alpha = fuzz::any_double(in);
    const std::int64_t cells = n_rows > 0 && n_cols > 0 ? std::int64_t{n_rows} * n_cols : 0;
    const std::int32_t lowest = in.ConsumeBool() ? -2 : 0;
    std::vector<std::int32_t> table1 = fuzz::ints(in, cells, lowest, 20);
    std::vector<std::int32_t> table2 = fuzz::ints(in, cells, lowest, 20);
    std::vector<double> row_scores = fuzz::doubles(in, n_rows);
    std::vector<double> col_scores = fuzz::doubles(in, n_cols);
    fuzz::Guarded result(5);
    C_vn_rc_two(fuzz::ptr(table1), fuzz::ptr(table2), &n_rows, &n_cols, &n_samples, &burn_in, &thin,
                fuzz::ptr(row_scores), fuzz::ptr(col_scores), &alpha, &seed, result.data());
    result.check();
    return 0;
}
