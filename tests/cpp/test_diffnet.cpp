// Unit tests of the differential correlation-network test: the per-edge
// heterogeneity statistic, the replicate body and the entry point's failure
// paths.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "alloc_seam.h"
#include "diffnet/diffnet.h"
#include "mc/mc.h"
#include "reference.h"

namespace {

const double nan_value = std::numeric_limits<double>::quiet_NaN();

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof(double)) == 0; }

void expect_same_bits(const dvec& got, const dvec& want, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t k = 0; k < got.size(); ++k) {
        EXPECT_TRUE(same_bits(got[k], want[k]))
            << what << "[" << k << "]: " << got[k] << " vs " << want[k];
    }
}

// Observations given group by group: rows[g] holds the observations of group g,
// each a vector of n_vars values.
dataset from_groups(const std::vector<std::vector<dvec>>& rows, std::int32_t n_groups) {
    dataset d;
    d.n_groups = n_groups;
    d.n_vars = static_cast<std::int32_t>(rows[0][0].size());
    std::vector<dvec> obs;
    for (std::size_t g = 0; g < rows.size(); ++g) {
        for (const dvec& r : rows[g]) {
            obs.push_back(r);
            d.labels.push_back(static_cast<std::int32_t>(g));
        }
    }
    d.n_obs = static_cast<std::int32_t>(obs.size());
    d.x.resize(obs.size() * d.n_vars);
    for (std::size_t i = 0; i < obs.size(); ++i) {
        for (std::int32_t j = 0; j < d.n_vars; ++j) d.x[i + j * obs.size()] = obs[i][j];
    }
    return d;
}

// Observations whose two variables are given column-wise.
std::vector<dvec> pairs(const dvec& a, const dvec& b) {
    std::vector<dvec> out;
    for (std::size_t i = 0; i < a.size(); ++i) out.push_back({a[i], b[i]});
    return out;
}

// Runs the edge statistic on a scratch that served other data before.
heterogeneity_out run_edges(const dataset& d) { return run_edges_with(d, edge_rows); }

// Q of one edge from known z values and weights, in the statistic's order.
double q_from(const dvec& z, const dvec& w) {
    double sw = 0.0, swz = 0.0;
    for (std::size_t g = 0; g < z.size(); ++g) {
        sw += w[g];
        swz += z[g] * w[g];
    }
    const double zb = swz / sw;
    double q = 0.0;
    for (std::size_t g = 0; g < z.size(); ++g) q += (z[g] - zb) * (w[g] * (z[g] - zb));
    return q;
}

// Uniform data with a few awkward columns: a constant one, an exact multiple
// of another, an exact negative copy, and optionally a NaN.
dataset random_dataset(std::int32_t n, std::int32_t p, std::int32_t groups, std::int32_t seed,
                       bool with_nan) {
    dataset d;
    d.n_obs = n;
    d.n_vars = p;
    d.n_groups = groups;
    mc_stream s = mc_stream_init(seed, 0);
    d.x.resize(static_cast<std::size_t>(n) * p);
    for (double& v : d.x) v = mc_uniform(s) * 10.0 - 3.0;
    for (std::int32_t i = 0; i < n; ++i) {
        if (p > 3) d.x[i + 1 * n] = 2.5;
        if (p > 4) d.x[i + 3 * n] = 4.0 * d.x[i];
        if (p > 5) d.x[i + 4 * n] = -d.x[i + 2 * n];
        d.labels.push_back(static_cast<std::int32_t>(mc_below(s, groups)));
    }
    if (with_nan && n > 0 && p > 2) d.x[n / 2 + 2 * n] = nan_value;
    return d;
}

const dvec one_to_five{1, 2, 3, 4, 5};
const dvec r_08{2, 1, 4, 3, 5};  // correlation 0.8 with one_to_five

}  // namespace

