#include "fuzz_common.h"
#include "rc/rc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    std::int32_t n_rows = in.ConsumeIntegralInRange<std::int32_t>(-2, 8);
    std::int32_t n_cols = in.ConsumeIntegralInRange<std::int32_t>(-2, 8);
    std::int32_t n_rep = in.ConsumeIntegralInRange<std::int32_t>(-2, 12);
    std::int32_t type = in.ConsumeIntegralInRange<std::int32_t>(-1, 4);
    std::int32_t seed = in.ConsumeIntegral<std::int32_t>();
    const std::int64_t cells = n_rows > 0 && n_cols > 0 ? std::int64_t{n_rows} * n_cols : 0;
    std::vector<std::int32_t> table = fuzz::ints(in, cells, in.ConsumeBool() ? -2 : 0, 30);
    std::vector<double> row_scores = fuzz::doubles(in, n_rows);
    std::vector<double> col_scores = fuzz::doubles(in, n_cols);
    fuzz::Guarded result(6);
    C_vn_rc_test(fuzz::ptr(table), &n_rows, &n_cols, &n_rep, &type, fuzz::ptr(row_scores),
                 fuzz::ptr(col_scores), &seed, result.data());
    result.check();
    return 0;
}
