#include "fuzz_common.h"
#include "sphere/sphere.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    std::int32_t dim = in.ConsumeIntegralInRange<std::int32_t>(-2, 6);
    std::int32_t n_forms = in.ConsumeIntegralInRange<std::int32_t>(-2, 4);
    std::int32_t n_rep = in.ConsumeIntegralInRange<std::int32_t>(-2, 10);
    std::int32_t seed = in.ConsumeIntegral<std::int32_t>();
    const std::int64_t square = dim > 0 ? std::int64_t{dim} * dim : 0;
    std::vector<double> transform = fuzz::doubles(in, square);
    std::vector<double> forms = fuzz::doubles(in, n_forms > 0 ? square * n_forms : 0);
    fuzz::Guarded max_q(n_rep);
    C_vn_sphere_maxquad(fuzz::ptr(transform), fuzz::ptr(forms), &dim, &n_forms, &n_rep, &seed,
                        max_q.data());
    max_q.check();
    return 0;
}