TEST(EdgeHeterogeneity, PerfectCorrelationsGiveTheClampedFisherZ) {
    // z of the group with correlation 0.8, by the statistic's own formula.
    const double r = 0.8;
    const double z_08 = std::log((r + 1.0) / (1.0 - r)) * 0.5;
    EXPECT_NEAR(z_08, std::atanh(0.8), 1e-15);

    // Correlation exactly -1 in group 1: z = -7.254328619247669.
    dataset d = from_groups({pairs(one_to_five, r_08), pairs(one_to_five, {5, 4, 3, 2, 1})}, 2);
    double q = run_edges(d).q[0];
    EXPECT_NEAR(q, 69.7716, 1e-4);
    EXPECT_EQ(q, q_from({z_08, -7.254328619247669}, {2, 2}));

    // Correlation exactly +1: z = +7.254328619247669.
    d = from_groups({pairs(one_to_five, r_08), pairs(one_to_five, {2, 4, 6, 8, 10})}, 2);
    q = run_edges(d).q[0];
    EXPECT_EQ(q, q_from({z_08, 7.254328619247669}, {2, 2}));

    // Constant variable in a group of four: z = 0 with weight 1.
    d = from_groups({pairs({1, 2, 3, 4}, {2, 1, 4, 3}), pairs({1, 2, 3, 4}, {7, 7, 7, 7})}, 2);
    q = run_edges(d).q[0];
    EXPECT_NEAR(q, 0.24023, 1e-5);
    const double r_06 = 0.6;
    EXPECT_EQ(q, q_from({std::log((r_06 + 1.0) / (1.0 - r_06)) * 0.5, 0.0}, {1, 1}));

    // A group of three has weight 0: only one group is weighted.
    d = from_groups({pairs(one_to_five, r_08), pairs({1, 2, 3}, {3, 1, 2})}, 2);
    EXPECT_EQ(run_edges(d).q[0], 0.0);
}

TEST(EdgeHeterogeneity, IdenticalGroupsGiveZero) {
    const std::vector<dvec> five{{1, 2, 0.5}, {2, 1, 0.25}, {3, 4, 3}, {4, 3, -1}, {5, 5, 2}};
    heterogeneity_out two = run_edges(from_groups({five, five}, 2));
    for (double q : two.q) EXPECT_EQ(q, 0.0);

    // With three groups the weighted mean of three equal z values need not
    // round back to that value, so Q is zero only up to rounding.
    std::vector<dvec> six = five;
    six.push_back({6, 4.5, 1});
    heterogeneity_out three = run_edges(from_groups({six, six, six}, 3));
    for (double q : three.q) {
        EXPECT_GE(q, 0.0);
        EXPECT_LT(q, 1e-28);
    }
}

TEST(EdgeHeterogeneity, GroupAbove64IsCountedButNotWeighted) {
    dataset base = random_dataset(80, 4, 3, 5, false);
    dataset extra = base;
    extra.n_groups = 65;
    base.n_groups = 65;
    // Eight observations of group 64 with values far from the rest.
    for (std::int32_t k = 0; k < 8; ++k) {
        extra.labels.push_back(64);
    }
    extra.n_obs = base.n_obs + 8;
    extra.x.clear();
    for (std::int32_t j = 0; j < base.n_vars; ++j) {
        for (std::int32_t i = 0; i < base.n_obs; ++i) extra.x.push_back(base.x[i + j * base.n_obs]);
        for (std::int32_t k = 0; k < 8; ++k) extra.x.push_back(1000.0 * (k + 1) * (j % 2 ? 1 : -1));
    }
    const heterogeneity_out with64 = run_edges(extra);
    expect_same_bits(with64.q, run_edges(base).q, "q");
    EXPECT_EQ(with64.count[64], 8.0);
    EXPECT_EQ(with64.sum[64 * 4 + 0], -36000.0);
}

