// Differential correlation-network test: the heterogeneity across groups of
// the Fisher-transformed correlation of every pair of variables, and the
// permutation test of the whole network built on it.
#ifndef VANTREL_DIFFNET_H
#define VANTREL_DIFFNET_H

#include <cstdint>

// At most this many groups enter the statistic; rows of higher labels are
// accumulated but never weighted.
constexpr std::int32_t diffnet_max_groups = 64;
// Fisher z of 0.999999, the bound of every z value.
constexpr double diffnet_z_bound = 7.254328619247669;
constexpr double diffnet_r_bound = 0.999999;
// Below this root of the product of the two centred sums of squares a group
// has no usable correlation and takes part with z = 0.
constexpr double diffnet_min_root = 1e-12;

// Heterogeneity Q of every edge (a, b), a < b, in the order (0,1), (0,2), ...,
// (0,P-1), (1,2), ..., (P-2,P-1). x is n_obs x n_vars by column; every label
// lies in [0, n_groups); n_edges = P(P-1)/2 is also the row length of
// group_cross. The four scratch arrays hold n_groups rows (of n_vars, n_vars,
// n_edges and 1 entries); they are cleared here. q_edge is written only when
// n_vars >= 2. Allocates nothing.
void edge_heterogeneity(const double* x, const std::int32_t* labels, std::int32_t n_obs,
                        std::int32_t n_vars, std::int32_t n_groups, std::int32_t n_edges,
                        double* group_sum, double* group_sumsq, double* group_cross,
                        double* group_count, double* q_edge);
// The two versions edge_heterogeneity chooses between by the processor: the
// baseline instruction set and AVX2 (the baseline again where no AVX2
// version is built). They give the same bits.
void edge_heterogeneity_baseline(const double* x, const std::int32_t* labels,
                                 std::int32_t n_obs, std::int32_t n_vars, std::int32_t n_groups,
                                 std::int32_t n_edges, double* group_sum, double* group_sumsq,
                                 double* group_cross, double* group_count, double* q_edge);
void edge_heterogeneity_avx2(const double* x, const std::int32_t* labels, std::int32_t n_obs,
                             std::int32_t n_vars, std::int32_t n_groups, std::int32_t n_edges,
                             double* group_sum, double* group_sumsq, double* group_cross,
                             double* group_count, double* q_edge);

// What every replicate of the network test reads, and the per-replicate
// outputs and counters it writes (its own elements only; the counters inside
// the critical section).
struct diffnet_shared {
    const double* x;
    const std::int32_t* labels;
    const std::int32_t* cluster_ids;
    std::int32_t seed;
    const double* q_obs;
    const std::int32_t* cluster_labels;  // NULL when n_clusters < 1
    double* null_sum;
    double* null_max;
    std::int32_t* exceed_count;
    std::int32_t n_obs;
    std::int32_t n_vars;
    std::int32_t n_groups;
    std::int32_t n_clusters;
    std::int32_t n_rep;
    std::int32_t n_edges;
    const struct mc_bounds* bounds = nullptr;  // the shuffle bounds (mc/divide.h), or NULL
};

// Replicate r: relabels the observations with stream (seed, r), recomputes
// every edge's Q, stores their sum and maximum in null_sum[r], null_max[r]
// and counts the edges that reach the observed Q. With its scratch refused it
// writes 0.0 into both slots and counts nothing.
void diffnet_replicate(const void* shared, std::int32_t replicate);

#include <R_ext/Visibility.h>

extern "C" attribute_visible void C_vn_diffnet(double* x, std::int32_t* n_obs,
                                               std::int32_t* n_vars, std::int32_t* n_groups,
                                               std::int32_t* labels, std::int32_t* cluster_ids,
                                               std::int32_t* n_clusters, std::int32_t* n_rep,
                                               std::int32_t* seed, double* result, double* q_obs,
                                               double* p_edge);

#endif
