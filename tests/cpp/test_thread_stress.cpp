// Thread stress of the replicate routines: each one runs many times on the
// same inputs under 1 and 2 OpenMP threads (and any further counts asked for
// in VANTREL_TEST_THREADS, e.g. 1,2,8) and must give the bits of its first
// one-thread run every time; and the exceedance counters, updated inside the
// one critical section, must not lose an increment when every replicate
// counts for every unit.
#include <gtest/gtest.h>
#include <omp.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "diffnet/diffnet.h"
#include "mc/mc.h"
#include "multi/multi.h"
#include "rc/rc.h"
#include "reference.h"
#include "sphere/sphere.h"

namespace {

// 1 and 2 threads, the most that CRAN's checks allow, and the counts listed
// in VANTREL_TEST_THREADS (tools/run-tests raises OMP_THREAD_LIMIT to match).
std::vector<int> test_thread_counts() {
    std::set<int> counts{1, 2};
    if (const char* asked = std::getenv("VANTREL_TEST_THREADS")) {
        std::stringstream list(asked);
        std::string item;
        while (std::getline(list, item, ',')) {
            const int n = std::atoi(item.c_str());
            if (n >= 1) counts.insert(n);
        }
    }
    return {counts.begin(), counts.end()};
}
const std::vector<int> thread_counts = test_thread_counts();
// Calls of each routine per thread count.
constexpr int runs_per_count = 10;

struct thread_count {
    int saved = omp_get_max_threads();
    explicit thread_count(int n) { omp_set_num_threads(n); }
    ~thread_count() { omp_set_num_threads(saved); }
};

bool same_bits(const dvec& a, const dvec& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// `call` runs the routine once and returns all of its outputs in one vector.
template <class Call>
void expect_same_bits_on_any_threads(Call call) {
    dvec want;
    {
        thread_count one(1);
        want = call();
    }
    for (int threads : thread_counts) {
        thread_count tc(threads);
        for (int run = 0; run < runs_per_count; ++run) {
            ASSERT_TRUE(same_bits(call(), want)) << threads << " threads, run " << run;
        }
    }
}

dvec concat(std::initializer_list<const dvec*> parts) {
    dvec out;
    for (const dvec* p : parts) out.insert(out.end(), p->begin(), p->end());
    return out;
}

// The network test's inputs: random data with a group effect on the
// correlations (or one constant value when `constant`), labels and clusters
// as random_input draws them.
struct network_case {
    dataset data;
    ivec cluster_ids;
    std::int32_t n_clusters;
};

network_case make_network(std::int32_t n_obs, std::int32_t n_vars, std::int32_t n_groups,
                          std::int32_t n_clusters, unsigned seed, bool constant = false) {
    const multi_input grouping = random_input(n_obs, {}, n_groups, n_clusters, seed);
    network_case c{{dvec(static_cast<std::size_t>(n_obs) * n_vars, 2.5), grouping.labels, n_obs,
                    n_vars, n_groups},
                   grouping.cluster_ids,
                   n_clusters};
    std::mt19937 gen(seed + 1);
    std::normal_distribution<double> normal;
    for (std::int32_t i = 0; i < n_obs && !constant; ++i) {
        const double shared = normal(gen);
        for (std::int32_t j = 0; j < n_vars; ++j) {
            c.data.x[i + static_cast<std::size_t>(j) * n_obs] =
                normal(gen) + (c.data.labels[i] + 1) * 0.3 * j * shared;
        }
    }
    return c;
}

// result (12), q_obs and p_edge of one call.
dvec run_network(network_case c, std::int32_t n_rep, std::int32_t seed) {
    dataset& d = c.data;
    const std::size_t edges = static_cast<std::size_t>(edges_of(d.n_vars));
    dvec result(12, -7.0), q_obs(edges, -7.0), p_edge(edges, -7.0);
    C_vn_diffnet(d.x.data(), &d.n_obs, &d.n_vars, &d.n_groups, d.labels.data(),
                 c.cluster_ids.data(), &c.n_clusters, &n_rep, &seed, result.data(), q_obs.data(),
                 p_edge.data());
    return concat({&result, &q_obs, &p_edge});
}

dvec multi_outputs(const multi_input& in, std::int32_t ordinal, std::int32_t n_rep,
                   std::int32_t seed) {
    const multi_output o = run_multi(in, ordinal, n_rep, seed);
    return concat({&o.result, &o.stat_obs, &o.p_var});
}

}  // namespace

TEST(ThreadStress, TableNullAndTestGiveTheSameBitsOnAnyThreads) {
    expect_same_bits_on_any_threads([] {
        ivec rows = {30, 25, 40, 5}, cols = {20, 35, 15, 30};
        dvec rs = {1, 2, 3, 4}, cs = {0, 1, 3, 7};
        std::int32_t R = 4, C = 4, B = 96, type = 2, seed = 11;
        dvec null_stats(B, -7.0);
        C_vn_rc_null(rows.data(), cols.data(), &R, &C, &B, &type, rs.data(), cs.data(), &seed,
                     null_stats.data());
        return null_stats;
    });
    expect_same_bits_on_any_threads([] {
        ivec table = {9, 1, 4, 0, 3, 8, 2, 6, 1, 1, 7, 5};
        dvec rs = {1, 2, 3}, cs = {1, 2, 4, 8};
        std::int32_t R = 3, C = 4, B = 96, type = 3, seed = -5;
        dvec result(6, -7.0);
        C_vn_rc_test(table.data(), &R, &C, &B, &type, rs.data(), cs.data(), &seed, result.data());
        return result;
    });
}

TEST(ThreadStress, MultiGivesTheSameBitsOnAnyThreads) {
    const multi_input plain = random_input(120, {2, 3, 4, 5, 6}, 3, 0, 1);
    const multi_input clustered = random_input(120, {2, 3, 4, 5, 6}, 3, 17, 2);
    expect_same_bits_on_any_threads([&] { return multi_outputs(plain, 0, 96, 3); });
    expect_same_bits_on_any_threads([&] { return multi_outputs(clustered, 1, 96, 4); });
}

TEST(ThreadStress, DiffnetGivesTheSameBitsOnAnyThreads) {
    const network_case plain = make_network(60, 6, 3, 0, 5);
    const network_case clustered = make_network(60, 6, 3, 13, 6);
    expect_same_bits_on_any_threads([&] { return run_network(plain, 48, 7); });
    expect_same_bits_on_any_threads([&] { return run_network(clustered, 48, 8); });
}

TEST(ThreadStress, SphereGivesTheSameBitsOnAnyThreads) {
    expect_same_bits_on_any_threads([] {
        std::mt19937 gen(9);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        std::int32_t dim = 5, n_forms = 3, B = 200, seed = 12;
        dvec transform(25), forms(75), max_q(B, -7.0);
        for (double& v : transform) v = u(gen);
        for (double& v : forms) v = u(gen);
        C_vn_sphere_maxquad(transform.data(), forms.data(), &dim, &n_forms, &B, &seed,
                            max_q.data());
        return max_q;
    });
}

// Every replicate reaches the observed statistic of every unit, so each
// counter must end at B and every unit p-value at exactly 1: one group (the
// relabelling changes nothing), no observations, or constant data (every
// correlation undefined, so every Q is 0). Many units keep the critical
// section busy; the most threads asked for contend for it.
TEST(ThreadStress, CountersLoseNoIncrement) {
    thread_count most(thread_counts.back());
    const std::int32_t B = 1500;
    const ivec levels(24, 4);
    const multi_input one_group = random_input(64, levels, 1, 0, 10);
    const multi_input one_group_clustered = random_input(64, levels, 1, 9, 11);
    const multi_input no_obs = random_input(0, levels, 2, 0, 12);
    const network_case constant = make_network(40, 10, 2, 0, 13, true);
    const network_case constant_clustered = make_network(40, 10, 2, 7, 14, true);
    const network_case network_no_obs = make_network(0, 10, 2, 0, 15);
    for (int run = 0; run < 8; ++run) {
        for (const multi_input* in : {&one_group, &one_group_clustered, &no_obs}) {
            const multi_output o = run_multi(*in, run % 2, B, run);
            // Sum and maximum p-values, then each variable's p-value.
            EXPECT_EQ(o.result[2], 1.0);
            EXPECT_EQ(o.result[6], 1.0);
            ASSERT_EQ(o.p_var, dvec(in->n_vars(), 1.0))
                << "multi, " << in->n_obs() << " observations, " << in->n_clusters
                << " clusters, run " << run;
        }
        for (const network_case* c : {&constant, &constant_clustered, &network_no_obs}) {
            const dvec out = run_network(*c, B, run);
            const std::size_t edges = static_cast<std::size_t>(edges_of(c->data.n_vars));
            EXPECT_EQ(out[2], 1.0);
            EXPECT_EQ(out[6], 1.0);
            const dvec p_edge(out.end() - static_cast<std::ptrdiff_t>(edges), out.end());
            ASSERT_EQ(p_edge, dvec(edges, 1.0)) << "diffnet, " << c->data.n_obs << " observations, "
                                                << c->n_clusters << " clusters, run " << run;
        }
    }
}
