// Fuzz harness of C_vn_multi. Builds valid input (codes within each
// variable's levels, labels within the groups, cluster identifiers naming
// every cluster) and then, for about half the inputs, breaks one
// precondition; a broken input must leave every output untouched. Valid input
// must give the bits of a reference that computes one variable and one
// replicate at a time, the same bits on any number of threads and with
// singleton clusters as without clusters, and, under refused allocations,
// nothing written, NaN everywhere, or the unrefused outputs.
#include "fuzz_common.h"
#include "multi/multi.h"
#include "reference.h"

namespace {

struct Args {
    ivec codes, n_levels;
    fuzz::Grouping grouping;
    std::int32_t n_obs, n_vars, n_groups, n_clusters, ordinal, n_rep, seed;
};

fuzz::Combined call(const Args& a, int threads, fuzz::Refusal refusal) {
    fuzz::In<std::int32_t> codes(a.codes), n_obs(a.n_obs), n_vars(a.n_vars), n_groups(a.n_groups),
        labels(a.grouping.labels), n_levels(a.n_levels), cluster_ids(a.grouping.cluster_ids),
        n_clusters(a.n_clusters), ordinal(a.ordinal), n_rep(a.n_rep), seed(a.seed);
    fuzz::Combined o(a.n_vars);
    {
        fuzz::Threads t(threads);
        fuzz::Refusing r(refusal);
        C_vn_multi(codes.data(), n_obs.data(), n_vars.data(), n_groups.data(), labels.data(),
                   n_levels.data(), cluster_ids.data(), n_clusters.data(), ordinal.data(),
                   n_rep.data(), seed.data(), o.result.data(), o.unit_obs.data(), o.unit_p.data());
    }
    o.check();
    fuzz::check_inputs(codes, n_obs, n_vars, n_groups, labels, n_levels, cluster_ids, n_clusters,
                       ordinal, n_rep, seed);
    return o;
}

fuzz::Expected reference(const Args& a) {
    const multi_output want =
        reference_multi(multi_input{a.codes, a.grouping.labels, a.n_levels, a.grouping.cluster_ids,
                                    a.n_groups, a.n_clusters},
                        a.ordinal, a.n_rep, a.seed);
    return {want.result, want.stat_obs, want.p_var};
}

enum Breach {
    valid,
    code_out_of_range,
    grouping_broken,
    no_levels,
    no_groups,
    negative_size,
    table_beyond_32_bits,
    negative_replicates,
    n_breaches
};

// Breaks one precondition; returns valid when the input has nothing to break.
Breach spoil(FuzzedDataProvider& in, Args& a) {
    const Breach b = fuzz::pick_breach(in, n_breaches);
    const bool has_data = a.n_obs > 0 && a.n_vars > 0;
    switch (b) {
        case valid:
        case n_breaches: return valid;
        case code_out_of_range: {
            if (!has_data) return valid;
            const std::int32_t k = in.ConsumeIntegralInRange<std::int32_t>(0, a.n_vars - 1);
            const std::int32_t i = in.ConsumeIntegralInRange<std::int32_t>(0, a.n_obs - 1);
            a.codes[static_cast<std::size_t>(k) * a.n_obs + i] =
                in.ConsumeBool() ? -1 : a.n_levels[k];
            return b;
        }
        case grouping_broken:
            return fuzz::spoil_grouping(in, a.grouping, a.n_groups, a.n_clusters) ? b : valid;
        case no_levels:
            if (!has_data) return valid;
            a.n_levels[in.ConsumeIntegralInRange<std::int32_t>(0, a.n_vars - 1)] =
                in.PickValueInArray<std::int32_t>({0, -1, INT32_MIN});
            return b;
        case no_groups:
            if (a.n_obs == 0) return valid;
            a.n_groups = in.PickValueInArray<std::int32_t>({0, -2});
            return b;
        case negative_size: {
            const std::int32_t v = in.PickValueInArray<std::int32_t>({-1, -3, INT32_MIN});
            switch (in.ConsumeIntegralInRange<int>(0, 2)) {
                case 0: a.n_obs = v; break;
                case 1: a.n_vars = v; break;
                default: a.n_groups = v; break;
            }
            return b;
        }
        case table_beyond_32_bits:
            // 46341 groups times 46341 levels is just beyond INT32_MAX; no
            // observation is needed for that.
            a.n_obs = 0;
            a.codes.clear();
            a.grouping = {};
            a.n_clusters = 0;
            if (a.n_vars == 0) a.n_vars = 1, a.n_levels = {1};
            a.n_groups = 46341;
            a.n_levels[0] = 46341;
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
    a.n_obs = in.ConsumeIntegralInRange<std::int32_t>(0, 40);
    a.n_vars = in.ConsumeIntegralInRange<std::int32_t>(0, 6);
    a.n_groups = in.ConsumeIntegralInRange<std::int32_t>(1, 5);
    a.n_clusters = a.n_obs > 0 && in.ConsumeBool()
                       ? in.ConsumeIntegralInRange<std::int32_t>(1, a.n_obs)
                       : in.ConsumeIntegralInRange<std::int32_t>(-1, 0);
    a.ordinal = in.ConsumeBool() ? 0 : in.ConsumeIntegral<std::int32_t>();
    a.n_rep = in.ConsumeIntegralInRange<std::int32_t>(0, 12);
    a.seed = in.ConsumeIntegral<std::int32_t>();
    a.n_levels = fuzz::ints(in, a.n_vars, 1, 6);
    for (std::int32_t k = 0; k < a.n_vars; ++k) {
        const ivec c = fuzz::ints(in, a.n_obs, 0, a.n_levels[k] - 1);
        a.codes.insert(a.codes.end(), c.begin(), c.end());
    }
    a.grouping = fuzz::grouping(in, a.n_obs, a.n_groups, a.n_clusters);
    const Breach breach = spoil(in, a);

    fuzz::check_combined_routine(a, breach == valid, threads_a, threads_b, refusal, call,
                                 reference);
    return 0;
}
