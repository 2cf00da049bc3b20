#include "fuzz_common.h"
#include "diffnet/diffnet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    std::int32_t n_obs = in.ConsumeIntegralInRange<std::int32_t>(-2, 30);
    std::int32_t n_vars = in.ConsumeIntegralInRange<std::int32_t>(-1, 6);
    std::int32_t n_groups = in.ConsumeIntegralInRange<std::int32_t>(-1, 66);
    std::int32_t n_clusters = in.ConsumeIntegralInRange<std::int32_t>(-1, n_obs > 0 ? n_obs + 1 : 2);
    std::int32_t n_rep = in.ConsumeIntegralInRange<std::int32_t>(-2, 8);
    std::int32_t seed = in.ConsumeIntegral<std::int32_t>();
    const std::int64_t cells = n_obs > 0 && n_vars > 0 ? std::int64_t{n_obs} * n_vars : 0;
    std::vector<double> x = fuzz::doubles(in, cells);
    std::vector<std::int32_t> labels = fuzz::ints(in, n_obs, -1, n_groups > 0 ? n_groups : 1);
    std::vector<std::int32_t> cluster_ids = fuzz::ints(in, n_obs, -1, n_clusters > 0 ? n_clusters : 1);
    const std::int64_t n_edges = n_vars > 1 ? std::int64_t{n_vars} * (n_vars - 1) / 2 : 0;
    fuzz::Guarded result(12), q_obs(n_edges), p_edge(n_edges);
    C_vn_diffnet(fuzz::ptr(x), &n_obs, &n_vars, &n_groups, fuzz::ptr(labels), fuzz::ptr(cluster_ids),
                 &n_clusters, &n_rep, &seed, result.data(), q_obs.data(), p_edge.data());
    result.check();
    q_obs.check();
    p_edge.check();
    return 0;
}
