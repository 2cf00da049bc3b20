// Differential correlation-network test: the heterogeneity across groups of
// the Fisher-transformed correlation of every pair of variables, and the
// permutation test of the whole network built on it.
#ifndef VANTREL_DIFFNET_H
#define VANTREL_DIFFNET_H

#include <cstdint>

#include "../mc/mc.h"

// At most this many groups enter the statistic, so that the per-group values
// of a tile of edges fit a fixed buffer; observations of higher labels are
// counted and summed but never weighted. C_vn_diffnet refuses more groups.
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

// The tiled accumulation. A tile is diffnet_tile_rows first variables a by
// diffnet_panel second variables b; the data of each group are copied once
// per relabelling into panels of diffnet_panel variables, observation after
// observation, and a tile's cross-product sums run through all observations
// of a group in registers. Edges are taken in blocks of diffnet_row_block
// first variables: a block's edges are consecutive in edge order, and its
// statistics are written to a buffer of at most diffnet_row_block x (P - 1)
// values before they are summed and counted in edge order.
constexpr std::int32_t diffnet_panel = 8;
constexpr std::int32_t diffnet_tile_rows = 4;
constexpr std::int32_t diffnet_row_block = 32;

// The working memory of edge_heterogeneity for one shape (N, P, G): none of
// it grows with the number of edges. Taken once per thread and reused: every
// element read is written first by the call that reads it.
struct edge_scratch {
    std::int32_t n_obs = 0, n_vars = 0, n_groups = 0;
    mc_owned<std::int32_t> order;  // N: the observations group by group, ascending within
    mc_owned<std::int32_t> start;  // G + 1: where each group begins in order
    mc_owned<double> count;        // G: observations per group
    mc_owned<double> sum;          // G x P8: per-group sums (P8: P up to a panel)
    mc_owned<double> sumsq;        // G x P8: per-group sums of squares
    mc_owned<double> centred;      // G x P8: sumsq - sum * sum / m
    mc_owned<double> packed;       // P8 x N: the data in panels, see edge.cpp
    mc_owned<double> tile;         // the cross sums and z values of one tile
    // Takes the arrays for this shape; false when any is refused.
    bool allocate(std::int32_t n_obs, std::int32_t n_vars, std::int32_t n_groups);
};

// Position of edge (a, b), a < b, in edge order (0,1), (0,2), ..., (0,P-1),
// (1,2), ..., (P-2,P-1).
inline std::int64_t diffnet_edge_index(std::int64_t a, std::int64_t b, std::int64_t n_vars) {
    return a * n_vars - a * (a + 1) / 2 + (b - a - 1);
}

// Groups the observations by label and copies the data of every weighted
// group into the scratch's panels; forms each group's count, sums and sums
// of squares (in ascending observation order). x is n_obs x n_vars by column;
// every label lies in [0, n_groups). The scratch is the one allocated for
// this shape.
void edge_prepare(const double* x, const std::int32_t* labels, edge_scratch* s);
// Heterogeneity Q of every edge (a, b) with a0 <= a < a1 and a < b < P, in
// edge order, into q[0 ..): q[0] is the edge (a0, a0 + 1); a0 is a multiple
// of diffnet_tile_rows and a1 <= P - 1. Needs the
// scratch prepared by edge_prepare. Two versions, chosen by the processor
// (the baseline instruction set, and AVX2 where it is built); they give the
// same bits.
void edge_rows(edge_scratch* s, std::int32_t a0, std::int32_t a1, double* q);
void edge_rows_baseline(edge_scratch* s, std::int32_t a0, std::int32_t a1, double* q);
void edge_rows_avx2(edge_scratch* s, std::int32_t a0, std::int32_t a1, double* q);

// Q of every edge in edge order into q_edge (written only when n_vars >= 2):
// edge_prepare and then edge_rows over all first variables. The result of
// each edge is that of the plain definition: per group, sums over its
// observations in ascending order, each product rounded by itself and then
// added (no fused multiply-add), then the statistic group by group.
void edge_heterogeneity(const double* x, const std::int32_t* labels, edge_scratch* s,
                        double* q_edge);

// The replicates of the network test: what every replicate reads, the
// scratch each thread takes once for its block, and the replicate itself.
constexpr std::int32_t diffnet_counts_flush = 255;  // the most a count byte holds
struct diffnet_body {
    const double* x;  // N x P by column
    mc_unit_replicates common;
    std::int32_t n_vars;
    std::int32_t n_groups;
    std::int32_t n_edges;
    const double* q_obs;          // the observed statistic of each edge
    std::int32_t* exceed_count;   // n_edges, shared: written inside the critical section only
    const mc_bounds* bounds;      // the relabelling's shuffle bounds (divide.h), or NULL

    // A thread counts the exceedances of its replicates in one byte per edge
    // and adds them to the shared counts inside the critical section after
    // diffnet_counts_flush replicates and when its scratch is released (at
    // the end of its block). Integer counts: the final counts are those of
    // counting replicate by replicate, whatever the number of threads or the
    // order in which they add.
    struct scratch {
        mc_owned<std::int32_t> permuted;      // N relabelled groups
        edge_scratch edges;
        mc_owned<double> q_block;             // the statistics of one block of rows
        mc_owned<std::uint8_t> counts;        // n_edges: this thread's pending exceedances
        mc_owned<std::int32_t> cluster_copy;  // n_clusters, the shuffled cluster table
        std::int32_t* exceed_count = nullptr;
        std::int32_t n_edges = 0;
        std::int32_t pending = 0;             // replicates in counts
        void add_counts();
        scratch() = default;
        scratch(const scratch&) = delete;
        scratch& operator=(const scratch&) = delete;
        ~scratch() { add_counts(); }
    };
    bool allocate(scratch& s) const;
    // Replicate r: relabels the observations with stream (seed, r),
    // recomputes every edge's Q block by block, stores their sum and maximum
    // in null_sum[r] and null_max[r] and counts the edges whose Q reaches
    // the observed one. Returns NULL: the body counts the exceedances itself.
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
