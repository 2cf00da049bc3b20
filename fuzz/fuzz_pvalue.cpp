#include "fuzz_common.h"
#include "mc/mc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    double observed = fuzz::any_double(in);
    std::int32_t n_null = in.ConsumeIntegralInRange<std::int32_t>(-3, 200);
    std::vector<double> null_sample = fuzz::doubles(in, n_null);
    fuzz::Guarded summary(4);
    C_vn_pvalue(&observed, fuzz::ptr(null_sample), &n_null, summary.data());
    summary.check();
    return 0;
}