TEST(EdgeHeterogeneity, DegenerateShapes) {
    // One variable: counted and summed, q_edge untouched.
    dataset one = from_groups({{{1}, {2}, {3}}, {{4}}}, 2);
    const heterogeneity_out o = run_edges(one);
    EXPECT_TRUE(o.q.empty());
    EXPECT_EQ(o.sum, (dvec{6, 4}));
    EXPECT_EQ(o.sumsq, (dvec{14, 16}));
    EXPECT_EQ(o.count, (dvec{3, 1}));
    double q_sentinel = -99.0;
    edge_scratch s;
    ASSERT_TRUE(s.allocate(one.n_obs, 1, 2));
    edge_heterogeneity(one.x.data(), one.labels.data(), &s, &q_sentinel);
    EXPECT_EQ(q_sentinel, -99.0);

    // No observations, or only groups of three or fewer, or no groups at all:
    // every edge gets 0.
    dataset empty = random_dataset(0, 5, 3, 1, false);
    for (double q : run_edges(empty).q) EXPECT_EQ(q, 0.0);
    dataset small = random_dataset(6, 5, 3, 1, false);
    small.labels = {0, 0, 0, 1, 1, 2};
    for (double q : run_edges(small).q) EXPECT_EQ(q, 0.0);
    dataset none = random_dataset(0, 3, 0, 1, false);
    none.n_groups = 0;
    for (double q : run_edges(none).q) EXPECT_EQ(q, 0.0);
}

TEST(EdgeHeterogeneity, MatchesPlainScalarLoopsBitForBit) {
    // Shapes around the panel width and the block of rows (32 first
    // variables), more than 64 groups, and data with a NaN.
    struct shape {
        std::int32_t n, p, g;
        bool with_nan;
    };
    const shape shapes[] = {{50, 2, 2, false},  {37, 3, 3, false},  {41, 17, 4, true},
                            {300, 100, 3, false}, {9, 300, 2, false}, {30, 513, 2, true},
                            {200, 6, 65, false}, {70, 9, 1, false}};
    for (const shape& s : shapes) {
        SCOPED_TRACE(testing::Message() << "n=" << s.n << " p=" << s.p << " g=" << s.g);
        const dataset d = random_dataset(s.n, s.p, s.g, s.n + s.p, s.with_nan);
        const heterogeneity_out got = run_edges(d);
        const heterogeneity_out want = reference_edges(d);
        expect_same_bits(got.q, want.q, "q");
        expect_same_bits(got.sum, want.sum, "sum");
        expect_same_bits(got.sumsq, want.sumsq, "sumsq");
        expect_same_bits(got.count, want.count, "count");
    }
}

namespace {

// A call of the network test with every output pre-filled with a sentinel.
struct network_call {
    dvec x;
    std::int32_t n_obs, n_vars, n_groups;
    ivec labels, cluster_ids;
    std::int32_t n_clusters, n_rep, seed;
    dvec result = dvec(12, -7.0);
    dvec q_obs, p_edge;

