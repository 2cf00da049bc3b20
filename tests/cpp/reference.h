// Plain references of the optimised routines, for the unit tests, the thread
// stress test and the fuzz harnesses: each algorithm written out step by
// step, one variable, edge, group or replicate at a time, from the core's
// own building blocks (streams, relabelling, statistics of one variable or
// table, summaries) where those are the ones the routine is made of.
#ifndef VANTREL_TEST_REFERENCE_H
#define VANTREL_TEST_REFERENCE_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "diffnet/diffnet.h"
#include "mc/mc.h"
#include "multi/multi.h"
#include "rc/rc.h"

// Keeps GCC's vectoriser out of a reference, so that it stays the plain
// order of operations.
#if defined(__GNUC__) && !defined(__clang__)
#define VANTREL_PLAIN_LOOPS __attribute__((optimize("no-tree-vectorize")))
#else
#define VANTREL_PLAIN_LOOPS
#endif

using ivec = std::vector<std::int32_t>;
using dvec = std::vector<double>;

// ---------------------------------------------------------------------------
// Permutation null of a contingency table

// The replicate written the plain way: shuffle an int32 copy of the column
// labels with mc_shuffle, then count the pairs in a second pass.
inline dvec reference_null(const ivec& rm, const ivec& cm, std::int32_t B, std::int32_t type,
                           const dvec& rs, const dvec& cs, std::int32_t seed) {
    const std::int32_t R = static_cast<std::int32_t>(rm.size()),
                       C = static_cast<std::int32_t>(cm.size());
    ivec row_labels, col_labels;
    for (std::int32_t i = 0; i < R; ++i) row_labels.insert(row_labels.end(), rm[i], i);
    for (std::int32_t j = 0; j < C; ++j) col_labels.insert(col_labels.end(), cm[j], j);
    const std::int32_t n = static_cast<std::int32_t>(row_labels.size());
    dvec out(B);
    for (std::int32_t r = 0; r < B; ++r) {
        mc_stream s = mc_stream_init(seed, r);
        ivec perm = col_labels;
        mc_shuffle(perm.data(), n, s);
        ivec table(static_cast<std::size_t>(R) * C, 0);
        for (std::int32_t k = 0; k < n; ++k) ++table[row_labels[k] * C + perm[k]];
        out[r] = rc_statistic(table.data(), R, C, rs.data(), cs.data(), type);
    }
    return out;
}

// ---------------------------------------------------------------------------
// Multi-variable test

struct multi_input {
    ivec codes;  // N x K by variable
    ivec labels;
    ivec n_levels;
    ivec cluster_ids;
    std::int32_t n_groups;
    std::int32_t n_clusters;
    std::int32_t n_obs() const { return static_cast<std::int32_t>(labels.size()); }
    std::int32_t n_vars() const { return static_cast<std::int32_t>(n_levels.size()); }
};

struct multi_output {
    dvec result = dvec(12, -7.0);
    dvec stat_obs;
    dvec p_var;
    explicit multi_output(std::int32_t n_vars)
        : stat_obs(static_cast<std::size_t>(n_vars), -7.0),
          p_var(static_cast<std::size_t>(n_vars), -7.0) {}
};

// Random input: clusters of varying size with one label each (when
// n_clusters > 0), level codes drawn per variable.
inline multi_input random_input(std::int32_t n_obs, const ivec& n_levels, std::int32_t n_groups,
                                std::int32_t n_clusters, unsigned seed) {
    std::mt19937 gen(seed);
    multi_input in;
    in.n_levels = n_levels;
    in.n_groups = n_groups;
    in.n_clusters = n_clusters;
    in.labels.resize(n_obs);
    in.cluster_ids.assign(n_obs, 0);
    ivec cluster_group(n_clusters > 0 ? n_clusters : 0);
    for (auto& g : cluster_group) g = static_cast<std::int32_t>(gen() % n_groups);
    for (std::int32_t i = 0; i < n_obs; ++i) {
        if (n_clusters > 0) {
            // Every cluster gets one observation first, then at random.
            in.cluster_ids[i] = i < n_clusters ? i : static_cast<std::int32_t>(gen() % n_clusters);
            in.labels[i] = cluster_group[in.cluster_ids[i]];
        } else {
            in.labels[i] = static_cast<std::int32_t>(gen() % n_groups);
        }
    }
    for (std::int32_t levels : n_levels) {
        for (std::int32_t i = 0; i < n_obs; ++i) {
            in.codes.push_back(static_cast<std::int32_t>(gen() % levels));
        }
    }
    return in;
}

inline multi_output run_multi(multi_input in, std::int32_t ordinal, std::int32_t n_rep,
                              std::int32_t seed) {
    multi_output out(in.n_vars());
    std::int32_t n = in.n_obs(), k = in.n_vars();
    C_vn_multi(in.codes.data(), &n, &k, &in.n_groups, in.labels.data(), in.n_levels.data(),
               in.cluster_ids.data(), &in.n_clusters, &ordinal, &n_rep, &seed, out.result.data(),
               out.stat_obs.data(), out.p_var.data());
    return out;
}

