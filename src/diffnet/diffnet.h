// Differential correlation-network test: the heterogeneity across groups of
// the Fisher-transformed correlation of every pair of variables, and the
// permutation test of the whole network built on it.
#ifndef VANTREL_DIFFNET_H
#define VANTREL_DIFFNET_H

#include <cstdint>

#include "../mc/mc.h"

// At most this many groups enter the statistic, so that the per-group values
// of a batch of edges fit fixed arrays (edge_work); rows of higher labels are
// accumulated but never weighted. C_vn_diffnet refuses more groups.
// R twin: network_max_groups in R/network.R.
constexpr std::int32_t diffnet_max_groups = 64;
// Correlations are clamped to +-0.999999 so that Fisher's z = atanh(r) stays
// finite for (near-)collinear variables; diffnet_z_bound is z at that bound.
constexpr double diffnet_z_bound = 7.254328619247669;
constexpr double diffnet_r_bound = 0.999999;
// Below this root of the product of the two centred sums of squares a group
// has no usable correlation (a constant variable up to rounding) and takes
// part with z = 0.
constexpr double diffnet_min_root = 1e-12;

// Observations taken together by the accumulation, the variables whose
// values for one observation are copied side by side (wider data is taken in
// several chunks), and the edges of one first variable handled together by
// the statistic.
constexpr std::int32_t diffnet_obs_block = 16;
constexpr std::int32_t diffnet_row_chunk = 128;
constexpr std::int32_t diffnet_edge_batch = 32;

// The working arrays of edge_heterogeneity that do not depend on the size of
// the data: about 35 KB, too much for the stack of a worker thread (OpenMP
// runtimes accept stacks of 16 KB), so the caller takes them with its other
// scratch. Nothing in them is read before it is written.
struct edge_work {
    double rows[diffnet_obs_block][diffnet_row_chunk];  // values of a block of observations
    double m[diffnet_max_groups];                       // divisor of each group
    double w[diffnet_max_groups];                       // weight of each group
    double s_aa[diffnet_max_groups];  // centred sum of squares of the first variable
    double z[diffnet_max_groups][diffnet_edge_batch];  // Fisher z of each group and edge
    double product[diffnet_edge_batch];
    double s_ab[diffnet_edge_batch];
    double root[diffnet_edge_batch];
    double arg[diffnet_edge_batch];
    double kind[diffnet_edge_batch];
    double swz[diffnet_edge_batch];
    double z_bar[diffnet_edge_batch];
};

// Heterogeneity Q of every edge (a, b), a < b, in the order (0,1), (0,2), ...,
// (0,P-1), (1,2), ..., (P-2,P-1). x is n_obs x n_vars by column; every label
// lies in [0, n_groups); n_edges = P(P-1)/2 is also the row length of
// group_cross. The four scratch arrays hold n_groups rows (of n_vars, n_vars,
// n_edges and 1 entries); they are cleared here. work is one more scratch
// record. q_edge is written only when n_vars >= 2. Allocates nothing, and
// keeps no array of the problem's size on the stack.
void edge_heterogeneity(const double* x, const std::int32_t* labels, std::int32_t n_obs,
                        std::int32_t n_vars, std::int32_t n_groups, std::int32_t n_edges,
                        double* group_sum, double* group_sumsq, double* group_cross,
                        double* group_count, edge_work* work, double* q_edge);
// The two versions edge_heterogeneity chooses between by the processor: the
// baseline instruction set and AVX2 (the baseline again where no AVX2
// version is built). They give the same bits.
void edge_heterogeneity_baseline(const double* x, const std::int32_t* labels, std::int32_t n_obs,
                                 std::int32_t n_vars, std::int32_t n_groups, std::int32_t n_edges,
                                 double* group_sum, double* group_sumsq, double* group_cross,
                                 double* group_count, edge_work* work, double* q_edge);
void edge_heterogeneity_avx2(const double* x, const std::int32_t* labels, std::int32_t n_obs,
                             std::int32_t n_vars, std::int32_t n_groups, std::int32_t n_edges,
                             double* group_sum, double* group_sumsq, double* group_cross,
                             double* group_count, edge_work* work, double* q_edge);

// The replicates of the network test: what every replicate reads, the
// scratch each thread takes once for its block, and the replicate itself.
struct diffnet_body {
    const double* x;  // N x P by column
    mc_unit_replicates common;
    std::int32_t n_vars;
    std::int32_t n_groups;
    std::int32_t n_edges;
    const mc_bounds* bounds;  // the relabelling's shuffle bounds (divide.h), or NULL

    struct scratch {
        mc_owned<std::int32_t> permuted;      // N relabelled groups
        mc_owned<double> group_sum;           // n_groups x P
        mc_owned<double> group_sumsq;         // n_groups x P
        mc_owned<double> group_cross;         // n_groups x n_edges
        mc_owned<double> group_count;         // n_groups
        mc_owned<double> q_edge;              // n_edges
        mc_owned<edge_work> edge;             // one record
        mc_owned<std::int32_t> cluster_copy;  // n_clusters, the shuffled cluster table
    };
    bool allocate(scratch& s) const;
    // Replicate r: relabels the observations with stream (seed, r),
    // recomputes every edge's Q, stores their sum and maximum in null_sum[r]
    // and null_max[r] and returns the edges' Q.
    const double* run(scratch& s, std::int32_t r) const;
};

#include <R_ext/Visibility.h>

// .C entry point. Arguments: x (N x P by column), n_obs, n_vars, n_groups (2
// to diffnet_max_groups), labels, cluster_ids, n_clusters (below 1:
// observations relabelled one by one), n_rep, seed; outputs result (12
// doubles, the combined result), q_obs and p_edge (one per edge). Refused
// input or working memory of the call leaves every output untouched; a
// refused replicate scratch of any thread makes every element of all three NaN.
extern "C" attribute_visible void C_vn_diffnet(double* x, std::int32_t* n_obs,
                                               std::int32_t* n_vars, std::int32_t* n_groups,
                                               std::int32_t* labels, std::int32_t* cluster_ids,
                                               std::int32_t* n_clusters, std::int32_t* n_rep,
                                               std::int32_t* seed, double* result, double* q_obs,
                                               double* p_edge);

#endif