    void run() {
        const std::int32_t e = n_vars >= 2 && n_vars < 1000 ? edges_of(n_vars) : 1;
        if (q_obs.empty()) q_obs.assign(e, -7.0);
        if (p_edge.empty()) p_edge.assign(e, -7.0);
        C_vn_diffnet(x.data(), &n_obs, &n_vars, &n_groups, labels.data(), cluster_ids.data(),
                     &n_clusters, &n_rep, &seed, result.data(), q_obs.data(), p_edge.data());
    }
    bool untouched() const {
        for (double v : result) if (v != -7.0) return false;
        for (double v : q_obs) if (v != -7.0) return false;
        for (double v : p_edge) if (v != -7.0) return false;
        return true;
    }
};

network_call small_call(std::int32_t n_clusters) {
    const dataset d = random_dataset(40, 5, 3, 21, false);
    network_call c{d.x,      d.n_obs,    d.n_vars, d.n_groups,     d.labels, ivec(d.n_obs),
                   n_clusters, 9, 77, dvec(12, -7.0), {}, {}};
    for (std::int32_t i = 0; i < d.n_obs; ++i)
        c.cluster_ids[i] = i % (n_clusters > 0 ? n_clusters : 1);
    return c;
}

// Runs one replicate body on its own, with fresh outputs and scratch, and
// returns its null sum, maximum and exceedance counts against q_obs (added
// to the shared counts when the scratch is released).
struct single_replicate {
    dvec null_sum, null_max;
    ivec exceed;
};

diffnet_body body_of(const network_call& c, const std::int32_t* cluster_labels, double* null_sum,
                     double* null_max, const double* q_obs, std::int32_t* exceed) {
    const mc_relabelling relabel{c.labels.data(), c.cluster_ids.data(), cluster_labels, c.n_obs,
                                 c.n_clusters};
    return diffnet_body{c.x.data(), mc_unit_replicates{relabel, c.seed, null_sum, null_max},
                        c.n_vars,   c.n_groups,
                        edges_of(c.n_vars), q_obs,
                        exceed,     nullptr};
}

single_replicate run_replicate(const network_call& c, const std::int32_t* cluster_labels,
                               std::int32_t r, const dvec& q_obs) {
    single_replicate out{dvec(c.n_rep, -5.0), dvec(c.n_rep, -5.0), ivec(q_obs.size(), 0)};
    const diffnet_body body = body_of(c, cluster_labels, out.null_sum.data(),
                                      out.null_max.data(), q_obs.data(), out.exceed.data());
    {
        diffnet_body::scratch scratch;
        EXPECT_TRUE(body.allocate(scratch));
        EXPECT_EQ(body.run(scratch, r), nullptr);
    }
    return out;
}

// The cluster table the entry point builds, or NULL without clusters.
std::int32_t* cluster_table(const network_call& c) {
    if (c.n_clusters < 1) return nullptr;
    return mc_build_cluster_labels(c.labels.data(), c.cluster_ids.data(), c.n_obs, c.n_clusters);
}

struct thread_count_guard {
    int saved = omp_get_max_threads();
    explicit thread_count_guard(int n) { omp_set_num_threads(n); }
    ~thread_count_guard() { omp_set_num_threads(saved); }
};

}  // namespace

TEST(DiffnetReplicate, RecomputesTheStatisticOnItsOwnPermutation) {
    for (std::int32_t n_clusters : {0, 7}) {
        SCOPED_TRACE(n_clusters);
        network_call c = small_call(n_clusters);
        c.n_vars = 40;  // two blocks of rows
        c.x.resize(static_cast<std::size_t>(c.n_obs) * c.n_vars);
        mc_stream fill = mc_stream_init(5, 5);
        for (std::size_t k = 40 * 5; k < c.x.size(); ++k) c.x[k] = mc_uniform(fill);
        mc_owned<std::int32_t> table(cluster_table(c));
        const std::int32_t r = 4;

        dataset permuted{c.x, ivec(c.n_obs), c.n_obs, c.n_vars, c.n_groups};
        mc_stream s = mc_stream_init(c.seed, r);
        ivec scratch(n_clusters);
        mc_permute_groups(c.labels.data(), c.cluster_ids.data(), table.ptr, c.n_obs, n_clusters, s,
                          scratch.data(), permuted.labels.data());
        const dvec q = reference_edges(permuted).q;
        // The observed values: the replicate's own on even edges (reached),
        // just above them on odd ones (not reached).
        dvec q_obs = q;
        for (std::size_t e = 1; e < q.size(); e += 2) q_obs[e] = q[e] + 1e-6;

        const single_replicate got = run_replicate(c, table.ptr, r, q_obs);
        const mc_sum_max_pair sm = mc_sum_max(q.data(), static_cast<std::int32_t>(q.size()));
        EXPECT_TRUE(same_bits(got.null_sum[r], sm.sum));
        EXPECT_TRUE(same_bits(got.null_max[r], sm.max));
        EXPECT_EQ(got.null_sum[r - 1], -5.0);  // only its own slot
        for (std::size_t e = 0; e < q.size(); ++e) EXPECT_EQ(got.exceed[e], e % 2 ? 0 : 1) << e;
    }
}