// The routine's algorithm step by step, with one group_level_statistic call
// per variable and replicate and one table for the largest number of levels.
inline multi_output reference_multi(const multi_input& in, std::int32_t ordinal, std::int32_t n_rep,
                                    std::int32_t seed) {
    const std::int32_t n = in.n_obs(), k_vars = in.n_vars();
    std::int32_t max_levels = 0;
    for (std::int32_t l : in.n_levels) max_levels = l > max_levels ? l : max_levels;
    ivec table(static_cast<std::size_t>(in.n_groups) * max_levels + 1);
    auto stats_for = [&](const ivec& labels, dvec& stats) {
        ivec sizes(in.n_groups, 0);
        for (std::int32_t l : labels) ++sizes[l];
        for (std::int32_t k = 0; k < k_vars; ++k) {
            stats[k] = group_level_statistic(in.codes.data() + static_cast<std::size_t>(k) * n,
                                             labels.data(), n, in.n_groups, in.n_levels[k],
                                             sizes.data(), table.data(), ordinal);
        }
    };
    multi_output out(k_vars);
    stats_for(in.labels, out.stat_obs);
    const mc_sum_max_pair obs = mc_sum_max(out.stat_obs.data(), k_vars);
    out.result[0] = obs.sum;
    out.result[1] = obs.max;

    mc_owned<std::int32_t> cluster_labels(
        in.n_clusters >= 1
            ? mc_build_cluster_labels(in.labels.data(), in.cluster_ids.data(), n, in.n_clusters)
            : nullptr);
    dvec null_sum(n_rep), null_max(n_rep), stats(k_vars);
    ivec exceed(k_vars, 0), permuted(n), scratch(in.n_clusters > 0 ? in.n_clusters : 0);
    for (std::int32_t r = 0; r < n_rep; ++r) {
        mc_stream stream = mc_stream_init(seed, r);
        mc_permute_groups(in.labels.data(), in.cluster_ids.data(), cluster_labels.ptr, n,
                          in.n_clusters, stream, scratch.data(), permuted.data());
        stats_for(permuted, stats);
        const mc_sum_max_pair rep = mc_sum_max(stats.data(), k_vars);
        null_sum[r] = rep.sum;
        null_max[r] = rep.max;
        mc_count_exceedances(stats.data(), out.stat_obs.data(), k_vars, exceed.data());
    }
    mc_fill_combined(out.result.data(), null_sum.data(), null_max.data(), n_rep);
    mc_unit_pvalues(exceed.data(), k_vars, n_rep, out.p_var.data());
    return out;
}

// ---------------------------------------------------------------------------
// Network test

// Data of one call: x by column, its labels, and the sizes.
struct dataset {
    dvec x;
    ivec labels;
    std::int32_t n_obs;
    std::int32_t n_vars;
    std::int32_t n_groups;
};

inline std::int32_t edges_of(std::int32_t p) { return p * (p - 1) / 2; }

struct heterogeneity_out {
    dvec q, sum, sumsq, cross, count;
};

using edge_rows_fn = void (*)(edge_scratch*, std::int32_t, std::int32_t, double*);

// edge_heterogeneity's steps with a chosen version of edge_rows, on a scratch
// that first served other data of the same shape (NaN values, other labels),
// so that anything one call leaves for the next shows in the results. Returns
// q (only written when n_vars >= 2; -99 otherwise) and the per-group counts,
// sums and sums of squares; cross stays empty. n_groups may be 0.
inline heterogeneity_out run_edges_with(const dataset& d, edge_rows_fn rows) {
    const std::int32_t n = d.n_obs, p = d.n_vars, groups = d.n_groups > 0 ? d.n_groups : 0;
    const std::int32_t ne = edges_of(p);
    edge_scratch s;
    if (!s.allocate(n, p, d.n_groups)) std::abort();
    auto pass = [&](const double* x, const std::int32_t* labels, double* q) {
        edge_prepare(x, labels, &s);
        for (std::int32_t a0 = 0; a0 + 1 < p; a0 += diffnet_row_block) {
            const std::int32_t a1 = a0 + diffnet_row_block < p - 1 ? a0 + diffnet_row_block : p - 1;
            rows(&s, a0, a1, q + diffnet_edge_index(a0, a0 + 1, p));
        }
    };
    if (groups > 0) {
        const dvec stale(d.x.size(), std::nan(""));
        ivec other(n);
        for (std::int32_t i = 0; i < n; ++i) other[i] = (i * 7 + 3) % groups;
        dvec stale_q(ne);
        pass(stale.data(), other.data(), stale_q.data());
    }
    heterogeneity_out o{dvec(ne, -99.0), dvec(static_cast<std::size_t>(groups) * p),
                        dvec(static_cast<std::size_t>(groups) * p), dvec(), dvec(groups)};
    pass(d.x.data(), d.labels.data(), o.q.data());
    const std::int64_t p8 = (static_cast<std::int64_t>(p) + diffnet_panel - 1) / diffnet_panel *
                            diffnet_panel;
    for (std::int32_t g = 0; g < groups; ++g) {
        o.count[g] = s.count[g];
        for (std::int32_t v = 0; v < p; ++v) {
            o.sum[static_cast<std::size_t>(g) * p + v] = s.sum[g * p8 + v];
            o.sumsq[static_cast<std::size_t>(g) * p + v] = s.sumsq[g * p8 + v];
        }
    }
    return o;
}

