// Fuzz harness of C_vn_diffnet. Builds valid input (2 to 64 groups, at
// least two variables, labels within the groups, cluster identifiers naming
// every cluster) with data columns that are random, NaN or infinite,
// constant, or exact or negated copies of another column (correlations of
// exactly +1 and -1), and then, for about half the inputs, breaks one
// precondition; a broken input must leave every output untouched. Valid input
// must give the bits of a plain reference (the statistic written out one
// observation, edge and group at a time), the same bits on any number of
// threads and with singleton clusters as without clusters, and, under
// refused allocations, nothing written, NaN everywhere, or the unrefused
// outputs.
#include "diffnet/diffnet.h"
#include "fuzz_common.h"
#include "reference.h"

namespace {

struct Args {
    std::vector<double> x;
    fuzz::Grouping grouping;
    std::int32_t n_obs, n_vars, n_groups, n_clusters, n_rep, seed;
};

std::int64_t edge_count(std::int32_t n_vars) {
    return n_vars >= 2 && n_vars <= 1000 ? std::int64_t{n_vars} * (n_vars - 1) / 2 : 0;
}

fuzz::Combined call(const Args& a, int threads, fuzz::Refusal refusal) {
    fuzz::In<double> x(a.x);
    fuzz::In<std::int32_t> n_obs(a.n_obs), n_vars(a.n_vars), n_groups(a.n_groups),
        labels(a.grouping.labels), cluster_ids(a.grouping.cluster_ids), n_clusters(a.n_clusters),
        n_rep(a.n_rep), seed(a.seed);
    fuzz::Combined o(edge_count(a.n_vars));
    {
        fuzz::Threads t(threads);
        fuzz::Refusing r(refusal);
        C_vn_diffnet(x.data(), n_obs.data(), n_vars.data(), n_groups.data(), labels.data(),
                     cluster_ids.data(), n_clusters.data(), n_rep.data(), seed.data(),
                     o.result.data(), o.unit_obs.data(), o.unit_p.data());
    }
    o.check();
    fuzz::check_inputs(x, n_obs, n_vars, n_groups, labels, cluster_ids, n_clusters, n_rep, seed);
    return o;
}

fuzz::Expected reference(const Args& a) {
    const network_output want =
        reference_network(dataset{a.x, a.grouping.labels, a.n_obs, a.n_vars, a.n_groups},
                          a.grouping.cluster_ids, a.n_clusters, a.n_rep, a.seed);
    return {want.result, want.q_obs, want.p_edge};
}

// Column j of the data, observation i at i + j * n_obs.
void fill_column(FuzzedDataProvider& in, Args& a, std::int32_t j) {
    const std::size_t n = static_cast<std::size_t>(a.n_obs);
    double* col = a.x.data() + static_cast<std::size_t>(j) * n;
    const double* prev = j > 0 ? col - n : nullptr;
    switch (in.ConsumeIntegralInRange<int>(0, 5)) {
        case 0: {
            const double c = fuzz::tame_double(in);
            for (std::size_t i = 0; i < n; ++i) col[i] = c;
            break;
        }
        case 1:
            for (std::size_t i = 0; i < n; ++i) col[i] = fuzz::any_double(in);
            break;
        case 2:
        case 3:
            if (prev) {
                const double scale = in.ConsumeBool() ? -1.0 : fuzz::tame_double(in);
                for (std::size_t i = 0; i < n; ++i) col[i] = prev[i] * scale;
                break;
            }
            [[fallthrough]];
        default:
            for (std::size_t i = 0; i < n; ++i) col[i] = fuzz::tame_double(in);
            break;
    }
}

enum Breach {
    valid,
    groups_out_of_range,
    too_few_variables,
    grouping_broken,
    negative_observations,
    edges_beyond_32_bits,
    negative_replicates,
    n_breaches
};

Breach spoil(FuzzedDataProvider& in, Args& a) {
    const Breach b = fuzz::pick_breach(in, n_breaches);
    switch (b) {
        case valid:
        case n_breaches: return valid;
        case groups_out_of_range:
            a.n_groups = in.PickValueInArray<std::int32_t>({1, 0, -1, 65, INT32_MAX, INT32_MIN});
            return b;
        case too_few_variables:
            a.n_vars = in.PickValueInArray<std::int32_t>({1, 0, -1, INT32_MIN});
            return b;
        case grouping_broken:
            return fuzz::spoil_grouping(in, a.grouping, a.n_groups, a.n_clusters) ? b : valid;
        case negative_observations:
            a.n_obs = in.PickValueInArray<std::int32_t>({-1, -4, INT32_MIN});
            return b;
        case edges_beyond_32_bits:
            // 65537 variables are the fewest with more than INT32_MAX edges;
            // without observations the data is empty.
            a.n_obs = 0;
            a.x.clear();
            a.grouping = {};
            a.n_clusters = 0;
            a.n_vars = in.PickValueInArray<std::int32_t>({65537, 131073, INT32_MAX});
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
    a.n_obs = in.ConsumeIntegralInRange<std::int32_t>(0, 30);
    // Mostly a few variables; one input in eight up to two blocks of 32
    // first variables and several panels of 8 second ones (slower to check).
    a.n_vars = in.ConsumeIntegralInRange<int>(0, 7) != 0
                   ? in.ConsumeIntegralInRange<std::int32_t>(2, 7)
                   : in.ConsumeIntegralInRange<std::int32_t>(2, 40);
    a.n_groups = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::int32_t>(2, 4)
                                  : in.ConsumeIntegralInRange<std::int32_t>(2, 64);
    a.n_clusters = a.n_obs > 0 && in.ConsumeBool()
                       ? in.ConsumeIntegralInRange<std::int32_t>(1, a.n_obs)
                       : in.ConsumeIntegralInRange<std::int32_t>(-1, 0);
    a.n_rep = in.ConsumeIntegralInRange<std::int32_t>(0, 8);
    a.seed = in.ConsumeIntegral<std::int32_t>();
    a.x.assign(static_cast<std::size_t>(a.n_obs) * a.n_vars, 0.0);
    for (std::int32_t j = 0; j < a.n_vars; ++j) fill_column(in, a, j);
    a.grouping = fuzz::grouping(in, a.n_obs, a.n_groups, a.n_clusters);
    const Breach breach = spoil(in, a);

    fuzz::check_combined_routine(a, breach == valid, threads_a, threads_b, refusal, call,
                                 reference);
    return 0;
}