TEST(DiffnetReplicate, ScratchReusedAcrossReplicatesGivesTheBitsOfFreshScratch) {
    for (std::int32_t n_clusters : {0, 7}) {
        network_call c = small_call(n_clusters);
        c.run();
        mc_owned<std::int32_t> table(cluster_table(c));
        dvec null_sum(c.n_rep), null_max(c.n_rep);
        ivec exceed(c.q_obs.size(), 0), fresh_exceed(c.q_obs.size(), 0);
        const diffnet_body body =
            body_of(c, table.ptr, null_sum.data(), null_max.data(), c.q_obs.data(), exceed.data());
        {
            diffnet_body::scratch reused;
            ASSERT_TRUE(body.allocate(reused));
            for (std::int32_t r = 0; r < c.n_rep; ++r) {
                body.run(reused, r);
                const single_replicate fresh = run_replicate(c, table.ptr, r, c.q_obs);
                EXPECT_TRUE(same_bits(null_sum[r], fresh.null_sum[r])) << r;
                EXPECT_TRUE(same_bits(null_max[r], fresh.null_max[r])) << r;
                for (std::size_t e = 0; e < exceed.size(); ++e) fresh_exceed[e] += fresh.exceed[e];
            }
            EXPECT_EQ(exceed, ivec(exceed.size(), 0));  // pending until released
        }
        EXPECT_EQ(exceed, fresh_exceed);
    }
}

TEST(DiffnetReplicate, AnyRefusedScratchArrayRefusesTheThread) {
    // The relabelled groups, the eight arrays of the edge scratch, the block
    // of statistics, the counts and the cluster copy (empty without
    // clusters).
    for (std::int32_t n_clusters : {0, 7}) {
        network_call c = small_call(n_clusters);
        c.run();
        mc_owned<std::int32_t> table(cluster_table(c));
        dvec null_sum(c.n_rep), null_max(c.n_rep);
        ivec exceed(c.q_obs.size(), 0);
        const diffnet_body body =
            body_of(c, table.ptr, null_sum.data(), null_max.data(), c.q_obs.data(), exceed.data());
        for (long k = 1; k <= 12; ++k) {
            SCOPED_TRACE(testing::Message() << "clusters " << n_clusters << ", request " << k);
            AllocFailure fail(k);
            diffnet_body::scratch scratch;
            EXPECT_FALSE(body.allocate(scratch));
            EXPECT_EQ(fail.refused(), 1);
            EXPECT_EQ(fail.requests(), k);  // nothing more is asked for after a refusal
        }
    }
}

TEST(Diffnet, RejectedInputWritesNothing) {
    struct breach {
        const char* what;
        void (*spoil)(network_call&);
    };
    const breach breaches[] = {
        {"one group", [](network_call& c) { c.n_groups = 1; }},
        {"65 groups", [](network_call& c) { c.n_groups = 65; }},
        {"one variable", [](network_call& c) { c.n_vars = 1; }},
        // The edge count must not be formed from a number of variables that
        // is refused: P - 1 overflows 32 bits here (the sanitizer build
        // reports it).
        {"most negative number of variables", [](network_call& c) { c.n_vars = INT32_MIN; }},
        {"negative replicates", [](network_call& c) { c.n_rep = -1; }},
        {"negative observations", [](network_call& c) { c.n_obs = -3; }},
        {"label below 0", [](network_call& c) { c.labels[17] = -1; }},
        {"label G", [](network_call& c) { c.labels[39] = 3; }},
        {"cluster id below 0", [](network_call& c) { c.cluster_ids[0] = -1; }},
        {"cluster id n_clusters", [](network_call& c) { c.cluster_ids[5] = 7; }},
        {"empty cluster", [](network_call& c) { c.n_clusters = 8; }},
        {"clusters without observations", [](network_call& c) { c.n_obs = 0; }},
        // 131073 variables have 2^32 + 65536 edges, which a 32-bit count
        // would take for 65536; no observation is needed to see it.
        {"edges beyond 32 bits",
         [](network_call& c) {
             c.n_obs = 0;
             c.n_vars = 131073;
             c.n_clusters = 0;
         }},
    };
    for (const breach& b : breaches) {
        SCOPED_TRACE(b.what);
        network_call c = small_call(7);
        b.spoil(c);
        c.run();
        EXPECT_TRUE(c.untouched());
    }
}