// The statistic written out plainly: scalar sums over observations in
// ascending order, column-major reads, one edge and one group at a time.
// Kept out of the vectoriser so that it stays the plain order of operations.
VANTREL_PLAIN_LOOPS inline heterogeneity_out reference_edges(const dataset& d) {
    const std::int32_t n = d.n_obs, p = d.n_vars, groups = d.n_groups, ne = edges_of(p);
    heterogeneity_out o{dvec(ne, -99.0), dvec(groups * p, 0.0), dvec(groups * p, 0.0),
                        dvec(static_cast<std::size_t>(groups) * ne, 0.0), dvec(groups, 0.0)};
    for (std::int32_t i = 0; i < n; ++i) {
        const std::int32_t g = d.labels[i];
        o.count[g] += 1.0;
        std::int32_t e = 0;
        for (std::int32_t a = 0; a < p; ++a) {
            const double v = d.x[i + a * n];
            for (std::int32_t b = a + 1; b < p; ++b) {
                const double prod = d.x[i + b * n] * v;
                o.cross[g * ne + e++] += prod;
            }
            o.sum[g * p + a] += v;
            const double sq = v * v;
            o.sumsq[g * p + a] += sq;
        }
    }
    std::int32_t e = 0;
    const std::int32_t used = groups < 64 ? groups : 64;
    for (std::int32_t a = 0; a < p; ++a) {
        for (std::int32_t b = a + 1; b < p; ++b, ++e) {
            double z[64], w[64], sw = 0.0, swz = 0.0;
            for (std::int32_t g = 0; g < used; ++g) {
                const double cnt = o.count[g];
                const double m = cnt > 0 ? cnt : 1.0;
                const double sa = o.sum[g * p + a], sb = o.sum[g * p + b];
                const double s_aa = o.sumsq[g * p + a] - (sa * sa) / m;
                const double s_bb = o.sumsq[g * p + b] - (sb * sb) / m;
                const double s_ab = o.cross[g * ne + e] - (sa * sb) / m;
                const double dprod = s_bb * s_aa;
                w[g] = cnt > 3 ? cnt - 3 : 0.0;
                z[g] = 0.0;
                if (cnt > 3 && dprod >= 0 && std::sqrt(dprod) > 1e-12) {
                    double r = s_ab / std::sqrt(dprod);
                    if (r > 0.999999) {
                        z[g] = 7.254328619247669;
                    } else {
                        if (r < -0.999999) r = -0.999999;
                        z[g] = std::log((r + 1) / (1 - r)) * 0.5;
                    }
                }
                sw += w[g];
                swz += z[g] * w[g];
            }
            double q = 0.0;
            if (sw > 0) {
                const double zb = swz / sw;
                for (std::int32_t g = 0; g < used; ++g) q += (z[g] - zb) * (w[g] * (z[g] - zb));
            }
            o.q[e] = q;
        }
    }
    return o;
}

struct network_output {
    dvec result, q_obs, p_edge;
};

// The network test step by step: the plain statistic of the observed labels,
// then of each replicate's relabelling, and the core's summaries.
inline network_output reference_network(const dataset& d, const ivec& cluster_ids,
                                        std::int32_t n_clusters, std::int32_t n_rep,
                                        std::int32_t seed) {
    const std::int32_t ne = edges_of(d.n_vars);
    network_output out{dvec(12, -7.0), reference_edges(d).q, dvec(ne, -7.0)};
    const mc_sum_max_pair observed = mc_sum_max(out.q_obs.data(), ne);
    out.result[0] = observed.sum;
    out.result[1] = observed.max;
    mc_owned<std::int32_t> cluster_labels(
        n_clusters >= 1
            ? mc_build_cluster_labels(d.labels.data(), cluster_ids.data(), d.n_obs, n_clusters)
            : nullptr);
    dvec null_sum(n_rep), null_max(n_rep);
    ivec exceed(ne, 0);
    dataset permuted = d;
    ivec scratch(n_clusters > 0 ? n_clusters : 0);
    for (std::int32_t r = 0; r < n_rep; ++r) {
        mc_stream stream = mc_stream_init(seed, r);
        mc_permute_groups(d.labels.data(), cluster_ids.data(), cluster_labels.ptr, d.n_obs,
                          n_clusters, stream, scratch.data(), permuted.labels.data());
        const dvec q = reference_edges(permuted).q;
        const mc_sum_max_pair rep = mc_sum_max(q.data(), ne);
        null_sum[r] = rep.sum;
        null_max[r] = rep.max;
        mc_count_exceedances(q.data(), out.q_obs.data(), ne, exceed.data());
    }
    mc_fill_combined(out.result.data(), null_sum.data(), null_max.data(), n_rep);
    mc_unit_pvalues(exceed.data(), ne, n_rep, out.p_edge.data());
    return out;
}

#endif
