#include "fuzz_common.h"
#include "multi/multi.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    std::int32_t n_obs = in.ConsumeIntegralInRange<std::int32_t>(-2, 40);
    std::int32_t n_vars = in.ConsumeIntegralInRange<std::int32_t>(-2, 5);
    std::int32_t n_groups = in.ConsumeIntegralInRange<std::int32_t>(-1, 5);
    std::int32_t n_clusters = in.ConsumeIntegralInRange<std::int32_t>(-1, n_obs > 0 ? n_obs + 1 : 2);
    std::int32_t ordinal = in.ConsumeIntegralInRange<std::int32_t>(-1, 2);
    std::int32_t n_rep = in.ConsumeIntegralInRange<std::int32_t>(-2, 10);
    std::int32_t seed = in.ConsumeIntegral<std::int32_t>();
    std::vector<std::int32_t> n_levels = fuzz::ints(in, n_vars, -1, 6);
    const std::int64_t cells = n_obs > 0 && n_vars > 0 ? std::int64_t{n_obs} * n_vars : 0;
    std::vector<std::int32_t> codes = fuzz::ints(in, cells, -1, 6);
    std::vector<std::int32_t> labels = fuzz::ints(in, n_obs, -1, n_groups > 0 ? n_groups : 1);
    std::vector<std::int32_t> cluster_ids = fuzz::ints(in, n_obs, -1, n_clusters > 0 ? n_clusters : 1);
    fuzz::Guarded result(12), stat_obs(n_vars), p_var(n_vars);
    C_vn_multi(fuzz::ptr(codes), &n_obs, &n_vars, &n_groups, fuzz::ptr(labels), fuzz::ptr(n_levels),
               fuzz::ptr(cluster_ids), &n_clusters, &ordinal, &n_rep, &seed, result.data(),
               stat_obs.data(), p_var.data());
    result.check();
    stat_obs.check();
    p_var.check();
    return 0;
}