TEST(Diffnet, RefusedAllocationsFollowTheFailureTable) {
    thread_count_guard one_thread(1);
    for (std::int32_t n_clusters : {0, 7}) {
        // Cluster mode requests: 1 the cluster check, 2-9 the observed pass
        // (the eight arrays of the edge scratch), 10-12 the null sample and
        // counters, 13 the cluster table, then the thread's scratch: twelve
        // arrays, its exceedance counts among them. Without clusters the
        // check and the table are not requested.
        const long entry = n_clusters > 0 ? 13 : 11;
        const long thread = 12;
        network_call reference = small_call(n_clusters);
        {
            AllocFailure count(0);
            reference.run();
            EXPECT_EQ(count.requests(), entry + thread);
        }
        for (long k = 1; k <= entry; ++k) {
            SCOPED_TRACE(testing::Message() << "clusters " << n_clusters << ", request " << k);
            network_call c = small_call(n_clusters);
            AllocFailure fail(k);
            c.run();
            EXPECT_EQ(fail.refused(), 1);
            EXPECT_TRUE(c.untouched());
        }
        for (long k = entry + 1; k <= entry + thread; ++k) {
            SCOPED_TRACE(testing::Message() << "clusters " << n_clusters << ", request " << k);
            network_call c = small_call(n_clusters);
            AllocFailure fail(k);
            c.run();
            EXPECT_EQ(fail.refused(), 1);
            for (double v : c.result) EXPECT_TRUE(std::isnan(v));
            for (double v : c.q_obs) EXPECT_TRUE(std::isnan(v));
            for (double v : c.p_edge) EXPECT_TRUE(std::isnan(v));
        }
    }
}

TEST(Diffnet, RefusedScratchOfOneThreadAmongSeveralFailsTheWholeCall) {
    thread_count_guard two_threads(2);
    for (long k = 12; k <= 11 + 2 * 12; ++k) {
        network_call c = small_call(0);
        AllocFailure fail(k);
        c.run();
        EXPECT_EQ(fail.refused(), 1) << k;
        for (double v : c.result) EXPECT_TRUE(std::isnan(v)) << k;
        for (double v : c.p_edge) EXPECT_TRUE(std::isnan(v)) << k;
    }
}

TEST(Diffnet, NoReplicatesStillWritesEverything) {
    network_call c = small_call(0);
    c.n_rep = 0;
    c.run();
    network_call with_reps = small_call(0);
    with_reps.run();
    EXPECT_EQ(c.q_obs, with_reps.q_obs);
    EXPECT_EQ(c.result[0], with_reps.result[0]);
    for (int k : {2, 6}) {
        EXPECT_EQ(c.result[k], 1.0);
        EXPECT_EQ(c.result[k + 1], 1.0);
        EXPECT_TRUE(std::isnan(c.result[k + 2]));
        EXPECT_TRUE(std::isnan(c.result[k + 3]));
    }
    EXPECT_TRUE(std::isnan(c.result[10]));
    EXPECT_TRUE(std::isnan(c.result[11]));
    EXPECT_EQ(c.p_edge, dvec(c.p_edge.size(), 1.0));
}

TEST(Diffnet, EveryThreadCountGivesTheReferenceBits) {
    // More replicates than a thread's byte counts hold before they are added
    // to the shared counts (255), on one to three threads, with and without
    // clusters, and a column whose every value is the same.
    for (std::int32_t n_clusters : {0, 9}) {
        network_call base = small_call(n_clusters);
        const dataset d = random_dataset(40, 37, 3, 8, false);
        base.x = d.x;
        base.n_vars = d.n_vars;
        base.n_rep = 600;
        const network_output want =
            reference_network(dataset{base.x, base.labels, base.n_obs, base.n_vars, base.n_groups},
                              base.cluster_ids, n_clusters, base.n_rep, base.seed);
        for (int threads : {1, 2, 3}) {
            SCOPED_TRACE(testing::Message() << "clusters " << n_clusters << ", threads " << threads);
            thread_count_guard guard(threads);
            network_call c = base;
            c.run();
            expect_same_bits(c.result, want.result, "result");
            expect_same_bits(c.q_obs, want.q_obs, "q_obs");
            expect_same_bits(c.p_edge, want.p_edge, "p_edge");
        }
    }
}
